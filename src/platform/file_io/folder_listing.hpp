// Reading a folder's entries, and looking names up in a folder held open:
// the walks of the manifest generation and of the validations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_io/file_status.hpp"

namespace vyr::platform {

// The entries of one folder as the file system lists them, with the kind
// of each (from the listing where it says, else from a look-up, links not
// followed) and a regular file's size (a look-up relative to the open
// folder, so its path is not walked again). Holds the folder open until it
// goes.
class FolderListing {
 public:
  explicit FolderListing(const std::string& dir);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  struct Entry {
    std::string_view name;  // until the next call
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;   // a regular file's, when size_known
    bool size_known = false;  // the file could be looked up
  };

  // The next entry, "." and ".." passed over; false at the end, or at a
  // failure (error()).
  bool next(Entry& e);

  // 0, or the error number of the opening, the reading or the look-up that
  // failed; failed_entry() names the entry whose look-up it was (empty when
  // it was the folder's).
  int error() const { return err_; }
  const std::string& failed_entry() const { return failed_entry_; }

 private:
  int fd_ = -1;
  void* dir_ = nullptr;  // the listing's stream
  int err_ = 0;
  std::string failed_entry_;
};

// A folder held for looking up the names in it, so each look-up resolves
// one name, not the whole path. It takes no right to read the folder.
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle() { close(); }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Holds `dir` (letting go of the one held before): false when it cannot.
  bool open(const std::string& dir);
  void close();
  bool is_open() const { return fd_ >= 0; }

  // Looks `name` up in the folder, a link told as itself: 0, or the
  // system's error number.
  int look_up(const std::string& name, FileFacts& out) const;

 private:
  int fd_ = -1;
};

}  // namespace vyr::platform
