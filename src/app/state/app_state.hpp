// The managed state of the application: AppState, built once by the setup
// step and shared by every stateful command, and NotificationDbState.
//
// Several parts belong to subsystems that are built elsewhere (the settings
// store's file handling, process monitor, overlay settings). Until they
// land, the placeholders below hold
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
#include "auth_service/auth_service.hpp"
#include "game_manager/game_manager.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "notification_db/notification_database.hpp"
#include "settings_manager/settings_manager.hpp"
#include "shell/shell.hpp"

namespace vyr::app {

// The settings record and its store (settings module).
using vyr::AppSettings;
using vyr::default_settings;
using settings::SettingsManager;

// The game manager: CDN base address and the one HTTP client of the game files.
using GameManager = vyr::game::GameManager;

// Placeholder: the game-process monitor of the monitoring module.
struct ProcessMonitor {
  bool monitoring = false;
};

// The authentication service (backend base address, local fallback
// accounts) and the signed-in session (accounts module).
using auth::AuthContext;
using auth::AuthService;
using auth::LocalAccount;
using auth::LocalAccountStore;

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

// The notification database holder: empty until init_notification_db opens
// the database, then never emptied. The lock is held only to copy the handle
// in or out; the database thread orders the commands' work.
struct NotificationDbState {
  using Holder = rt::Mutex<std::optional<notification_db::NotificationDatabase>>;
  std::shared_ptr<Holder> db = std::make_shared<Holder>();
};

}  // namespace vyr::app
