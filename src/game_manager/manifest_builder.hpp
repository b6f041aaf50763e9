// Building a build manifest from a local folder, and writing one to disk:
// the administration tools' side of the game manager. Nothing here reads
// the game manager's state.
//
//   auto m = game_manager::generate_build_manifest(folder, "1.2.0", cdn, app);
//   auto s = game_manager::write_manifest_file(*m, "/tmp/manifest.json");
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_manager/manifest.hpp"
#include "shell/result.hpp"
#include "shell/shell.hpp"

namespace vyr::game_manager {

// Passed-over patterns, tested in order as byte-exact substrings.
inline constexpr std::string_view kManifestSkipPatterns[] = {
    ".DS_Store", "Thumbs.db", "desktop.ini", ".git/", ".svn/",        ".log",       ".tmp",
    ".temp",     "Logs/",     "Cache/",      "WTF/",  "Screenshots/", "Interface/", "AddOns/",
};

// Whether a file is left out of the manifest; logs the matching pattern.
bool should_skip_path(std::string_view relative_path);

// One file the walk listed: its manifest key, and its size as the walk saw
// it (which orders the hashing only).
struct BuildFile {
  std::string relative_path;
  std::uint64_t listed_size = 0;
};

// One file to hash: its entry in the manifest being built, whose key is
// the relative path and whose value the job fills.
struct ScanEntry {
  const std::string* relative_path = nullptr;
  FileInfo* info = nullptr;
  std::uint64_t listed_size = 0;
};

// The counters shared by the hashing jobs of one generation.
struct ScanCounters {
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> events{0};  // "scan_progress" events sent
};

// Walks the folder (symbolic links not followed) and lists every plain file
// that is not skipped, in walk order: depth first, each folder's entries in
// the order the file system lists them. Fails on any entry the walk cannot
// read (a folder it cannot open included) and on a name that cannot be a
// manifest key; skipped files are passed over before their names are
// judged.
shell::Result<std::vector<BuildFile>> list_build_files(const std::string& source);

// Every how many finished files a "scan_progress" is sent: every tenth, and
// in a build of more than 10,000 files a multiple of ten that keeps them to
// about a thousand, so a build of many small files does not flood the page.
std::uint64_t scan_progress_stride(std::uint64_t total_files);

// One job: size, digest, the FileInfo filled in, counters, and a
// "scan_progress" at each stride and for the last file.
shell::Status hash_scanned_file(const std::string& source, const ScanEntry& entry, const std::string& cdn_base_url,
                                ScanCounters& counters, std::uint64_t total_files, shell::Shell& app);

// The whole generation after the administrator check: existence and folder
// test, walk (a walk that lists no file fails), events, parallel hashing
// (largest files first), result.
// `events_sent`, when given, receives the number of "scan_progress" events.
shell::Result<FileManifest> generate_build_manifest(const std::string& source_path, const std::string& version,
                                                    const std::string& cdn_base_url, shell::Shell& app,
                                                    std::uint64_t* events_sent = nullptr);

// Writes the manifest as two-space indented JSON, atomically: a temporary
// file beside the target, flushed, then renamed over it, so a failed write
// never leaves a half-written manifest at the path.
shell::Status write_manifest_file(const FileManifest& manifest, const std::string& path);

}  // namespace vyr::game_manager
