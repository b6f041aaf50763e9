/*
 * Reads a folder's entries one at a time through a directory stream, and looks single names up
 * against a held folder. Both classes pass their descriptor to fstatat, so a look-up resolves one
 * name relative to it. FolderListing keeps a failure in err_: once that is set, next() gives false
 * at once, so a caller tells the end from a failure by error() after the loop.
 */
#include "platform/file_io/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io/stat_facts.hpp"

namespace vyr::platform {

FolderListing::FolderListing(const std::string& dir) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    err_ = errno;
    return;
  }
  dir_ = ::fdopendir(fd_);
  if (!dir_) {
    err_ = errno;
    ::close(fd_);
    fd_ = -1;
  }
}

FolderListing::~FolderListing() {
  // The stream owns the descriptor once made.
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
  else if (fd_ >= 0) ::close(fd_);
}

bool FolderListing::next(Entry& e) {
  if (!dir_ || err_) return false;
  for (;;) {
    // readdir gives null both at the end and on a failure, and leaves errno alone at the end, so a
    // value left from an earlier call would read as a failure.
    errno = 0;
    const dirent* d = ::readdir(static_cast<DIR*>(dir_));
    if (!d) {
      if (errno != 0) err_ = errno;
      return false;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    e.name = name;
    e.size = 0;
    e.size_known = false;
    struct stat st {};
    bool have_stat = false;
    switch (d->d_type) {
      case DT_REG: e.kind = FileKind::regular; break;
      case DT_DIR: e.kind = FileKind::folder; break;
      case DT_LNK: e.kind = FileKind::link; break;
      case DT_UNKNOWN:
        // Some file systems give no type in the listing. Without this look-up the kind would stay
        // unknown, so its failure ends the listing.
        if (::fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          err_ = errno;
          failed_entry_ = name;
          return false;
        }
        have_stat = true;
        e.kind = facts_of(st).kind;
        break;
      default: e.kind = FileKind::other; break;
    }
    if (e.kind == FileKind::regular) {
      // Here the kind is already known, so a failed look-up, say of a file deleted since, still
      // gives the entry, with size_known false.
      if (!have_stat) have_stat = ::fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (have_stat) {
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.size_known = true;
      }
    }
    return true;
  }
}

bool FolderHandle::open(const std::string& dir) {
  close();
  fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0;
}

void FolderHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int FolderHandle::look_up(const std::string& name, FileFacts& out) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  out = facts_of(st);
  return 0;
}

}  // namespace vyr::platform
