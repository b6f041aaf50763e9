/*
 * Wraps a POSIX descriptor whose only closed state is -1, and each way of giving it up sets that
 * value so it is closed once. Opening never throws on failure: it returns a File that is not open,
 * with errno kept for open_error(). The later operations report their own errors by return value
 * or `err` and leave the stored one alone.
 */
#include "platform/file_io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_io/file_io.hpp"
#include "platform/file_io/stat_facts.hpp"

namespace vyr::platform {

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep. An error from
  // closing the old file is dropped, so call close() first if it matters.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    err_ = other.err_;
  }
  return *this;
}

File File::open_read(const std::filesystem::path& path, Links links) {
  // O_NOFOLLOW concerns only the last part of the path; links in parent folders are still
  // followed.
  File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::follow ? 0 : O_NOFOLLOW)));
  if (f.fd_ < 0) f.err_ = errno;
  return f;
}

File File::create(const std::filesystem::path& path) {
  File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (f.fd_ < 0) f.err_ = errno;
  return f;
}

File File::create_unique(std::string& path_template) {
  File f(::mkstemp(path_template.data()));
  if (f.fd_ < 0) f.err_ = errno;
  return f;
}

long File::read(char* buf, std::size_t n, int& err) {
  for (;;) {
    // May return fewer than `n` bytes before the end, so only 0 means the end. `err` is written
    // only on failure.
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

int File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int File::look_up(FileFacts& out) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  out = facts_of(st);
  return 0;
}

// Offset 0 with length 0 covers the whole file. The result is ignored because this is only a hint.
void File::advise_sequential() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

int File::set_permissions(std::filesystem::perms perms) {
  return ::fchmod(fd_, static_cast<mode_t>(perms)) == 0 ? 0 : errno;
}

int File::flush(const std::filesystem::path& path) { return flush_to_disk(fd_, path); }

int File::close() {
  if (fd_ < 0) return 0;
  // Cleared before closing, so the destructor does not close the number again even if this close
  // fails.
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

int File::release() { return std::exchange(fd_, -1); }

}  // namespace vyr::platform
