// The file-system seam of the settings store: the few calls it makes on
// disk, behind an interface so tests can make any of them fail.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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
    // a part. On failure the old file is left as it was.
    virtual shell::Status write_atomically(const std::filesystem::path& file, std::string_view bytes) = 0;
};

// The real disk. Errors read "<system message> (os error <code>)".
class DiskFiles : public SettingsFiles {
public:
    shell::Result<std::string> read(const std::filesystem::path& file) override;
    bool exists(const std::filesystem::path& dir) override;
    shell::Status create_directories(const std::filesystem::path& dir) override;
    shell::Status write_atomically(const std::filesystem::path& file, std::string_view bytes) override;
};

std::shared_ptr<SettingsFiles> disk_files();

}  // namespace vyr::settings
