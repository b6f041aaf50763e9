/*
 * Converts bytes to Base64 and hexadecimal text, reads Base64 back, and hashes with OpenSSL's
 * SHA-1. The functions share no state. Both Base64 directions pack three bytes, or four symbols,
 * into one 24-bit integer and cut it up again, while the digest becomes text through the
 * hexadecimal writer. Decoding accepts exactly the texts that encoding can produce, so two
 * different accepted texts never give the same bytes.
 */
#include "utils/encoding/encoding.hpp"
#include "utils/utf8/utf8.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace vyr::encoding {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed: a byte from 0x80 up would
    // otherwise spread ones over its neighbours' bits. "Man" packs to 0x4D616E, whose 6-bit parts
    // 19, 22, 5 and 46 give "TWFu".
    std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                      std::uint8_t(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // One byte fills two symbols, the second with four zero bits at its end: "M" gives 19 and 16, so
  // "TQ==".
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

shell::Result<std::string> base64_decode(std::string_view text) {
  // Text without its padding is refused here; empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return shell::Err("Invalid input length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t q = 0; q < text.size(); q += 4) {
    bool last = q + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[q + k]);
      if (c == '=') {
        // Padding only in the last quantum, only in its last two places, and
        // nothing but padding after it.
        if (!last || k < 2) return shell::Err("Invalid padding at offset " + std::to_string(q + k));
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return shell::Err("Invalid padding at offset " + std::to_string(q + k));
      v[k] = symbol_value(c);
      if (v[k] < 0) return shell::Err("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(q + k));
    }
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                      std::uint32_t(v[3]);
    // With two pads only 8 of the 12 bits are data, so the second symbol's low four must be zero.
    // "TR==" would otherwise decode to the same byte as "TQ=="; R is 17, which leaves 1 under the
    // mask.
    if (pad == 2 && (v[1] & 0x0f) != 0) return shell::Err("Invalid last symbol at offset " + std::to_string(q + 1));
    if (pad == 1 && (v[2] & 0x03) != 0) return shell::Err("Invalid last symbol at offset " + std::to_string(q + 2));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not become negative table indexes.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string sha1_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha1(), nullptr);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(md.data()), len));
}

bool is_valid_utf8(std::string_view s) { return utf8::is_valid(s); }

}  // namespace vyr::encoding
