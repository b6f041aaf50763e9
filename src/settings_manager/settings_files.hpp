// The file-system seam of the settings store: the few calls it makes on
// disk, behind an interface so tests can make any of them fail.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vyr::settings {

class SettingsFiles {
 public:
  virtual ~SettingsFiles() = default;

  // The whole file as bytes.
  virtual shell::Result<std::string> read(const std::filesystem::path& file) = 0;
  // Whether the folder's metadata can be read.
  virtual bool exists(const std::filesystem::path& dir) = 0;
  virtual shell::Status create_directories(const std::filesystem::path& dir) = 0;
  // Writes a temporary file in the same folder, flushes it to disk and
  // renames it over `file`: readers see the old content or the new, never
  // a part. On failure the old file is left as it was. What the user set on
  // the old file holds for the new one: its mode (and owner, where the
  // process may set it) are kept, a symlink is written through to its
  // target, and a file without write permission is not replaced.
  virtual shell::Status write_atomically(const std::filesystem::path& file, std::string_view bytes) = 0;
  // Removes the temporary files that write_atomically leaves when the
  // process dies in the middle of it (for `file`, and for its symlink's
  // target), and nothing else. Returns what it removed.
  virtual std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& file) {
    (void)file;
    return {};
  }
};

// The real disk. Errors read "<system message> (os error <code>)".
class DiskFiles : public SettingsFiles {
 public:
  shell::Result<std::string> read(const std::filesystem::path& file) override;
  bool exists(const std::filesystem::path& dir) override;
  shell::Status create_directories(const std::filesystem::path& dir) override;
  shell::Status write_atomically(const std::filesystem::path& file, std::string_view bytes) override;
  std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& file) override;
};

std::shared_ptr<SettingsFiles> disk_files();

}  // namespace vyr::settings
