// An open file, owned: closed when it goes. Reads and writes retry what a
// signal interrupted; failures are the system's error numbers (for
// os_error_text and the callers' failure kinds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_io/file_status.hpp"

namespace vyr::platform {

class File {
 public:
  File() = default;
  // Takes over an open descriptor (a socket's too: reads are plain reads).
  explicit File(int fd) : fd_(fd) {}
  ~File() { close(); }
  File(File&& other) noexcept : fd_(other.fd_), err_(other.err_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // For reading from its start; with Links::not_followed a link there is
  // not opened.
  static File open_read(const std::filesystem::path& path, Links links = Links::follow);
  // For writing, created or emptied (mode 0644), never through a link.
  static File create(const std::filesystem::path& path);
  // A new file of a name of its own, made from `path_template`, whose last
  // six characters are "XXXXXX" and become that name's (mkstemp(): mode
  // 0600, for this user alone).
  static File create_unique(std::string& path_template);

  bool is_open() const { return fd_ >= 0; }
  explicit operator bool() const { return is_open(); }
  // Why the opening failed: the system's error number, 0 when it did not.
  int open_error() const { return err_; }

  // Up to `n` bytes at the file's position: the count, 0 at its end, -1
  // with `err` set.
  long read(char* buf, std::size_t n, int& err);
  // The whole of `bytes`: 0, or the error number of the write that failed.
  int write_all(std::string_view bytes);
  // What the system knows of the open file: 0 or the error number.
  int look_up(FileFacts& out) const;
  // Tells the system the file is read from its start to its end, so it
  // reads ahead further.
  void advise_sequential();
  // Sets its permission bits (as chmod does): 0 or the error number.
  int set_permissions(std::filesystem::perms perms);
  // Its bytes to disk before this returns (flush_to_disk, whose test seam
  // it passes): 0 or the error number. `path` names it for that seam.
  int flush(const std::filesystem::path& path);
  // Closes it: 0, or the error number of a close that failed (its last
  // writes may be lost). Nothing when it is not open.
  int close();
  // Hands the descriptor over, leaving this not open.
  int release();

 private:
  int fd_ = -1;
  int err_ = 0;
};

}  // namespace vyr::platform
