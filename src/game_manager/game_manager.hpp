// The game manager: where the current build lives on the CDN, and how a
// local game folder is checked against its manifest.
//
//   auto m = co_await game_manager::fetch_manifest_index(gm);      // GET {cdn}/manifest.json
//   auto r = game_manager::fast_validate_files(folder, *m, app);   // presence and size only
//   auto d = game_manager::deep_validate_files(gm, folder, *m, app); // plus sampled digests
//
// fetch_manifest gives the same manifest as its record (FileManifest), for
// the callers that keep or build one; the checks walk a ManifestIndex.
//
// Entries are visited in ascending key order, so the same manifest yields
// the same lists, the same progress lines and the same digest sample on
// every run. Every key passes manifest_path_problem() and every parent
// folder must resolve inside the canonical game folder before anything is
// looked at; a refused entry becomes an error line and nothing else.
// The final component is examined without following a symbolic link, unless
// the link's target lies inside the game folder too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "game_manager/game_records.hpp"
#include "game_manager/manifest.hpp"
#include "game_manager/manifest_index.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "shell/result.hpp"
#include "shell/shell.hpp"

namespace vyr::game_manager {

struct GameManager {
  std::string cdn_base_url;                 // https (http on loopback), no trailing slash
  std::shared_ptr<net::HttpClient> client;  // the one client of manifest and file requests
  // Total time of the manifest's request.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(300)};
  // The largest manifest read, counted after decoding: a game of a million
  // entries stays well below it, and a small compressed reply cannot unpack
  // into unbounded memory.
  std::uint64_t manifest_max_bytes = 256ull << 20;
  // A game file's transfer has no total limit: it ends when no byte came
  // for this long (and is then resumed while it keeps moving).
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
  // A download run reports its progress this often whether or not a byte
  // arrived, and says it is waiting once no byte came for `waiting_after`.
  std::chrono::milliseconds progress_tick{500};
  std::chrono::milliseconds waiting_after{2000};
};

// Declared before the manifest of a piece of work (a check, a launch, a
// download run): once the work has ended and its manifest was a large one,
// the memory it freed is given back to the system. Without it, what a check
// of a large game freed stays with the arena of the worker thread that ran
// it, and the next check runs on another one.
class ReleaseAfterLargeWork {
 public:
  // About 1 MiB of manifest text.
  static constexpr std::size_t kLargeManifestEntries = 4096;
  ReleaseAfterLargeWork() = default;
  ReleaseAfterLargeWork(const ReleaseAfterLargeWork&) = delete;
  ReleaseAfterLargeWork& operator=(const ReleaseAfterLargeWork&) = delete;
  ~ReleaseAfterLargeWork();
  void note(const FileManifest& m) { note(m.files.size()); }
  void note(const ManifestIndex& m) { note(m.size()); }
  void note(std::size_t entries) { large_ = large_ || entries >= kLargeManifestEntries; }

 private:
  bool large_ = false;
};

// "404 Not Found"; a code without a standard phrase: "599 <unknown status code>".
std::string http_status_text(long status);

// GET "{cdn_base_url}/manifest.json", asking for it compressed. Errors:
// "Failed to fetch manifest: {}", "Manifest request failed with status: {}",
// "Failed to parse manifest JSON: {}" (also for a reply larger than
// manifest_max_bytes once decoded), "Manifest lists no files" (a manifest
// without entries describes no build).
rt::Task<shell::Result<FileManifest>> fetch_manifest(const GameManager& gm);
// The same request, the same failures and log lines, the manifest read as
// the checks walk it.
rt::Task<shell::Result<ManifestIndex>> fetch_manifest_index(const GameManager& gm);

// Whether any file of the presence list, or the game client, exists in the folder.
bool detect_game_files(const std::string& game_path);

// Whether a checked folder holds the game: every manifest entry in place and
// passing its checks (none missing, changed or refused), or a sign of the
// game (detect_game_files).
bool installed(const std::string& game_path, const ValidationResult& r);

// Presence and size of every entry, one metadata call each; emits
// "scan_progress" and "validation-progress". Never fails.
ValidationResult fast_validate_files(const std::string& game_path, const ManifestIndex& manifest, shell::Shell& app);
ValidationResult fast_validate_files(const std::string& game_path, const FileManifest& manifest, shell::Shell& app);

// The fast checks, plus the SHA-256 of every size-agreeing entry that is
// critical or stands at a multiple of ten (1-based, in walking order).
// Emits "validation-progress" with phase "deep_validating". Never fails.
ValidationResult deep_validate_files(const GameManager& gm, const std::string& game_path, const ManifestIndex& manifest,
                                     shell::Shell& app);
ValidationResult deep_validate_files(const GameManager& gm, const std::string& game_path, const FileManifest& manifest,
                                     shell::Shell& app);

// The folder's check as the commands run it: a refused game path fails;
// nothing at the path gives the "Game directory does not exist" result;
// otherwise the manifest is fetched and the folder validated fast.
rt::Task<shell::Result<ValidationResult>> validate_installation(const GameManager& gm, const std::string& game_path,
                                                                shell::Shell& app);

// The integrity score: (N - K) / N in 32-bit floats, 0.1 off per critical
// file missing, clamped to [0, 1]; 0 for an empty manifest.
float integrity_score(std::uint64_t entries, std::uint64_t to_download, std::uint64_t critical_missing);

}  // namespace vyr::game_manager
