/*
 * Carries out the settings store's disk calls, mostly by forwarding to the platform helpers, and
 * keeps no state between them.
 */
#include "settings_manager/settings_files.hpp"

#include "platform/file_io/file_io.hpp"
#include "platform/file_io/file_status.hpp"
#include "platform/file_io/replaced_file.hpp"

namespace vyr::settings {

namespace fs = std::filesystem;
using shell::Err;

shell::Result<std::string> DiskFiles::read(const fs::path& file) { return platform::read_whole_file(file); }

bool DiskFiles::exists(const fs::path& dir) { return platform::path_exists(dir); }

shell::Status DiskFiles::create_directories(const fs::path& dir) {
  std::error_code ec;
  // The error_code overload reports file-system errors through ec instead of throwing; a folder
  // that already exists leaves ec clear and counts as success.
  fs::create_directories(dir, ec);
  // On Linux, a refused folder gives "Permission denied (os error 13)".
  if (ec) return Err(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

shell::Status DiskFiles::write_atomically(const fs::path& file, std::string_view bytes) {
  return platform::replace_file(file, bytes);
}

std::vector<fs::path> DiskFiles::remove_stale_temporaries(const fs::path& file) {
  return platform::remove_stale_replacements(file);
}

std::shared_ptr<SettingsFiles> disk_files() { return std::make_shared<DiskFiles>(); }

}  // namespace vyr::settings
