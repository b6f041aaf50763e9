// File reads and error texts in the system's own words, shared by the files
// the launcher writes whole (settings, private files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace vyr::platform {

// The operating system's text for an errno value: "No space left on device (os error 28)".
std::string os_error_text(int err);

// The same text without its number: "No space left on device".
std::string os_error_message(int err);

// The whole content of `file`; the error is the system's text.
shell::Result<std::string> read_whole_file(const std::filesystem::path& file);

// How many files the process may hold open at once (its soft limit):
// nullopt when the system does not say, UINT64_MAX when there is no bound.
std::optional<std::uint64_t> open_files_limit();

// Flushes the open file or folder `fd` (at `path`) to disk: 0, or the errno
// of the failure. A failed flush is a failed commit: what was written may
// not last.
int flush_to_disk(int fd, const std::filesystem::path& path);

// Flushes the folder's entries to disk, so a rename in it lasts: 0, or the
// errno of the failure (opening the folder included).
int sync_folder(const std::filesystem::path& dir);

struct FolderFlushFailure {
  std::string dir;
  int err = 0;
};

// The same for many folders, several flushed at once: the ones that failed.
std::vector<FolderFlushFailure> sync_folders(const std::vector<std::string>& dirs);

// Test seam: called before each flush of flush_to_disk and sync_folder with
// the path flushed; a non-zero errno fails that flush as if the system had.
// Empty hook: no faults.
using FlushFaultHook = std::function<int(const std::filesystem::path&)>;
void set_flush_fault_hook(FlushFaultHook hook);

}  // namespace vyr::platform
