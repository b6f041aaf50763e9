// Build folders for the deployment tests and benchmark: write files, read a
// folder back as a map of "/" paths to bytes, and make its manifest.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "game_manager/file_digest.hpp"
#include "game_manager/manifest.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every file below `dir`, keyed by its "/" path.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).generic_string()] = read_all(e.path());
  return out;
}

inline FileManifest manifest_of(const std::filesystem::path& dir, const std::string& version) {
  FileManifest m;
  m.version = version;
  for (const auto& [key, bytes] : tree_of(dir)) {
    FileInfo fi;
    fi.hash = *game_manager::hash_file_hex((dir / key).string());
    fi.size = bytes.size();
    fi.path = key;
    fi.url = "https://cdn.test/" + key;
    m.files[key] = fi;
    m.total_size += fi.size;
  }
  return m;
}

}  // namespace vyr::test_support
