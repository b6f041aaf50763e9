// The managed state of the application: AppState, built once by the setup
// step and shared by every stateful command, and NotificationDbState.
//
// Several parts belong to subsystems that are built elsewhere (the
// authentication service). Until they land, the placeholders below hold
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
#include "game_manager/game_manager.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "notification_db/notification_database.hpp"
#include "overlay_window/overlay_registry.hpp"
#include "process_monitor/process_monitor.hpp"
#include "settings_manager/settings_manager.hpp"
#include "shell/shell.hpp"

namespace vyr::app {

// The settings record and its store (settings module).
using vyr::AppSettings;
using vyr::default_settings;
using settings::SettingsManager;

// The game manager: CDN base address and the one HTTP client of the game files.
using GameManager = vyr::game::GameManager;

// The game-process monitor and the overlay registry (monitoring module).
using monitor::ProcessMonitor;
using overlay::OverlayRegistry;
using overlay::OverlaySettings;
using overlay::create_overlay_maps;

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
