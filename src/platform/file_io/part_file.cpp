/*
 * Takes a download's part file from its opening to its place under the final name. open() locks
 * the part and sets the write position after the bytes it holds, and write() goes on from there.
 * flush(), stat_part(), close_part() and rename_over() finish it in that order: the first two need
 * fd_, which close_part() gives up, and the rename needs dirfd_. keep() and remove() let go of
 * whichever descriptors are left.
 */
#include "platform/file_io/part_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io/file_io.hpp"
#include "platform/file_io/stat_facts.hpp"

namespace vyr::platform {

std::shared_ptr<const OpenFolder> OpenFolder::open(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<const OpenFolder>(fd);
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool PartFile::open(std::uint64_t expected, std::uint64_t& have, std::string& error) {
  have = 0;
  dirfd_ = folder_ ? folder_->fd() : ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd_ < 0) {
    return fail("Failed to create file: ", error);
  }
  // No O_TRUNC: the bytes of an earlier run must survive the open, and until the lock is held
  // another process may be writing them.
  fd_ = ::openat(dirfd_, part_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    return fail("Failed to create file: ", error);
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    error_number_ = errno;
    error = errno == EWOULDBLOCK ? std::string("Another launcher is downloading this file")
                                 : "Failed to create file: " + os_error_message(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_number_ = 0;
    error = "Failed to create file: the part file is not a regular file";
    return false;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  // With `expected` 100, a part of 120 bytes is emptied and `have` stays 0; one of 40 is kept,
  // with `have`, the write position and written_back_ at 40.
  if (size > expected) return restart(error);
  if (size > 0 && ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) != static_cast<off_t>(size)) return restart(error);
  have = size;
  // The kept bytes were written before: the writeback starts after them.
  written_back_ = static_cast<std::int64_t>(size);
  return true;
}

long PartFile::read_at(std::uint64_t at, char* buf, std::size_t n, int& err) {
  while (true) {
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err = errno;
    return static_cast<long>(got);
  }
}

bool PartFile::restart(std::string& error) {
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    return fail("Failed to write to file: ", error);
  }
  written_back_ = 0;
  return true;
}

bool PartFile::write(std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Failed to write to file: ", error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void PartFile::start_writeback() {
  const std::int64_t end = ::lseek(fd_, 0, SEEK_CUR);
  // If the last call ended at 40 and the position is now 100, this asks for 60 bytes from 40. It
  // starts the writes but does not make them durable, so flush() is still needed.
  if (end > written_back_) ::sync_file_range(fd_, written_back_, end - written_back_, SYNC_FILE_RANGE_WRITE);
  written_back_ = end;
}

bool PartFile::flush(std::string& error) {
  if (::fdatasync(fd_) == 0) return true;
  return fail("Failed to write to file: ", error);
}

int PartFile::flush_early() const {
  if (::fdatasync(fd_) == 0) return 0;
  return errno;
}

bool PartFile::failed_flush(int err, std::string& error) {
  // fail() reads errno, so the number from the other thread is put there first.
  errno = err;
  return fail("Failed to write to file: ", error);
}

bool PartFile::stat_part(FileFacts& facts, std::string& error) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    facts = facts_of(st);
    return true;
  }
  return fail("Failed to write to file: ", error);
}

bool PartFile::close_part(std::string& error) {
  int fd = fd_;
  // Cleared before the close, which on Linux gives the descriptor up even when it fails: a second
  // close could hit a number reused since.
  fd_ = -1;
  if (::close(fd) == 0) return true;
  return fail("Failed to write to file: ", error);
}

bool PartFile::rename_over(std::string& error) {
  if (::renameat(dirfd_, part_.c_str(), dirfd_, name_.c_str()) != 0) {
    return fail("Failed to replace file: ", error);
  }
  // The part name is gone from here on, so keep(), run by the destructor, must unlink nothing.
  committed_ = true;
  return true;
}

void PartFile::remove() {
  close_fd();
  if (!committed_ && dirfd_ >= 0) ::unlinkat(dirfd_, part_.c_str(), 0);
  committed_ = true;
  close_dir();
}

void PartFile::keep() {
  bool empty = false;
  if (fd_ >= 0) {
    struct stat st {};
    // If fstat fails, `empty` stays false and the part is kept.
    empty = ::fstat(fd_, &st) == 0 && st.st_size == 0;
  }
  close_fd();
  if (empty && !committed_ && dirfd_ >= 0) ::unlinkat(dirfd_, part_.c_str(), 0);
  close_dir();
}

bool PartFile::fail(const char* what, std::string& error) {
  error_number_ = errno;
  error = what + os_error_message(error_number_);
  return false;
}

void PartFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PartFile::close_dir() {
  // A shared folder's descriptor belongs to OpenFolder, which closes it when its last holder lets
  // go.
  if (dirfd_ >= 0 && !folder_) ::close(dirfd_);
  dirfd_ = -1;
  folder_.reset();
}

}  // namespace vyr::platform
