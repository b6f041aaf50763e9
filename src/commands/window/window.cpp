/*
 * Shows, hides and raises the main window on request, logging each attempt and its result. Every
 * command looks the window up afresh through main_window, then issues its requests one by one; a
 * refused request normally ends the command through failed, which logs the cause and returns the
 * same text. The two restoring commands share restore and differ only in their log lines. Raising
 * is a coroutine because it has to wait between setting and removing always-on-top.
 */
#include "commands/window/window.hpp"

#include <memory>
#include <string>

#include "log/log.hpp"

namespace vyr::commands::window {

namespace {

using shell::Err;
using shell::Status;

// Every line of these commands carries the "[Window] " tag.
void say(const std::string& line, log::Level level = log::Level::Info) {
  log::write(level, log::Kind::Line, "[Window] " + line);
}

// Logs and returns "<what>: <cause>" for a failed step.
Status failed(const char* what, const Status& st) {
  std::string text = std::string(what) + ": " + st.error();
  say(text, log::Level::Warning);
  return Err(text);
}

// The missing window is already logged here, so callers pass the error on without logging it
// again.
shell::Result<std::shared_ptr<shell::Window>> main_window(shell::Shell& shell) {
  auto w = shell.get_window(kMainWindow);
  if (!w) {
    say("Main window not found", log::Level::Warning);
    return Err("Main window not found");
  }
  return w;
}

// Stops at the first refused request. Focus comes last, so that it is asked for only after the
// window has been told to show and unminimize.
Status restore(shell::Shell& shell, const char* first_line, const char* success_line) {
  say(first_line);
  auto w = main_window(shell);
  if (!w) return Err(w.error());
  if (auto st = (*w)->show(); !st) return failed("Failed to show window", st);
  if (auto st = (*w)->unminimize(); !st) return failed("Failed to unminimize window", st);
  if (auto st = (*w)->set_focus(); !st) return failed("Failed to focus window", st);
  say(success_line);
  return {};
}

}  // namespace

Status focus_main_window(shell::Shell& shell) {
  return restore(shell, "Attempting to focus main window", "Successfully focused main window");
}

Status show_window_from_tray(shell::Shell& shell) {
  return restore(shell, "Showing window from tray", "Successfully showed window from tray");
}

Status hide_window_to_tray(shell::Shell& shell) {
  say("Hiding window to tray");
  auto w = main_window(shell);
  if (!w) return Err(w.error());
  if (auto st = (*w)->hide(); !st) return failed("Failed to hide window", st);
  say("Successfully hid window to tray");
  return {};
}

rt::Task<void> runtime_sleep(std::chrono::milliseconds d) { co_await rt::sleep_for(d); }

// sleep is taken by value, so the coroutine's frame keeps the callable alive across the wait;
// shell is a reference and must outlive the task.
rt::Task<Status> bring_window_to_front(shell::Shell& shell, Sleep sleep) {
  say("Attempting to bring main window to front");
  auto w = main_window(shell);
  if (!w) co_return Err(w.error());
  auto win = *w;
  // Best effort: raising still helps when these two are refused.
  (void)win->show();
  (void)win->unminimize();
  if (auto st = win->set_always_on_top(true); !st) co_return failed("Failed to set always on top", st);
  if (auto st = win->set_focus(); !st) co_return failed("Failed to focus window", st);
  // The window stays on top for this wait, and the task yields meanwhile. The frame's own pointer
  // in win keeps the window object alive until the flag is taken off.
  co_await sleep(std::chrono::milliseconds(100));
  if (auto st = win->set_always_on_top(false); !st) co_return failed("Failed to remove always on top", st);
  say("Successfully brought main window to front");
  co_return Status{};
}

void register_window_commands(shell::CommandTable& table) {
  using shell::args::app_handle;
  using shell::args::returns;
  table.add(
      "focus_main_window", returns<std::nullptr_t>(), [](shell::Shell& app) { return focus_main_window(app); },
      app_handle());
  table.add(
      "show_window_from_tray", returns<std::nullptr_t>(), [](shell::Shell& app) { return show_window_from_tray(app); },
      app_handle());
  table.add(
      "hide_window_to_tray", returns<std::nullptr_t>(), [](shell::Shell& app) { return hide_window_to_tray(app); },
      app_handle());
  // The lambda lets the default sleep argument apply, which a plain function pointer would not
  // carry. It captures nothing, so its coroutine does not depend on the lambda object's lifetime.
  table.add(
      "bring_window_to_front", returns<std::nullptr_t>(),
      [](shell::Shell& app) -> rt::Task<Status> { co_return co_await bring_window_to_front(app); }, app_handle());
}

}  // namespace vyr::commands::window
