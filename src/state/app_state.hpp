// The managed state of the application: AppState, built once by the setup
// step and shared by every stateful command, and NotificationDbState.
//
// Every part comes from the module that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "auth_service/auth_service.hpp"
#include "game_manager/game_manager.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "net/websocket.hpp"
#include "notification_db/notification_database.hpp"
#include "overlay_window/overlay_registry.hpp"
#include "process_monitor/process_monitor.hpp"
#include "runtime/async_mutex.hpp"
#include "settings_manager/settings_manager.hpp"
#include "shell/command_table.hpp"
#include "shell/shell.hpp"

namespace vyr::app {

// The settings record and its store (settings module).
using vyr::AppSettings;
using vyr::default_settings;
using settings::SettingsManager;

// The game manager: CDN base address and the one HTTP client of the game files.
using GameManager = vyr::game_manager::GameManager;

// The game-process monitor and the overlay registry (monitoring module).
using monitor::ProcessMonitor;
using overlay::OverlayRegistry;
using overlay::OverlaySettings;
using overlay::create_overlay_maps;

// The authentication service (backend base address, local fallback
// accounts) and the signed-in session (accounts module).
using auth::AuthContext;
using auth::AuthService;
using auth::LocalAccount;
using auth::LocalAccountStore;

struct AppState {
  std::shared_ptr<SettingsManager> settings_manager;
  std::shared_ptr<GameManager> game_manager;
  std::shared_ptr<ProcessMonitor> process_monitor;
  std::shared_ptr<AuthService> auth_service;
  OverlayRegistry overlays;
  std::shared_ptr<rt::Mutex<bool>> friend_socket_connected = std::make_shared<rt::Mutex<bool>>(false);
  // The WebSocket client of the native friends channel (same CA file as the
  // HTTP client); null when it could not be built.
  std::shared_ptr<net::WebSocketClient> websocket_client;
  std::shared_ptr<rt::Mutex<std::optional<AuthContext>>> auth_context =
      std::make_shared<rt::Mutex<std::optional<AuthContext>>>();
};

// The notification database holder: empty until init_notification_db opens
// the database, then never emptied. The lock is held only to copy the handle
// in or out; the database thread orders the commands' work.
struct NotificationDbState {
  using Holder = rt::Mutex<std::optional<notification_db::NotificationDatabase>>;
  std::shared_ptr<Holder> db = std::make_shared<Holder>();
  // Held by init_notification_db for the whole of an opening: an init that
  // overlaps waits for it and then finds the database open, instead of
  // opening the same file beside it (two openings setting up one new file
  // lock each other out). The other commands never take it.
  std::shared_ptr<rt::Mutex<bool>> opening = std::make_shared<rt::Mutex<bool>>();
};

}  // namespace vyr::app

// The managed states a command declares among its arguments, beside the
// table's own declarators so that one `using namespace shell::args` serves.
namespace vyr::shell::args {
inline Managed<app::AppState> state() { return {"state"}; }
inline Managed<app::NotificationDbState> db_state() { return {"dbState"}; }
}  // namespace vyr::shell::args
