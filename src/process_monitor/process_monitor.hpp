// The process monitor: follows the game client (is a game process running,
// does it have the foreground, which is its main window) in a loop of one
// pass every 500 ms while monitoring is on, stores what it finds as the
// GameState, and reports each change of the pair (running, focused) with
// the event "game-state-changed" to every window.
//
// Start and stop. Each start raises a generation number under the flag's
// lock and hands it to the loop it spawns; a loop ends at the first pass
// that finds the flag cleared or a newer generation, and a pass whose
// generation is no longer current stores and reports nothing. So a stop
// followed at once by a start never leaves two loops at work.
//
// Locks. Within a pass: the flag (read, let go), the process table (write
// for the refresh, then read for the scan, let go before any window query),
// then the game state (write, while the change is stored and reported;
// inside it the flag again, read). Reporting only posts to the GUI thread;
// the voice-overlay step, which waits for the GUI thread's answers, runs
// after the game state's lock is let go. No lock of the monitor is taken on
// the GUI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "overlay_window/overlay_registry.hpp"
#include "platform/process_table/process_table.hpp"
#include "platform/window_query/window_query.hpp"
#include "process_monitor/game_state.hpp"
#include "process_monitor/state_channel.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace vyr::monitor {

inline constexpr std::chrono::milliseconds kMonitorPeriod{500};
inline constexpr std::size_t kStateChannelCapacity = 100;

// The names looked for, in order; a process matches when its name contains
// one of them (exact letters, case included).
std::vector<std::string> default_game_executables();

struct MonitorFlag {
  bool on = false;
  std::uint64_t generation = 0;  // raised by every start
};

using Clock = std::function<json::DateTime()>;

// What the monitor is built on: the real system by default, fakes in tests.
struct MonitorPlatform {
  std::unique_ptr<platform::ProcessTable> process_table;
  std::shared_ptr<platform::WindowQueries> windows;
  Clock clock;                // default: the current UTC time
  std::uint32_t own_pid = 0;  // default: this process
  std::chrono::milliseconds period = kMonitorPeriod;
};
MonitorPlatform system_monitor_platform();

// The game Play started: its process and every process started from it,
// followed as the game whatever their names (a script, an interpreter, a
// compatibility layer), until all of them have ended.
struct PlayedGame {
  std::mutex mu;
  std::uint32_t root = 0;                     // 0: nothing to follow
  std::unordered_set<std::uint32_t> members;  // the tree as the last pass saw it
};

struct ProcessMonitor {
  std::shared_ptr<rt::RwLock<std::unique_ptr<platform::ProcessTable>>> process_table;
  std::shared_ptr<rt::RwLock<GameState>> game_state;
  std::shared_ptr<StateChannel> state_sender;
  std::shared_ptr<rt::RwLock<MonitorFlag>> is_monitoring;
  std::vector<std::string> game_executables;

  std::shared_ptr<platform::WindowQueries> windows;
  Clock clock;
  std::uint32_t own_pid = 0;
  std::chrono::milliseconds period = kMonitorPeriod;
  // Loops whose task has not ended yet.
  std::shared_ptr<std::atomic<int>> running_loops = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<PlayedGame> played = std::make_shared<PlayedGame>();
};

// The game Play has just started as process `pid`: followed from now on.
void follow_launched(ProcessMonitor& m, std::uint32_t pid);

// The game among the processes of `table`: the tree Play started first (a
// member whose name or program holds a game name, else the process Play
// started, else the first one it started), then any process whose name or
// program holds one of `names`. Each candidate is looked at afresh, so a
// process that renamed itself is judged by the name it has now. `name` is
// the text that matched (the program for an interpreter), or the process's
// own name for a member of the tree that matched none.
struct GameProcess {
  std::uint32_t pid = 0;
  std::string name;
};
std::optional<GameProcess> find_game(platform::ProcessTable& table, const std::vector<std::string>& names,
                                     PlayedGame& played);

// The monitor of the process: a first process-table snapshot, the initial
// state (not running, last_update = now), the flag cleared.
std::shared_ptr<ProcessMonitor> create_process_monitor();
std::shared_ptr<ProcessMonitor> create_process_monitor(MonitorPlatform platform);

// A copy of the stored state.
rt::Task<GameState> read_game_state(const ProcessMonitor& m);

// --- What one loop works with (its own references; exposed for tests)

class LoopContext {
 public:
  LoopContext(shell::Shell& app, const ProcessMonitor& m, overlay::OverlayRegistry overlays, std::uint64_t generation);

  shell::Shell& app;
  overlay::OverlayRegistry overlays;
  std::shared_ptr<rt::RwLock<std::unique_ptr<platform::ProcessTable>>> process_table;
  std::shared_ptr<rt::RwLock<GameState>> game_state;
  std::shared_ptr<StateChannel> state_sender;
  std::shared_ptr<rt::RwLock<MonitorFlag>> is_monitoring;
  std::vector<std::string> game_executables;
  std::shared_ptr<platform::WindowQueries> windows;
  Clock clock;
  std::uint32_t own_pid;
  std::chrono::milliseconds period;
  std::shared_ptr<std::atomic<int>> running_loops;
  std::shared_ptr<PlayedGame> played;
  std::uint64_t generation;
};

// One pass after the tick: refresh, scan, focus, window search, store and
// report. Returns whether it stored a change of the pair.
rt::Task<bool> monitor_pass(LoopContext& cx);
// One loop counted in `running_loops`, from the start that spawns it until
// its task is gone (ended, or dropped unrun by a runtime shutting down).
class RunningMark {
 public:
  RunningMark() = default;
  explicit RunningMark(std::shared_ptr<std::atomic<int>> n);
  RunningMark(RunningMark&& o) noexcept;
  RunningMark& operator=(RunningMark&& o) noexcept;
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark();

 private:
  std::shared_ptr<std::atomic<int>> n_;
};

// Runs passes until the flag is cleared or a newer start supersedes it;
// `mark` counts it until it ends.
rt::Task<void> process_monitor_loop(std::shared_ptr<LoopContext> cx, RunningMark mark);

// The foreground test and the window search of one pass.
rt::Task<bool> detect_game_focus(LoopContext& cx, std::uint32_t game_pid);
struct FoundWindow {
  std::string title;
  platform::WindowHandle handle = 0;
  WindowRect rect;
};
std::optional<FoundWindow> find_game_window(platform::WindowQueries& windows, std::uint32_t game_pid);

// --- The operations behind the commands (and the update preparation)

// Sets the flag and spawns a loop on `runtime`, unless the flag is set.
rt::Task<void> start_process_monitoring(shell::Shell& app, std::shared_ptr<ProcessMonitor> m,
                                        const overlay::OverlayRegistry& overlays, rt::Runtime& runtime);
// Clears the flag and writes "Process monitoring stop requested".
rt::Task<void> stop_process_monitoring(ProcessMonitor& m);
// Clears the flag without a log line (the update preparation's stop).
rt::Task<void> clear_monitoring_flag(ProcessMonitor& m);
// Waits until every loop has ended, up to `limit`; whether they have.
rt::Task<bool> wait_for_loops_to_end(const ProcessMonitor& m, std::chrono::milliseconds limit);

rt::Task<bool> is_game_running(const ProcessMonitor& m);
rt::Task<bool> is_game_focused(const ProcessMonitor& m);
rt::Task<GameState> get_game_state(const ProcessMonitor& m);
// The stored process record, or none; a process that has ended since the
// last pass (or since monitoring stopped) is never named.
rt::Task<std::optional<GameProcessInfo>> get_game_window_info(const ProcessMonitor& m);

// --- Texts of the log lines

// ["a", "b"]: each in double quotes, escaped as debug text.
std::string debug_list(const std::vector<std::string>& names);
// "text" with a backslash before " and \, \n \r \t, and \u{hex} for other
// characters that do not print.
std::string debug_text(std::string_view s);

}  // namespace vyr::monitor
