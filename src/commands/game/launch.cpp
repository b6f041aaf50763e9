#include "commands/game/launch.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "game_manager/download_failure.hpp"
#include "game_manager/downloads.hpp"
#include "game_manager/file_digest.hpp"
#include "game_manager/folder_view.hpp"
#include "game_manager/game_manager.hpp"
#include "game_manager/game_paths.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/process_start/process_start.hpp"
#include "process_monitor/process_monitor.hpp"
#include "wire/events.hpp"

namespace vyr::commands::game {

namespace {

namespace fs = std::filesystem;
namespace gm = vyr::game_manager;
using shell::Reply;

// `reason`: the kind of an "error", when it has one, beside its text.
void announce(shell::Shell& app, std::string_view status, const std::string& message, std::string_view reason = {}) {
  json::Value::Object o;
  o.emplace("message", json::Value(message));
  o.emplace("status", json::Value(std::string(status)));
  if (!reason.empty()) o.emplace("reason", json::Value(std::string(reason)));
  (void)wire::emit(app, wire::kLaunchStatus,
                   json::write_compact(json::Value(std::move(o))));  // a lost event changes nothing
}

// Logged, announced and handed back as the call's error.
shell::Err fail(shell::Shell& app, std::string text, std::string_view kind = {}) {
  log::warning(text);
  announce(app, "error", text, kind);
  return shell::Err(std::move(text), std::string(kind));
}

bool listed(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// What the launch knows of the executable it is about to start.
enum class Executable {
  unlisted,  // the manifest does not name it: started as the player left it
  verified,  // its digest matches the manifest
  damaged,   // listed, present, and not what the manifest describes
};

// The executable's digest against its manifest entry, whatever its size.
// Sizes alone are not enough here: this is the one file that runs.
Executable check_executable(const std::string& game_path, const gm::ManifestIndex& manifest, std::string& note) {
  const gm::ManifestIndex::Entry* listed_exe = manifest.find(kGameExecutable);
  if (!listed_exe) return Executable::unlisted;
  gm::FolderView folder(game_path);
  auto look = folder.look(kGameExecutable, true);
  if (look.kind == gm::FolderView::Look::missing) return Executable::damaged;
  if (look.kind != gm::FolderView::Look::present) {
    note = "Cannot check " + std::string(kGameExecutable) + ": " + look.text;
    return Executable::damaged;
  }
  auto digest = gm::hash_file_hex(look.file);
  if (!digest) {
    note = "Failed to calculate hash for " + std::string(kGameExecutable) + ": " + digest.error();
    return Executable::damaged;
  }
  if (*digest != listed_exe->hash) {
    note = "Hash mismatch for " + std::string(kGameExecutable) + ": expected " + std::string(listed_exe->hash) +
           ", found " + *digest;
    return Executable::damaged;
  }
  return Executable::verified;
}

// Files come down without permission bits of their own; the verified
// executable alone gets its owner's execute bit.
std::optional<std::string> make_runnable(const fs::path& exe) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(exe, ec);
  if (ec || st.type() != fs::file_type::regular || (st.permissions() & fs::perms::owner_exec) != fs::perms::none)
    return std::nullopt;
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace

std::vector<std::string> split_launch_parameters(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) s += ", ";
    s += '"';
    for (char c : items[i]) {
      switch (c) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        default: s += c;
      }
    }
    s += '"';
  }
  return s + "]";
}

rt::Task<Reply> launch_game(shell::Shell& app, app::AppState& state, std::string game_path,
                            std::string launch_parameters) {
  log::info("Attempting to launch game from: " + game_path);
  if (auto why = gm::game_path_problem(game_path))
    co_return gm::rejected("Invalid game path: " + *why, gm::rejection::bad_folder);
  // An install of this folder under way finishes first: the checks below
  // then find its files in place instead of repairing them a second time.
  if (gm::download_running(game_path)) {
    log::info("Waiting for the download running in: " + game_path);
    announce(app, "downloading", "Waiting for the install under way to finish...");
    auto waiting = gm::wait_for_download(game_path);
    co_await std::move(waiting);
  }

  const fs::path exe = fs::path(game_path) / kGameExecutable;
  // A missing client is one more file the check below brings back when the
  // manifest lists it; only a folder that is not there at all is refused
  // before anything is fetched.
  bool exe_present = false;
  {
    std::error_code ec;
    exe_present = fs::exists(fs::symlink_status(exe, ec));
    if (!exe_present && !fs::exists(fs::symlink_status(game_path, ec)))
      co_return gm::rejected("Brimvale-VyR.exe not found in the specified directory", gm::rejection::client_missing);
  }

  log::info("Fetching latest manifest from CDN...");
  announce(app, "fetching_manifest", "Fetching latest manifest from CDN...");
  const gm::GameManager& manager = *state.game_manager;
  gm::ReleaseAfterLargeWork release;
  auto fetching = gm::fetch_manifest_index(manager);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return fail(app, "Failed to fetch manifest from CDN: " + fetched.error(), fetched.error_kind());
  const gm::ManifestIndex manifest = std::move(fetched).value();
  release.note(manifest);
  log::info("Manifest fetched successfully: " + std::to_string(manifest.size()) + " files, version " +
            manifest.version());
  if (!exe_present && !manifest.find(kGameExecutable))
    co_return fail(app, "Brimvale-VyR.exe not found in the specified directory", gm::rejection::client_missing);

  log::info("Validating game files...");
  announce(app, "validating", "Validating game files...");
  const gm::ManifestIndex* m = &manifest;
  const std::string* path = &game_path;
  shell::Shell* shell = &app;
  auto fast_job = rt::spawn_blocking([m, path, shell] { return gm::fast_validate_files(*path, *m, *shell); });
  ValidationResult fast = co_await std::move(fast_job);

  // The executable's digest joins the fast result: a damaged one sends the
  // launch down the repair path like a size mismatch would.
  std::string exe_note;
  std::string* note = &exe_note;
  auto exe_job = rt::spawn_blocking([m, path, note] { return check_executable(*path, *m, *note); });
  Executable exe_state = co_await std::move(exe_job);
  const std::string exe_key(kGameExecutable);
  bool exe_damaged = exe_state == Executable::damaged && !listed(fast.missing_files, exe_key);
  if (exe_damaged) {
    if (!exe_note.empty()) log::info(exe_note);
    if (!listed(fast.corrupted_files, exe_key)) fast.corrupted_files.push_back(exe_key);
    fast.valid = false;
  }

  if (fast.valid) {
    log::info("All game files are up to date");
    announce(app, "validation_complete", "All game files are up to date");
  } else {
    log::info("Validation found issues: " + std::to_string(fast.missing_files.size()) + " missing files, " +
              std::to_string(fast.corrupted_files.size()) + " corrupted files");
    std::vector<std::string> list;
    if (!fast.corrupted_files.empty()) {
      log::info("Size mismatches detected, performing deep validation with hash checking...");
      announce(app, "deep_validating", "Size mismatches detected, performing hash verification...");
      const gm::GameManager* g = &manager;
      auto deep_job =
          rt::spawn_blocking([g, m, path, shell] { return gm::deep_validate_files(*g, *path, *m, *shell); });
      ValidationResult deep = co_await std::move(deep_job);
      list = deep.missing_files;
      list.insert(list.end(), deep.corrupted_files.begin(), deep.corrupted_files.end());
      // The sampled digests may pass over the executable; its own check stands.
      if (exe_damaged && !listed(list, exe_key)) list.push_back(exe_key);
      if (!list.empty()) {
        log::info("Downloading " + std::to_string(list.size()) + " files that failed validation...");
        announce(app, "downloading", "Downloading " + std::to_string(list.size()) + " files...");
      }
    } else {
      list = fast.missing_files;
      if (!list.empty()) {
        const std::string text = "Downloading " + std::to_string(list.size()) + " missing files...";
        log::info(text);
        announce(app, "downloading", text);
      }
    }
    if (!list.empty()) {
      // The download reads the entries it brings, as their records.
      const FileManifest wanted = manifest.subset(list);
      auto downloading = gm::download_files(manager, game_path, list, wanted, app);
      shell::Status done = co_await std::move(downloading);
      if (!done) co_return fail(app, "File download failed: " + done.error(), done.error_kind());
    }
    log::info("File validation and updates completed successfully");
    announce(app, "validation_complete", "File validation and updates completed");
  }

  log::info("Starting game...");
  announce(app, "launching", "Starting game...");
  // A listed executable runs only once its bytes are the manifest's: either
  // it matched above or a download just replaced it after checking them.
  if (exe_state == Executable::damaged) {
    exe_note.clear();
    auto recheck = rt::spawn_blocking([m, path, note] { return check_executable(*path, *m, *note); });
    Executable again = co_await std::move(recheck);
    if (again != Executable::verified)
      co_return fail(app,
                     "Failed to launch game: " + std::string(kGameExecutable) + " does not match the manifest" +
                         (exe_note.empty() ? "" : " (" + exe_note + ")"),
                     gm::rejection::client_mismatch);
  }
  if (exe_state != Executable::unlisted)
    if (auto why = make_runnable(exe)) co_return fail(app, "Failed to launch game: " + *why);

  platform::ProcessStart spec{exe, {}, fs::path(game_path)};
  const bool has_parameters = launch_parameters.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
  if (has_parameters) {
    spec.arguments = split_launch_parameters(launch_parameters);
    log::info("Launching with parameters: " + quoted_list(spec.arguments));
  } else {
    log::info("No launch parameters specified");
  }
  auto started = platform::start_process(spec);
  if (!started.started) co_return fail(app, "Failed to launch game: " + started.error);
  // The monitor follows what Play started, whatever its name: a script or a
  // program under an interpreter is the game as well.
  if (state.process_monitor) monitor::follow_launched(*state.process_monitor, static_cast<std::uint32_t>(started.pid));
  log::info("Successfully launched Brimvale-VyR.exe");
  announce(app, "launched", "Game launched successfully!");
  co_return "Game launched successfully!";
}

}  // namespace vyr::commands::game
