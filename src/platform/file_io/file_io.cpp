#include "platform/file_io/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // A few folders are flushed one by one: a flush of the whole file system
  // also waits for what other programs wrote.
  constexpr std::size_t kTogetherFrom = 8;
  if (dirs.size() < kTogetherFrom) {
    for (const auto& d : dirs) sync_folder(d);
    return;
  }
  struct Open {
    int fd;
    dev_t dev;
  };
  std::vector<Open> open;
  open.reserve(dirs.size());
  for (const auto& d : dirs) {
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) continue;
    if (::fstat(fd, &st) != 0) {
      ::fsync(fd);
      ::close(fd);
      continue;
    }
    open.push_back({fd, st.st_dev});
  }
  std::vector<std::pair<dev_t, bool>> flushed;
  for (const auto& o : open) {
    auto it = std::find_if(flushed.begin(), flushed.end(), [&](const auto& f) { return f.first == o.dev; });
    if (it == flushed.end()) {
      flushed.emplace_back(o.dev, ::syncfs(o.fd) == 0);
      it = flushed.end() - 1;
    }
    if (!it->second) ::fsync(o.fd);
    ::close(o.fd);
  }
}

}  // namespace vyr::platform
