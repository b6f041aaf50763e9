// JWT-shaped session tokens: base64url(header).base64url(claims).base64url(
// HMAC-SHA256 over the first two parts), with a key made fresh at every start,
// so no token outlives the server that issued it.
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "core/state.hpp"

namespace vyr::devserver {

namespace {

// Unpadded URL-safe Base64 uses no dots, so a dot can separate the token parts. The buffer has
// room for a terminating zero that the resize drops: a 32-byte MAC ends up as 43 characters.
std::string b64url(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Decoded data is never longer than its text, so text.size() is enough room. With no end pointer
// passed, libsodium fails on any character it cannot use, so trailing junk is an error.
std::optional<std::string> unb64url(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The result is raw bytes that may include zeros, hence the explicit length.
std::string hmac(const unsigned char* key, std::string_view data) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key);
  return std::string(reinterpret_cast<char*>(mac), sizeof mac);
}

// Encoded once and reused. Tokens::verify compares this exact text, so changing the header
// invalidates tokens already issued.
const std::string& header_part() {
  static const std::string h = b64url(R"({"alg":"HS256","typ":"JWT"})");
  return h;
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// This key stays in use unless use_key_file loads another; when the file is missing, this is the
// key written to it.
Tokens::Tokens() { randombytes_buf(key_, sizeof key_); }

// Call it before tokens are issued and before other threads use the object: key_ has no lock, and
// loading a key invalidates tokens signed with the previous one.
std::string Tokens::use_key_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is checked before the copy, so a file of the wrong length leaves the current key
    // untouched.
    if (bytes.size() != sizeof key_) return file + ": a token key file holds " + std::to_string(sizeof key_) + " bytes";
    std::memcpy(key_, bytes.data(), sizeof key_);
    return "";
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(key_), sizeof key_);
  if (!out) return "cannot write " + file;
  ::chmod(file.c_str(), 0600);
  return "";
}

void Tokens::set_fixed_iat(std::optional<std::int64_t> iat) {
  has_fixed_iat_ = iat.has_value();
  fixed_iat_ = iat.value_or(0);
}

std::optional<std::int64_t> Tokens::fixed_iat() const {
  // A separate flag marks whether a time is set, which lets 0 be a fixed time too.
  if (!has_fixed_iat_) return std::nullopt;
  return fixed_iat_.load();
}

std::string Tokens::issue(const Account& a) const {
  // With a fixed time of 1000 and the default lifetime of 3600, the token gets iat 1000 and exp
  // 4600.
  std::int64_t iat = has_fixed_iat_ ? fixed_iat_.load() : now_s();
  return issue(a, iat, iat + lifetime_s_.load());
}

std::string Tokens::issue(const Account& a, std::int64_t iat, std::int64_t exp) const {
  // The id is written as text and the times as numbers; verify insists on those same types, so
  // change both together.
  json::Value claims =
      json::Value::object({{"sub", std::to_string(a.id)}, {"username", a.username}, {"iat", iat}, {"exp", exp}});
  std::string signing = header_part() + "." + b64url(json::write_compact(claims));
  return signing + "." + b64url(hmac(key_, signing));
}

std::optional<TokenClaims> Tokens::verify(std::string_view token) const {
  // A token needs exactly two dots; fewer or more are refused before anything is decoded.
  std::size_t d1 = token.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::size_t d2 = token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  // Only our own header is accepted: no "none", no other algorithm.
  if (token.substr(0, d1) != header_part()) return std::nullopt;
  auto sig = unb64url(token.substr(d2 + 1));
  // The MAC covers the encoded text as received, so the claims are decoded and parsed only after
  // the signature matches.
  std::string want = hmac(key_, token.substr(0, d2));
  // The sizes must match first because sodium_memcmp reads want.size() bytes from both sides. It
  // compares in constant time, so timing does not tell how many bytes agreed.
  if (!sig || sig->size() != want.size() || sodium_memcmp(sig->data(), want.data(), want.size()) != 0)
    return std::nullopt;
  auto payload = unb64url(token.substr(d1 + 1, d2 - d1 - 1));
  if (!payload) return std::nullopt;
  auto v = json::parse(*payload);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* sub = v->find("sub");
  const json::Value* exp = v->find("exp");
  const json::Value* iat = v->find("iat");
  const json::Value* name = v->find("username");
  if (!sub || !sub->is_string() || !exp || !exp->is_integer() || !iat || !iat->is_integer()) return std::nullopt;
  TokenClaims c;
  try {
    // std::stoul throws on text without a leading number or on overflow, and the catch turns that
    // into a refusal. The range check keeps the narrowing cast below from changing the id.
    unsigned long id = std::stoul(sub->as_string());
    if (id == 0 || id > UINT32_MAX) return std::nullopt;
    c.sub = static_cast<std::uint32_t>(id);
  } catch (...) {
    return std::nullopt;
  }
  c.exp = exp->is_uint() ? static_cast<std::int64_t>(exp->as_uint()) : exp->as_negint();
  c.iat = iat->is_uint() ? static_cast<std::int64_t>(iat->as_uint()) : iat->as_negint();
  // The name is optional: without it the claims still pass, with an empty username.
  if (name && name->is_string()) c.username = name->as_string();
  // A token is already expired in the second named by exp: with exp 4600 it last passes at 4599.
  if (c.exp <= now_s()) return std::nullopt;
  return c;
}

}  // namespace vyr::devserver
