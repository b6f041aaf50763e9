/*
 * Adds the process monitor's commands to the dispatcher's table. Each entry pairs a command name
 * and a reply type with a small coroutine that forwards to an operation of vyr::monitor and
 * returns its result. All of them work on the one monitor held in AppState, so they share its
 * state.
 */
#include "commands/monitor/monitor_commands.hpp"

#include "state/app_state.hpp"
#include "process_monitor/process_monitor.hpp"

namespace vyr::commands::monitor {

void register_process_monitor_commands(shell::CommandTable& t) {
  using namespace shell::args;
  using namespace vyr::monitor;
  using app::AppState;
  using shell::Reply;

  // Starting passes on the process_monitor holder itself, with the overlays and the call's
  // runtime. The commands below dereference that holder instead, so it must already be set when
  // they run.
  t.add(
      "start_process_monitoring", returns<std::nullptr_t>(),
      [](shell::Shell& app, AppState& st, const shell::CallInfo& call) -> rt::Task<Reply> {
        co_await start_process_monitoring(app, st.process_monitor, st.overlays, call.runtime);
        co_return nullptr;
      },
      app_handle(), state(), call());
  t.add(
      "stop_process_monitoring", returns<std::nullptr_t>(),
      [](AppState& st) -> rt::Task<Reply> {
        co_await stop_process_monitoring(*st.process_monitor);
        co_return nullptr;
      },
      state());
  t.add(
      "is_game_running", returns<bool>(),
      [](AppState& st) -> rt::Task<Reply> { co_return co_await is_game_running(*st.process_monitor); }, state());
  t.add(
      "is_game_focused", returns<bool>(),
      [](AppState& st) -> rt::Task<Reply> { co_return co_await is_game_focused(*st.process_monitor); }, state());
  t.add(
      "get_game_state", returns<GameState>(),
      [](AppState& st) -> rt::Task<Reply> { co_return co_await get_game_state(*st.process_monitor); }, state());
  t.add(
      "get_game_window_info", returns<std::optional<GameProcessInfo>>(),
      [](AppState& st) -> rt::Task<Reply> { co_return co_await get_game_window_info(*st.process_monitor); }, state());
}

}  // namespace vyr::commands::monitor
