// Files that hold secrets: folders 0700, files 0600, and every write goes to
// a temporary file in the same folder, is flushed to disk and renamed over
// the old file, so a failed write leaves the old file whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_io/file_io.hpp"
#include "shell/result.hpp"

namespace vyr::platform {

// Creates `dir` and its missing parents with mode 0700, and narrows `dir`
// itself to 0700 when it already exists with a wider mode.
shell::Status make_private_dir(const std::filesystem::path& dir);

// The whole content of `file`; the error is the system's text.
shell::Result<std::string> read_private_file(const std::filesystem::path& file);

// Replaces `file` whole with `bytes` (mode 0600). The folder must exist.
shell::Status write_private_file(const std::filesystem::path& file, std::string_view bytes);

// Test seam: called before each step of write_private_file; a non-zero
// errno fails that step as if the system had. Empty hook: no faults.
enum class WriteStep { create, write, sync, rename };
using WriteFaultHook = std::function<int(WriteStep, const std::filesystem::path& target)>;
void set_write_fault_hook(WriteFaultHook hook);

}  // namespace vyr::platform
