#include "commands/settings/settings.hpp"

#include "state/app_state.hpp"
#include "platform/autostart/autostart.hpp"
#include "settings_manager/settings_manager.hpp"

namespace vyr::commands::settings {

namespace {

using shell::Reply;
using vyr::settings::SettingsManager;
using shell::Err;

rt::Task<Reply> load_settings(app::AppState& state) {
  AppSettings copy = co_await state.settings_manager->get_settings();
  co_return Reply::json_text(app_settings_to_json(copy));
}

rt::Task<Reply> save_settings(app::AppState& state, AppSettings settings) {
  // Only trivially destructible captures: g++ 12 destroys a lambda handed
  // through a co_await expression twice, which a capture owning memory
  // does not survive. Both objects outlive the wait (AppState lives for
  // the process, `settings` in this frame).
  SettingsManager* manager = state.settings_manager.get();
  AppSettings* record = &settings;
  shell::Status st =
      co_await rt::spawn_blocking([manager, record] { return manager->save_settings(std::move(*record)); });
  co_return Reply(std::move(st));
}

rt::Task<Reply> set_auto_start(bool enabled) {
  auto err = co_await rt::spawn_blocking([enabled] { return platform::apply_auto_start(enabled); });
  if (err) co_return Reply::error(std::move(*err));
  co_return Reply(nullptr);
}

rt::Task<Reply> get_auto_start_status() {
  // The blocking pool hands back default-constructible values only.
  struct Answer {
    bool ok = false, registered = false;
    std::string error;
  };
  Answer a = co_await rt::spawn_blocking([] {
    auto r = platform::query_auto_start();
    return r ? Answer{true, r.value(), {}} : Answer{false, false, r.error()};
  });
  if (!a.ok) co_return Reply::error(std::move(a.error));
  co_return Reply(a.registered);
}

}  // namespace

void register_settings_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("load_settings", returns<AppSettings>(), &load_settings, state());
  table.add("save_settings", returns<std::nullptr_t>(), &save_settings, state(), sent<AppSettings>("settings"));
  table.add("set_auto_start", returns<std::nullptr_t>(), &set_auto_start, sent<bool>("enabled"));
  table.add("get_auto_start_status", returns<bool>(), &get_auto_start_status);
}

}  // namespace vyr::commands::settings
