// What the adapters and modules ask of a single file beyond reading it:
// whether it is there, what it is, removing and renaming it, and whether a
// folder takes a write.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vyr::platform {

// The longest name of one entry in a folder, and the longest path, in
// bytes, that the system's calls take.
inline constexpr std::size_t kLongestFileName = NAME_MAX;
inline constexpr std::size_t kLongestPath = PATH_MAX;

enum class FileKind { regular, folder, link, other };

// What a look-up of a file tells (stat()).
struct FileFacts {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // last change of its bytes
  std::int64_t ctime_ns = 0;  // last change of its bytes or its entry
  std::uint64_t device = 0, inode = 0;
};

enum class Links { follow, not_followed };

// Looks `path` up: 0, or the system's error number (ENOENT when nothing is
// there). With Links::not_followed a link is told as itself.
int look_up(const std::filesystem::path& path, FileFacts& out, Links links = Links::follow);

// Whether `path` names something, links followed (as stat() finds it).
bool path_exists(const std::filesystem::path& path);

// The absolute path of `path` with every link and "." or ".." resolved
// (realpath()): 0, or the system's error number.
int resolve_path(const std::string& path, std::string& out);

// Removes the file `path` (never a folder): 0, or the system's error number
// (for os_error_text).
int remove_file(const std::filesystem::path& path);

// Renames `from` over `to` (a file there is replaced): 0, or the system's
// error number.
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates or empties `file`, writes four bytes into it and closes it: 0, or
// the system's error number of the step that failed.
int write_probe(const std::filesystem::path& file);

// The time the system would stamp on a file changed now, in nanoseconds: its
// file times come from a coarse clock, which ticks every few milliseconds.
std::int64_t file_clock_now_ns();

}  // namespace vyr::platform
