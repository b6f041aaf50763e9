// The part file of one download: ".vyr-<16 hex>.part" beside its
// destination, the name fixed by the destination's name and the manifest's
// size and digest (game_manager/downloads.hpp), so a later run finds what an
// earlier one left and resumes it, while a part of another build has another
// name and is swept away. Held under an exclusive lock while open, so a
// second launcher does not write into it. Errors are texts of the download's
// own failures ("Failed to create file: ...", "Failed to write to file: ...").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_io/file_status.hpp"

namespace vyr::platform {

// A folder held open for the part files in it: the files of one folder
// share its descriptor instead of opening it once each, and their names are
// made and replaced relative to it.
class OpenFolder {
 public:
  // Null when it cannot be opened (errno tells why).
  static std::shared_ptr<const OpenFolder> open(const std::string& dir);
  explicit OpenFolder(int fd) : fd_(fd) {}
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class PartFile {
 public:
  PartFile(std::string dir, std::string part_name, std::string name)
      : dir_(std::move(dir)), part_(std::move(part_name)), name_(std::move(name)) {}
  // In a folder already open; when `folder` is null, open() opens `dir`.
  PartFile(std::shared_ptr<const OpenFolder> folder, std::string dir, std::string part_name, std::string name)
      : dir_(std::move(dir)), part_(std::move(part_name)), name_(std::move(name)), folder_(std::move(folder)) {}
  ~PartFile() { keep(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Opens or creates it (never through a link), positioned at its end;
  // `have` is the count of the bytes it holds, which nothing has read yet
  // (the download digests them). A part longer than the file is emptied
  // first.
  bool open(std::uint64_t expected, std::uint64_t& have, std::string& error);

  // Up to `n` bytes from `at`, without moving the write position; 0 at
  // the end, -1 on an error (its number in `err`). Safe beside the writer.
  long read_at(std::uint64_t at, char* buf, std::size_t n, int& err);

  // Empties it for a transfer from the first byte.
  bool restart(std::string& error);

  bool write(std::string_view bytes, std::string& error);

  // Starts the disk writes of what was written since the last call, so the
  // flush before the rename finds little left to do.
  void start_writeback();

  // The steps that put it in place: flush, stat, close, and rename over the
  // destination (a link there is replaced, not followed), so after a power
  // loss the name holds either the old file or the whole new one. The flush
  // is the file's alone (its data and what reading it back needs), never
  // one of its whole file system, which would wait for every other
  // program's writes. The folder's own flush, which makes the new name
  // last, is the caller's: once per folder, not once per file.
  bool flush(std::string& error);
  // The same flush from a thread beside the writer's while the bytes still
  // stream, so the device's cache is emptied as they come and the flush
  // before the rename has little left: the errno of its failure (0 when it
  // had none), this object left as it is.
  int flush_early() const;
  // Makes the failure of such a flush this file's last one: false, with
  // the error text of flush().
  bool failed_flush(int err, std::string& error);
  bool stat_part(FileFacts& facts, std::string& error);
  bool close_part(std::string& error);
  bool rename_over(std::string& error);

  // Closes and deletes it: its bytes are of no use to a later transfer.
  void remove();

  // Closes it and leaves it for a later transfer to resume; an empty one
  // holds nothing worth keeping.
  void keep();

  // The errno value of the last failure, 0 when it had none.
  int error_number() const { return error_number_; }

 private:
  bool fail(const char* what, std::string& error);
  void close_fd();
  void close_dir();
  std::string dir_, part_, name_;
  std::shared_ptr<const OpenFolder> folder_;  // when shared; then dirfd_ is its descriptor
  int dirfd_ = -1;
  int fd_ = -1;
  bool committed_ = false;
  std::int64_t written_back_ = 0;
  int error_number_ = 0;
};

}  // namespace vyr::platform
