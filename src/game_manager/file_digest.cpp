#include "game_manager/file_digest.hpp"

// The low-level SHA-256 calls (deprecated by OpenSSL 3 in favour of EVP):
// their context is a plain struct, so a digest costs no allocation or
// provider look-up per file and its state can be saved and restored. They
// run the same code as the EVP digest, SHA instructions included.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace vyr::game_manager {

struct Sha256::Impl {
  SHA256_CTX ctx;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { SHA256_Init(&impl_->ctx); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size) SHA256_Update(&impl_->ctx, data, size);
}

std::string Sha256::finish_hex() {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_Final(md, &impl_->ctx);
  return to_hex(md, sizeof md);
}

std::uint64_t Sha256::size() const { return ((static_cast<std::uint64_t>(impl_->ctx.Nh) << 32) | impl_->ctx.Nl) / 8; }

// "sha256 " and then, in hex, the eight chaining words, the bit count
// (high, low), the count of buffered bytes and the sixteen buffer words.
std::string Sha256::save_state() const {
  const SHA256_CTX& c = impl_->ctx;
  std::string out = "sha256";
  auto word = [&out](unsigned long v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    out += ' ';
    out.append(buf, r.ptr);
  };
  for (auto h : c.h) word(h);
  word(c.Nh);
  word(c.Nl);
  word(c.num);
  for (auto d : c.data) word(d);
  return out;
}

std::optional<Sha256> Sha256::restore_state(std::string_view text) {
  constexpr std::string_view kTag = "sha256";
  if (!text.starts_with(kTag)) return std::nullopt;
  text.remove_prefix(kTag.size());
  std::uint32_t words[8 + 3 + SHA_LBLOCK];
  for (auto& w : words) {
    if (text.size() < 2 || text.front() != ' ') return std::nullopt;
    text.remove_prefix(1);
    auto r = std::from_chars(text.data(), text.data() + text.size(), w, 16);
    if (r.ec != std::errc() || r.ptr == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()));
  }
  if (!text.empty()) return std::nullopt;
  const std::uint32_t nh = words[8], nl = words[9], num = words[10];
  // The buffered bytes are the count's remainder: a state that says
  // otherwise was not written by save_state().
  if ((nl & 7) != 0 || num != (nl / 8) % SHA256_CBLOCK) return std::nullopt;
  Sha256 out;
  SHA256_CTX& c = out.impl_->ctx;
  for (int i = 0; i < 8; ++i) c.h[i] = words[i];
  c.Nh = nh;
  c.Nl = nl;
  c.num = num;
  for (int i = 0; i < SHA_LBLOCK; ++i) c.data[i] = words[11 + i];
  return out;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

void ReadBuffer::Free::operator()(char* p) const { std::free(p); }

void ReadBuffer::resize(std::size_t size) {
  if (size == size_) return;
  constexpr std::size_t kPage = 4096;
  data_.reset();
  size_ = 0;
  if (size == 0) return;
  // aligned_alloc wants a multiple of the alignment.
  void* p = std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage);
  if (!p) throw std::bad_alloc();
  data_.reset(static_cast<char*>(p));
  size_ = size;
}

namespace {

// Large enough that the read calls cost little beside the digest, small
// enough to stay in the core's cache.
constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

shell::Result<std::string> hash_open_file_hex(platform::File& file, std::uint64_t size) {
  // A hint costs a call of its own, which only pays for more than a block.
  if (size > kBlock) file.advise_sequential();
  thread_local ReadBuffer buffer(kBlock);
  Sha256 digest;
  while (true) {
    int err = 0;
    const long n = file.read(buffer.data(), buffer.size(), err);
    if (n == 0) break;
    if (n < 0)
      return shell::Err(std::string("Failed to read file for hashing: ") + std::system_category().message(err));
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digest.finish_hex();
}

shell::Result<std::string> hash_file_hex(const std::string& path) {
  platform::File file = platform::File::open_read(path);
  if (!file)
    return shell::Err(std::string("Failed to open file: ") + std::system_category().message(file.open_error()));
  return hash_open_file_hex(file, UINT64_MAX);
}

}  // namespace vyr::game_manager
