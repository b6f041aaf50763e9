#include "commands/splash/splash.hpp"

#include <cmath>

#include "state/config.hpp"
#include "wire/events.hpp"

namespace vyr::commands::splash {

using shell::CommandTable;
using shell::Reply;

std::string splash_progress_payload(double progress, const std::string& text) {
  json::Value payload = json::Value::object({
      {"progress", std::isfinite(progress) ? json::Value(progress) : json::Value(nullptr)},
      {"text", json::Value(text)},
  });
  return json::write_compact(payload);
}

namespace {

Reply update_splash_progress(shell::Shell& app, double progress, std::string text) {
  if (!app.get_window(app::kSplashLabel)) return nullptr;
  auto st = wire::emit(app, wire::kSplashProgress, splash_progress_payload(progress, text));
  if (!st) return Reply::error(st.error());
  return nullptr;
}

Reply close_splashscreen(shell::Shell& app) {
  // The first refused request decides the answer, but every request is
  // still tried so a half-done handshake never leaves "main" hidden.
  std::string failure;
  auto note = [&](const char* what, const shell::Status& st) {
    if (!st && failure.empty()) failure = std::string(what) + st.error();
  };
  // Destroyed rather than closed: a close request would only hide it while
  // close_to_tray is on, and a hidden splash window would keep its whole
  // web view alive for the rest of the session.
  if (auto splash = app.get_window(app::kSplashLabel)) note("Failed to close splash screen: ", splash->destroy());
  if (auto main = app.get_window(app::kMainLabel)) {
    note("Failed to show main window: ", main->show());
    note("Failed to focus main window: ", main->set_focus());
  }
  if (!failure.empty()) return Reply::error(std::move(failure));
  return nullptr;
}

}  // namespace

void register_splash_commands(CommandTable& table) {
  using namespace shell::args;
  table.add("update_splash_progress", returns<std::nullptr_t>(), &update_splash_progress, app_handle("app"),
            sent<double>("progress"), sent<std::string>("text"));
  table.add("close_splashscreen", returns<std::nullptr_t>(), &close_splashscreen, app_handle("app"));
}

}  // namespace vyr::commands::splash
