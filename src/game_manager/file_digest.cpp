#include "game_manager/file_digest.hpp"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <system_error>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace vyr::game_manager {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) EVP_MD_CTX_free(ctx);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size) EVP_DigestUpdate(impl_->ctx, data, size);
}

std::string Sha256::finish_hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  return to_hex(md, len);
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

namespace {

// Large enough that the read calls cost little beside the digest, small
// enough to stay in the core's cache.
constexpr std::size_t kBlock = 256 * 1024;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

shell::Result<std::string> hash_file_hex(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return shell::Err(std::string("Failed to open file: ") + std::system_category().message(errno));
  ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  thread_local std::vector<unsigned char> buffer(kBlock);
  Sha256 digest;
  while (true) {
    ssize_t n = ::read(f.fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return shell::Err(std::string("Failed to read file for hashing: ") + std::system_category().message(errno));
    }
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digest.finish_hex();
}

}  // namespace vyr::game_manager
