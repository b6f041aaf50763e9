// What the adapters and modules ask of a single file beyond reading it:
// whether it is there, removing it, and whether a folder takes a write.
#pragma once

#include <filesystem>

namespace vyr::platform {

// Whether `path` names something, links followed (as stat() finds it).
bool path_exists(const std::filesystem::path& path);

// Removes the file `path` (never a folder): 0, or the system's error number
// (for os_error_text).
int remove_file(const std::filesystem::path& path);

// Creates or empties `file`, writes four bytes into it and closes it: 0, or
// the system's error number of the step that failed.
int write_probe(const std::filesystem::path& file);

}  // namespace vyr::platform
