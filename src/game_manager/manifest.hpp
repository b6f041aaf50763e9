// The build manifest (one entry per game file, with its digest, size and
// download address) and the "scan_progress" payload emitted while a build is
// hashed or a game folder is validated.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "json/json.hpp"

namespace vyr {

struct FileInfo {
  std::string hash;  // SHA-256, 64 lower-case hex digits; compared as text
  std::uint64_t size = 0;
  std::string path;  // relative to the build folder, "/" separated
  std::string url;

  bool operator==(const FileInfo&) const = default;
};
VYR_JSON_RECORD(FileInfo, hash, size, path, url)

struct FileManifest {
  // Keyed by relative path. Written in the table's own order, which nothing
  // that reads a manifest may depend on; a key repeated in a text keeps its
  // last entry.
  std::unordered_map<std::string, FileInfo> files;
  std::string version;
  std::uint64_t total_size = 0;

  bool operator==(const FileManifest&) const = default;
};
VYR_JSON_RECORD(FileManifest, files, version, total_size)

// Payload of "scan_progress"; written only.
struct ScanProgress {
  std::string current_file;
  std::uint64_t files_processed = 0;
  std::uint64_t total_files = 0;
  double percentage = 0.0;
  std::uint64_t total_size_scanned = 0;

  bool operator==(const ScanProgress&) const = default;
};
VYR_JSON_RECORD(ScanProgress, current_file, files_processed, total_files, percentage, total_size_scanned)

// files_processed / total_files * 100 in 64-bit floating point. A run over
// zero files has nothing left to do, so it counts as complete (100) rather
// than dividing by zero and writing null.
double scan_percentage(std::uint64_t files_processed, std::uint64_t total_files);

// The first record of a run: nothing done yet, percentage exactly 0.
ScanProgress scan_progress_first(std::string status, std::uint64_t total_files);
// A record after some files: percentage from the counters.
ScanProgress scan_progress_step(std::string current_file, std::uint64_t files_processed, std::uint64_t total_files,
                                std::uint64_t total_size_scanned);
// The closing record: every file done, percentage exactly 100.
ScanProgress scan_progress_last(std::string status, std::uint64_t total_files, std::uint64_t total_size_scanned);

}  // namespace vyr
