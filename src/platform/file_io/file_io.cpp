#include "platform/file_io/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace vyr::platform {

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_message(int err) { return std::system_category().message(err); }

shell::Result<std::string> read_whole_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return shell::Err(os_error_text(errno));
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return shell::Err(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void sync_folder(const std::filesystem::path& dir) {
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void sync_folders(const std::vector<std::string>& dirs) {
  // Each folder by its own flush, several at once: a flush of the whole file
  // system would also wait for what other programs wrote, and flushes that
  // overlap share the disk's work.
  constexpr std::size_t kAtOnce = 16;
  const std::size_t threads = std::min(kAtOnce, dirs.size());
  std::atomic<std::size_t> next{0};
  auto flush_next = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < dirs.size();) sync_folder(dirs[i]);
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(flush_next);
    } catch (const std::system_error&) {
      break;  // the ones started and this thread take the rest
    }
  }
  flush_next();
  for (auto& h : helpers) h.join();
}

}  // namespace vyr::platform
