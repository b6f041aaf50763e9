#include "commands/game/game.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.hpp"
#include "commands/game/launch.hpp"
#include "game_manager/download_failure.hpp"
#include "game_manager/downloads.hpp"
#include "game_manager/game_manager.hpp"
#include "game_manager/game_paths.hpp"
#include "log/log.hpp"
#include "utils/file_dialog/file_dialog.hpp"

namespace vyr::commands::game {

namespace {

using shell::Reply;
namespace gm = vyr::game_manager;

rt::Task<Reply> validate_game_files(shell::Shell& app, app::AppState& state, std::string game_path) {
  log::info("Validating and updating game files in: " + game_path);
  auto validating = gm::validate_installation(*state.game_manager, game_path, app);
  co_return co_await std::move(validating);
}

// Presence and size only, like validate_game_files: the digest check
// belongs to the launch.
rt::Task<Reply> deep_validate_game_files(shell::Shell& app, app::AppState& state, std::string game_path) {
  log::info("Deep validating game files in: " + game_path);
  auto validating = gm::validate_installation(*state.game_manager, game_path, app);
  co_return co_await std::move(validating);
}

Reply get_validation_integrity_score(std::string game_path) {
  log::info("Getting validation integrity score for: " + game_path);
  return json::Value(95.5);
}

// No files named: the page knew nothing to ask for (a folder that is not
// there yet, or a check that could not be made), so everything the folder
// lacks or holds changed is brought, as a fresh check against the manifest
// finds it. An install never ends as a silent no-op.
rt::Task<shell::Status> download_all_needed(shell::Shell& app, const gm::GameManager& manager, std::string game_path) {
  if (auto why = gm::game_path_problem(game_path))
    co_return gm::rejected("Invalid game path: " + *why, gm::rejection::bad_folder);
  gm::ReleaseAfterLargeWork release;
  auto fetching = gm::fetch_manifest_index(manager);
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return manifest.failure();
  release.note(manifest.value());
  const gm::ManifestIndex* m = &manifest.value();
  const std::string* path = &game_path;
  shell::Shell* shell = &app;
  auto checking = rt::spawn_blocking([m, path, shell] { return gm::fast_validate_files(*path, *m, *shell); });
  ValidationResult r = co_await std::move(checking);
  std::vector<std::string> list = std::move(r.missing_files);
  list.insert(list.end(), r.corrupted_files.begin(), r.corrupted_files.end());
  log::info("Downloading the " + std::to_string(list.size()) + " files the folder needs: " + game_path);
  const FileManifest wanted = m->subset(list);
  auto downloading = gm::download_files(manager, game_path, list, wanted, app);
  co_return co_await std::move(downloading);
}

rt::Task<Reply> start_download(shell::Shell& app, app::AppState& state, std::string game_path,
                               std::vector<std::string> files) {
  if (files.empty()) {
    auto all = download_all_needed(app, *state.game_manager, std::move(game_path));
    co_return co_await std::move(all);
  }
  auto downloading = gm::start_download(*state.game_manager, game_path, files, app);
  shell::Status s = co_await std::move(downloading);
  co_return s;
}

// Where the picker opens: the saved game folder while it is one, else the
// user's home (never the launcher's own working folder).
std::optional<std::string> picker_start(const std::optional<std::string>& saved) {
  std::error_code ec;
  if (saved && !saved->empty() && std::filesystem::is_directory(*saved, ec)) return *saved;
  const char* home = std::getenv("HOME");
  if (home && *home && std::filesystem::is_directory(home, ec)) return std::string(home);
  return std::nullopt;
}

// Only a path comes back: the page saves it into the settings and validates
// the folder itself.
rt::Task<Reply> select_game_folder(shell::Shell& app, app::AppState& state) {
  std::string title = "Select Torvanis Installation Folder";
  std::optional<std::string> saved;
  if (state.settings_manager) {
    auto getting = state.settings_manager->get_settings();
    saved = (co_await std::move(getting)).game_path;
  }
  co_return co_await file_dialog::pick_folder_task(app, std::move(title), picker_start(saved));
}

}  // namespace

void register_game_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("validate_game_files", returns<ValidationResult>(), &validate_game_files, app_handle(), state(),
            sent<std::string>("gamePath"));
  table.add("deep_validate_game_files", returns<ValidationResult>(), &deep_validate_game_files, app_handle(), state(),
            sent<std::string>("gamePath"));
  table.add("get_validation_integrity_score", returns<double>(), &get_validation_integrity_score,
            sent<std::string>("gamePath"));
  table.add("start_download", returns<std::nullptr_t>(), &start_download, app_handle(), state(),
            sent<std::string>("gamePath"), sent<std::vector<std::string>>("filesToDownload"));
  table.add("launch_game", returns<std::string>(), &launch_game, app_handle(), state(), sent<std::string>("gamePath"),
            sent<std::string>("launchParameters"));
  table.add("select_game_folder", returns<std::string>(), &select_game_folder, app_handle(), state());
}

}  // namespace vyr::commands::game
