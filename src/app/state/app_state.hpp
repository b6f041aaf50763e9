// The managed state of the application: AppState, built once by the setup
// step and shared by every stateful command, and NotificationDbState.
//
// Several parts belong to subsystems that are built elsewhere (settings
// store, game manager, process monitor, authentication service, overlay
// settings, database pool). Until they land, the placeholders below hold
// exactly what the setup step sets, so the shape and the locks are in place
// and commands can already name the state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/runtime/async_mutex.hpp"
#include "shell/shell.hpp"

namespace vyr::app {

// Placeholder of the settings record; the records module provides the full
// one. The core reads only `close_to_tray`.
struct AppSettings {
  std::optional<bool> close_to_tray;
  std::optional<std::string> theme;
};
AppSettings default_settings();

// The settings store: the one settings record in memory behind an async
// mutex. Readers copy it out under the lock, writers replace it under the
// lock; the lock is only ever held briefly (the close hook waits for it on
// the GUI thread).
class SettingsManager {
 public:
  // Reads settings.json into the store; installed by the settings module.
  using Loader = std::function<void(SettingsManager&)>;

  SettingsManager(shell::Shell& app_handle, AppSettings initial)
      : app_handle_(app_handle), settings_(std::move(initial)) {}

  shell::Shell& app_handle() { return app_handle_; }
  rt::Mutex<AppSettings>& settings() { return settings_; }

  rt::Task<AppSettings> get_settings() {
    auto g = co_await settings_.lock();
    co_return *g;
  }
  AppSettings get_settings_blocking() { return *settings_.lock_blocking(); }
  rt::Task<void> replace(AppSettings s) {
    auto g = co_await settings_.lock();
    *g = std::move(s);
  }

 private:
  shell::Shell& app_handle_;
  rt::Mutex<AppSettings> settings_;
};

// Placeholder: the game manager of the game-files module.
struct GameManager {
  std::string cdn_base_url;
  std::chrono::seconds request_timeout{300};
};

// Placeholder: the game-process monitor of the monitoring module.
struct ProcessMonitor {
  bool monitoring = false;
};

// Placeholder: one local fallback account of the accounts module.
struct LocalAccount {
  std::string username;
};
using LocalAccountStore = std::unordered_map<std::string, LocalAccount>;

struct AuthService {
  std::string base_url;
  LocalAccountStore accounts;
};

// The signed-in user.
struct AuthContext {
  std::string username;
  std::string token;
  std::int64_t user_id = 0;
};

// Placeholder of an overlay's recorded settings (monitoring module).
struct OverlaySettings {
  double x = 0, y = 0;
  bool is_visible = false;
  bool is_click_through = false;
  double opacity = 1.0;
  std::uint32_t z_index = 0;
};

// Two maps, each shared and behind its own readers-writer lock, so they are
// locked independently.
struct OverlayRegistry {
  using WindowMap = std::unordered_map<std::string, std::shared_ptr<shell::Window>>;
  using SettingsMap = std::unordered_map<std::string, OverlaySettings>;
  std::shared_ptr<rt::RwLock<WindowMap>> windows = std::make_shared<rt::RwLock<WindowMap>>();
  std::shared_ptr<rt::RwLock<SettingsMap>> settings = std::make_shared<rt::RwLock<SettingsMap>>();
};
OverlayRegistry create_overlay_maps();

struct AppState {
  std::shared_ptr<SettingsManager> settings_manager;
  std::shared_ptr<GameManager> game_manager;
  std::shared_ptr<ProcessMonitor> process_monitor;
  std::shared_ptr<AuthService> auth_service;
  OverlayRegistry overlays;
  std::shared_ptr<rt::Mutex<bool>> friend_socket_connected = std::make_shared<rt::Mutex<bool>>(false);
  std::shared_ptr<rt::Mutex<std::optional<AuthContext>>> auth_context =
      std::make_shared<rt::Mutex<std::optional<AuthContext>>>();
};

// Placeholder handle of the notification database pool.
struct NotificationDbPool {};

// The notification database holder: empty until init_notification_db.
struct NotificationDbState {
  std::shared_ptr<rt::Mutex<std::shared_ptr<NotificationDbPool>>> pool =
      std::make_shared<rt::Mutex<std::shared_ptr<NotificationDbPool>>>();
};

}  // namespace vyr::app
