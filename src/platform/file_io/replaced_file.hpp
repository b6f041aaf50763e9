// A file replaced whole: readers see the old bytes or the new, never a part.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vyr::platform {

// Writes a temporary file in the same folder, flushes it to disk and renames
// it over `file`; on failure the old file is left as it was. What the user
// set on the old file holds for the new one: its mode (and owner, where the
// process may set it) are kept, a symlink is written through to its target,
// and a file without write permission is not replaced. Errors are the
// system's text (os_error_text).
shell::Status replace_file(const std::filesystem::path& file, std::string_view bytes);

// Removes the temporary files that replace_file leaves when the process
// dies in the middle of it (for `file`, and for its symlink's target): only
// plain files of this user, and nothing else. Returns what it removed.
std::vector<std::filesystem::path> remove_stale_replacements(const std::filesystem::path& file);

}  // namespace vyr::platform
