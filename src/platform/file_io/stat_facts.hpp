// A stat() result as FileFacts. Internal to file_io.
#pragma once

#include <sys/stat.h>

#include "platform/file_io/file_status.hpp"

namespace vyr::platform {

inline std::int64_t ns_of(const struct timespec& t) {
  // The seconds are widened before the multiplication, so it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000ll + t.tv_nsec;
}

inline FileFacts facts_of(const struct stat& st) {
  FileFacts f;
  // A link shows as one only when `st` was taken without following links, as with
  // AT_SYMLINK_NOFOLLOW; otherwise these are the target's facts.
  f.kind = S_ISREG(st.st_mode)   ? FileKind::regular
           : S_ISDIR(st.st_mode) ? FileKind::folder
           : S_ISLNK(st.st_mode) ? FileKind::link
                                 : FileKind::other;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.mtime_ns = ns_of(st.st_mtim);
  f.ctime_ns = ns_of(st.st_ctim);
  f.device = static_cast<std::uint64_t>(st.st_dev);
  f.inode = static_cast<std::uint64_t>(st.st_ino);
  return f;
}

}  // namespace vyr::platform
