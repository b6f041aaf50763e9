// File reads and error texts in the system's own words, shared by the files
// the launcher writes whole (settings, private files).
#pragma once

#include <filesystem>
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

// Flushes the folder's entries to disk, so a rename in it lasts; a failure
// is ignored, as it loses nothing already written.
void sync_folder(const std::filesystem::path& dir);

// The same for many folders, several flushed at once.
void sync_folders(const std::vector<std::string>& dirs);

}  // namespace vyr::platform
