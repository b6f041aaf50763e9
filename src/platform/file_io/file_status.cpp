/*
 * Answers questions about one path at a time through direct system calls and keeps no state
 * between them. Apart from the existence test and the clock, results are 0 or an errno value, and
 * output parameters are written only on success. An answer describes the moment of the call, and
 * the file may change right after.
 */
#include "platform/file_io/file_status.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io/stat_facts.hpp"

namespace vyr::platform {

int look_up(const std::filesystem::path& path, FileFacts& out, Links links) {
  struct stat st {};
  const int rc = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return errno;
  out = facts_of(st);
  return 0;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  // False also for a link whose target is gone, and when a parent folder may not be searched.
  return ::stat(path.c_str(), &st) == 0;
}

int resolve_path(const std::string& path, std::string& out) {
  // With a null buffer realpath allocates the result, which is freed below once copied. Each part
  // of the path must exist.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return errno;
  out = r;
  ::free(r);
  return 0;
}

int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int write_probe(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ssize_t n = ::write(fd, "test", 4);
  // Taken before close, which could overwrite it. The probe file stays behind for the caller to
  // remove.
  int write_err = errno;
  ::close(fd);
  if (n != 4) return write_err;
  return 0;
}

std::int64_t file_clock_now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  // For 2 s and 5 ns this gives 2000000005, the same unit as the times in FileFacts.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000ll + now.tv_nsec;
}

}  // namespace vyr::platform
