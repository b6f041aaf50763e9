#include "app/setup.hpp"

#include "window_close/window_close.hpp"

namespace vyr::app {

SetupHooks default_setup_hooks() {
  SetupHooks h;
  h.make_game_manager = [](const shell::AppConfig& cfg) -> shell::Result<std::shared_ptr<GameManager>> {
    auto client = net::HttpClient::try_create({.ca_file = cfg.ca_file});
    if (!client.client) return shell::Err(client.error);
    auto gm = std::make_shared<GameManager>();
    gm->cdn_base_url = cfg.cdn_base_url;
    gm->request_timeout = std::chrono::seconds(300);
    gm->client = std::move(client.client);
    return gm;
  };
  h.create_process_monitor = [] { return monitor::create_process_monitor(); };
  h.load_settings_file = [](SettingsManager& m) { m.load_settings_file(); };
  h.build_local_accounts = [] { return auth::build_local_accounts(auth::account_environment()); };
  return h;
}

shell::Status setup_app(shell::Shell& app, rt::Runtime& runtime, const shell::AppConfig& config,
                        const SetupHooks& hooks) {
  auto state = std::make_shared<AppState>();

  // 1. Game manager.
  if (hooks.make_game_manager) {
    auto gm = hooks.make_game_manager(config);
    if (!gm) return shell::Err("Failed to create HTTP client: " + gm.error());
    state->game_manager = std::move(gm).value();
  } else {
    state->game_manager = std::make_shared<GameManager>();
    state->game_manager->cdn_base_url = config.cdn_base_url;
  }

  // 2. Overlay registry: the window map, then the settings map.
  state->overlays = create_overlay_maps();

  // 3. Process monitor.
  state->process_monitor = hooks.create_process_monitor ? hooks.create_process_monitor()
                                                        : monitor::create_process_monitor();

  // 4. Settings store, filled with the defaults.
  state->settings_manager = std::make_shared<SettingsManager>(app, default_settings());

  // 5. The one read of settings.json, run to completion on the runtime while
  // the GUI thread waits: no command can run before the settings are in.
  if (hooks.load_settings_file) {
    auto manager = state->settings_manager;
    auto& load = hooks.load_settings_file;
    rt::block_on(runtime, [](std::shared_ptr<SettingsManager> m, const SettingsManager::Loader& fn) -> rt::Task<void> {
      fn(*m);
      co_return;
    }(manager, load));
  }

  // 6-7. Local fallback accounts and the authentication service.
  state->auth_service = std::make_shared<AuthService>();
  state->auth_service->base_url = config.backend_base_url;
  if (hooks.build_local_accounts) state->auth_service->accounts = hooks.build_local_accounts();
  if (state->game_manager) state->auth_service->client = state->game_manager->client;

  // 8. Friends-socket flag (false) and authentication context (empty): made
  // with AppState, each behind its own lock. The friends channel's client
  // trusts the same CA file as the HTTP client.
  state->websocket_client = net::WebSocketClient::try_create({.ca_file = config.ca_file}).client;

  // 9-10. Managed state.
  app.state().manage<AppState>(state);
  app.state().manage<NotificationDbState>(std::make_shared<NotificationDbState>());
  return {};
}

void handle_close_to_tray(shell::Shell& app, shell::Window& window, shell::CloseRequest& close) {
  auto state = app.state().get<AppState>();
  if (!state || !state->settings_manager) return;  // before setup: let it close
  window_close::handle_close_to_tray(*state->settings_manager, window, close);
}

void on_window_event(shell::Shell& app, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested || !event.close || !event.window) return;
  handle_close_to_tray(app, *event.window, *event.close);
}

}  // namespace vyr::app
