#include "commands/update/update_commands.hpp"

#include <string>

#include "state/app_state.hpp"
#include "custom_updater/custom_updater.hpp"
#include "log/log.hpp"
#include "shell/shell.hpp"
#include "wire/events.hpp"

namespace vyr::commands::update {

using namespace vyr::updater;

namespace {

void emit_update_progress(shell::Shell& app, const char* status, double progress, const std::string& message) {
  (void)wire::emit(app, wire::kUpdateProgress, UpdateProgress{status, progress, message});
}

rt::Task<shell::Reply> prepare_command(app::AppState& state, shell::Shell& app) {
  co_await prepare_update(state.overlays, state.process_monitor.get(), app);
  co_return shell::Reply(nullptr);
}

rt::Task<shell::Reply> check_command(app::AppState& state, shell::Shell& app) {
  auto gm = state.game_manager;
  if (!gm || !gm->client) co_return shell::Reply::error("Failed to fetch update info: no HTTP client");
  auto r = co_await check_for_updates(gm->client, gm->cdn_base_url, app.package_version());
  co_return shell::Reply(std::move(r));
}

// Installing stays disabled. Whatever installs updates later must, before
// anything it downloaded runs: check a detached Ed25519 signature of the
// package against the public key of the application's configuration, and
// refuse a version that is not newer than the running one. The preparation
// runs first, as an install needs the overlays and the game monitor gone
// before it replaces the program.
rt::Task<shell::Reply> install_command(app::AppState& state, shell::Shell& app) {
  log::info("[CustomUpdater] Starting update download and installation...");
  emit_update_progress(app, "preparing", 0.0, "Preparing for update...");
  co_await prepare_update(state.overlays, state.process_monitor.get(), app);
  emit_update_progress(app, "downloading", 10.0, "Downloading update...");
  emit_update_progress(app, "downloading", 30.0, "Downloading update files...");
  emit_update_progress(app, "error", 0.0, kDisabledText);
  log::warning(std::string("[CustomUpdater] Update failed: ") + kDisabledText);
  emit_update_progress(app, "error", 0.0, kDisabledText);
  co_return shell::Reply::error(kDisabledText);
}

}  // namespace

void register_updater_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("check_for_updates", returns<UpdateCheckResult>(), &check_command, state(), app_handle());
  table.add("prepare_for_update", returns<std::nullptr_t>(), &prepare_command, state(), app_handle());
  table.add("download_and_install_update", always_fails(), &install_command, state(), app_handle());
}

}  // namespace vyr::commands::update
