// The setup step and the window-event hook.
//
// setup_app runs on the GUI thread once the configured windows exist and
// before any command or window event is handled. It builds AppState in a
// fixed order, loads the settings synchronously (so every command sees
// them), and registers AppState and an empty NotificationDbState as managed
// state. The parts owned by other modules come in through SetupHooks; the
// defaults hold exactly what those parts need at start.
#pragma once

#include <functional>
#include <memory>

#include "state/app_state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"

namespace vyr::app {

struct SetupHooks {
  // Step 1. An error text ends start-up ("Failed to create HTTP client: ...").
  std::function<shell::Result<std::shared_ptr<GameManager>>(const shell::AppConfig&)> make_game_manager;
  // Step 3.
  std::function<std::shared_ptr<ProcessMonitor>()> create_process_monitor;
  // Step 5: reads settings.json into the store; run to completion before
  // the setup step goes on. Without one the defaults stay in force.
  SettingsManager::Loader load_settings_file;
  // Step 6: the local fallback accounts (reads the environment).
  std::function<LocalAccountStore()> build_local_accounts;
};

// The hooks with the built-in behaviour of each part.
SetupHooks default_setup_hooks();

shell::Status setup_app(shell::Shell& app, rt::Runtime& runtime, const shell::AppConfig& config,
                        const SetupHooks& hooks);

// The close handling of every window: with close_to_tray true the window is
// hidden (a failed hide is ignored) and the close cancelled; false or absent
// lets it close. Runs on the GUI thread; waits for the settings lock.
void handle_close_to_tray(shell::Shell& app, shell::Window& window, shell::CloseRequest& close);

// The window-event hook: close requests go to handle_close_to_tray, every
// other event is left to the shell.
void on_window_event(shell::Shell& app, const shell::WindowEvent& event);

}  // namespace vyr::app
