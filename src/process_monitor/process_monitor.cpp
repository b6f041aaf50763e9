#include "process_monitor/process_monitor.hpp"

#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <exception>

#include "utils/diag_log/diag_log.hpp"

namespace vyr::monitor {

namespace {

// Title lengths as the Win32 calls read them: a 256-unit buffer with a
// maximum count of 255 for the foreground window (254 characters), and of
// 256 for the window search (255 characters).
constexpr std::size_t kForegroundTitleUnits = 254;
constexpr std::size_t kSearchTitleUnits = 255;

std::string flag(bool b) { return b ? "true" : "false"; }

std::string hex_handle(platform::WindowHandle h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(h));
  return buf;
}

GameState initial_state(const Clock& clock) { return GameState{false, false, std::nullopt, clock()}; }

// Counts a loop as running for the life of its task.
rt::Task<bool> still_current(const LoopContext& cx) {
  auto f = co_await cx.is_monitoring->read();
  co_return f->on && f->generation == cx.generation;
}

// Whether `h` is one of the registered overlay windows, told by handle.
rt::Task<bool> is_overlay_window(const overlay::OverlayRegistry& reg, platform::WindowHandle h) {
  std::vector<std::shared_ptr<shell::Window>> windows;
  {
    auto w = co_await reg.windows->read();
    for (const auto& [id, win] : *w) windows.push_back(win);
  }
  for (const auto& win : windows)
    if (auto nh = win->native_handle(); nh && *nh == h) co_return true;
  co_return false;
}

}  // namespace

std::vector<std::string> default_game_executables() { return {"Brimvale-VyR.exe", "VyR.exe", "Vyr.exe"}; }

MonitorPlatform system_monitor_platform() {
  MonitorPlatform p;
  p.process_table = platform::make_system_process_table();
  p.windows = platform::make_system_window_queries();
  p.clock = [] { return json::DateTime::now(); };
  p.own_pid = platform::current_process_id();
  return p;
}

std::shared_ptr<ProcessMonitor> create_process_monitor() { return create_process_monitor(system_monitor_platform()); }

std::shared_ptr<ProcessMonitor> create_process_monitor(MonitorPlatform p) {
  auto m = std::make_shared<ProcessMonitor>();
  if (!p.clock) p.clock = [] { return json::DateTime::now(); };
  if (!p.own_pid) p.own_pid = platform::current_process_id();
  m->process_table = std::make_shared<rt::RwLock<std::unique_ptr<platform::ProcessTable>>>(std::move(p.process_table));
  m->game_state = std::make_shared<rt::RwLock<GameState>>(initial_state(p.clock));
  m->state_sender = std::make_shared<StateChannel>(kStateChannelCapacity);
  m->is_monitoring = std::make_shared<rt::RwLock<MonitorFlag>>();
  m->game_executables = default_game_executables();
  m->windows = std::move(p.windows);
  m->clock = std::move(p.clock);
  m->own_pid = p.own_pid;
  m->period = p.period;
  return m;
}

rt::Task<GameState> read_game_state(const ProcessMonitor& m) {
  auto g = co_await m.game_state->read();
  co_return *g;
}

LoopContext::LoopContext(shell::Shell& app_, const ProcessMonitor& m, overlay::OverlayRegistry overlays_,
                         std::uint64_t generation_)
    : app(app_),
      overlays(std::move(overlays_)),
      process_table(m.process_table),
      game_state(m.game_state),
      state_sender(m.state_sender),
      is_monitoring(m.is_monitoring),
      game_executables(m.game_executables),
      windows(m.windows),
      clock(m.clock),
      own_pid(m.own_pid),
      period(m.period),
      running_loops(m.running_loops),
      played(m.played),
      generation(generation_) {}

RunningMark::RunningMark(std::shared_ptr<std::atomic<int>> n) : n_(std::move(n)) { ++*n_; }
RunningMark::RunningMark(RunningMark&& o) noexcept : n_(std::move(o.n_)) {}
RunningMark& RunningMark::operator=(RunningMark&& o) noexcept {
  if (this != &o) {
    if (n_) --*n_;
    n_ = std::move(o.n_);
  }
  return *this;
}
RunningMark::~RunningMark() {
  if (n_) --*n_;
}

void follow_launched(ProcessMonitor& m, std::uint32_t pid) {
  std::lock_guard lock(m.played->mu);
  m.played->root = pid;
  m.played->members = {pid};
}

namespace {

// The text of `p` that holds one of `names`: its name, else the program it
// runs under an interpreter.
std::optional<std::string> matched_name(const platform::ProcessEntry& p, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (p.name.find(n) != std::string::npos) return p.name;
    if (!p.program.empty() && p.program.find(n) != std::string::npos) return p.program;
  }
  return std::nullopt;
}

// The processes of the played tree still running: the last pass's members,
// then whatever they started, to the last generation.
std::unordered_set<std::uint32_t> played_tree(const std::vector<platform::ProcessEntry>& list, PlayedGame& played) {
  std::lock_guard lock(played.mu);
  if (played.root == 0) return {};
  std::unordered_set<std::uint32_t> alive;
  for (const auto& p : list) alive.insert(p.pid);
  std::unordered_set<std::uint32_t> tree;
  for (std::uint32_t pid : played.members)
    if (alive.contains(pid)) tree.insert(pid);
  for (bool grew = !tree.empty(); grew;) {
    grew = false;
    for (const auto& p : list)
      if (!tree.contains(p.pid) && tree.contains(p.ppid)) grew = tree.insert(p.pid).second;
  }
  played.members = tree;
  // The game and everything it started have ended: a later process with a
  // reused id is not taken for it.
  if (tree.empty()) played.root = 0;
  return tree;
}

}  // namespace

std::optional<GameProcess> find_game(platform::ProcessTable& table, const std::vector<std::string>& names,
                                     PlayedGame& played) {
  const auto& list = table.processes();
  const std::unordered_set<std::uint32_t> tree = played_tree(list, played);
  if (!tree.empty()) {
    std::uint32_t root = 0;
    {
      std::lock_guard lock(played.mu);
      root = played.root;
    }
    std::optional<platform::ProcessEntry> first, started;
    for (const auto& p : list) {
      if (!tree.contains(p.pid)) continue;
      auto now = table.running(p.pid);
      if (!now) continue;
      if (auto m = matched_name(*now, names)) return GameProcess{now->pid, std::move(*m)};
      if (now->pid == root) started = now;
      else if (!first) first = now;
    }
    if (!started) started = first;
    if (started) return GameProcess{started->pid, started->program.empty() ? started->name : started->program};
  }
  for (const auto& p : list) {
    if (!matched_name(p, names)) continue;
    auto now = table.running(p.pid);
    if (!now) continue;
    if (auto m = matched_name(*now, names)) return GameProcess{now->pid, std::move(*m)};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// One pass

rt::Task<bool> detect_game_focus(LoopContext& cx, std::uint32_t game_pid) {
  if (!cx.windows) co_return false;
  auto fg = cx.windows->foreground_window();
  if (!fg) {
    diag::debug("[FocusDetect] No foreground window");
    co_return false;
  }
  const std::uint32_t owner = cx.windows->window_process_id(*fg);
  const std::string title =
      platform::utf8_from_utf16(cx.windows->window_text(*fg, kForegroundTitleUnits), true).value_or("");
  if (diag::enabled(diag::Level::Info))
    diag::info("[FocusDetect] Foreground HWND=" + hex_handle(*fg) + ", PID=" + std::to_string(owner) + ", Title='" +
               title + "', GamePID=" + std::to_string(game_pid));
  // One of our own overlays in front of the game: told by its window, so a
  // window of another program with the same title does not count.
  if (owner == cx.own_pid && co_await is_overlay_window(cx.overlays, *fg)) {
    diag::info("[FocusDetect] Foreground window is overlay, treating game as focused if it was focused before");
    auto g = co_await cx.game_state->read();
    co_return g->is_running && g->is_focused;
  }
  co_return owner == game_pid;
}

std::optional<FoundWindow> find_game_window(platform::WindowQueries& windows, std::uint32_t game_pid) {
  for (platform::WindowHandle h : windows.top_level_windows()) {
    if (windows.window_process_id(h) != game_pid) continue;
    const std::u16string units = windows.window_text(h, kSearchTitleUnits);
    if (units.empty()) continue;
    auto title = platform::utf8_from_utf16(units, false);
    if (!title || title->empty() || *title == "Default IME") continue;
    auto r = windows.window_rect(h);
    if (!r) continue;
    // 32-bit arithmetic as the rectangle's own fields, wrapping rather
    // than overflowing.
    const auto width =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(r->right) - static_cast<std::uint32_t>(r->left));
    const auto height =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(r->bottom) - static_cast<std::uint32_t>(r->top));
    return FoundWindow{std::move(*title), h, WindowRect{r->left, r->top, width, height}};
  }
  return std::nullopt;
}

rt::Task<bool> monitor_pass(LoopContext& cx) {
  {
    auto t = co_await cx.process_table->write();
    if (*t) (*t)->refresh();
  }
  GameState next = initial_state(cx.clock);
  std::optional<GameProcess> game;
  {
    // Only the game's id and name leave the scan, so nothing below waits
    // while the table is held.
    auto t = co_await cx.process_table->read();
    if (*t) game = find_game(**t, cx.game_executables, *cx.played);
  }
  if (game) {
    next.is_running = true;
    const bool focused = co_await detect_game_focus(cx, game->pid);
    std::optional<FoundWindow> found;
    if (cx.windows) found = find_game_window(*cx.windows, game->pid);
    if (diag::enabled(diag::Level::Info))
      diag::info("[GameDetect] PID=" + std::to_string(game->pid) + ", Name='" + game->name +
                 "', is_focused=" + flag(focused) +
                 ", WindowTitle=" + (found ? "Some(" + debug_text(found->title) + ")" : std::string("None")));
    next.is_focused = focused;
    GameProcessInfo info{game->pid, game->name, focused, std::nullopt, std::nullopt, std::nullopt};
    if (found) {
      info.window_title = found->title;
      info.window_handle = found->handle;
      info.window_rect = found->rect;
    }
    next.process = std::move(info);
  }

  bool changed = false;
  {
    auto g = co_await cx.game_state->write();
    // A pass of a loop that a stop (and maybe a new start) has overtaken
    // stores and reports nothing.
    if (!co_await still_current(cx)) co_return false;
    if (g->is_running == next.is_running && g->is_focused == next.is_focused) {
      // Same pair: no event, but the record follows the process and window
      // of this pass, so it never names a game that has been replaced.
      g->process = next.process;
      g->last_update = next.last_update;
    } else {
      *g = next;
      changed = true;
      // Posted to the GUI thread, not waited for; sent under the lock so
      // the events leave in the order of the stored changes.
      if (auto st = cx.app.emit(kGameStateChanged, json::write_compact(next)); !st)
        diag::warning("Failed to emit game state event: " + st.error());
      if (auto err = cx.state_sender->send(next)) diag::warning("Failed to broadcast game state: " + *err);
      diag::debug("Game state changed: running=" + flag(next.is_running) + ", focused=" + flag(next.is_focused));
    }
  }
  if (changed) {
    // Waits for the GUI thread's answers, so it runs with no lock held. The
    // overlay's own focus is judged from the desktop, as the game's is.
    std::optional<std::uint64_t> fg;
    if (cx.windows) fg = cx.windows->foreground_window().value_or(0);
    auto st = co_await overlay::sync_voice_overlay_visibility(cx.overlays, next.is_focused, fg);
    if (!st) diag::warning("Failed to set overlay visibility: " + st.error());
  }
  co_return changed;
}

rt::Task<void> process_monitor_loop(std::shared_ptr<LoopContext> cx, RunningMark) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // Deadlines advance by the period from the first one, so late ticks are
  // caught up one after another instead of shifting the schedule.
  auto deadline = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(deadline);
    co_await timer.async_wait(boost::asio::use_awaitable);
    deadline += cx->period;
    if (!co_await still_current(*cx)) {
      diag::info("Process monitoring stopped");
      co_return;
    }
    try {
      co_await monitor_pass(*cx);
    } catch (const std::exception& e) {
      // Only the flag ends the loop.
      diag::error(std::string("Process monitor pass failed: ") + e.what());
    }
  }
}

// ---------------------------------------------------------------------------
// Commands

rt::Task<void> start_process_monitoring(shell::Shell& app, std::shared_ptr<ProcessMonitor> m,
                                        const overlay::OverlayRegistry& overlays, rt::Runtime& runtime) {
  std::uint64_t generation = 0;
  RunningMark mark;
  {
    auto f = co_await m->is_monitoring->write();
    if (f->on) co_return;
    f->on = true;
    generation = ++f->generation;
    // Counted and told under the flag's lock, before the loop's task first
    // runs on a worker: a stop or a wait for the loops that comes after this
    // start finds it, and its stop request is never written before its start.
    mark = RunningMark(m->running_loops);
    diag::info("Process monitoring started for: " + debug_list(m->game_executables));
  }
  runtime.spawn(process_monitor_loop(std::make_shared<LoopContext>(app, *m, overlays, generation), std::move(mark)));
}

rt::Task<void> stop_process_monitoring(ProcessMonitor& m) {
  auto f = co_await m.is_monitoring->write();
  f->on = false;
  diag::info("Process monitoring stop requested");
}

rt::Task<void> clear_monitoring_flag(ProcessMonitor& m) {
  auto f = co_await m.is_monitoring->write();
  f->on = false;
}

rt::Task<bool> wait_for_loops_to_end(const ProcessMonitor& m, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (m.running_loops->load() > 0) {
    if (std::chrono::steady_clock::now() >= end) co_return false;
    co_await rt::sleep_for(std::chrono::milliseconds(10));
  }
  co_return true;
}

rt::Task<bool> is_game_running(const ProcessMonitor& m) { co_return (co_await read_game_state(m)).is_running; }
rt::Task<bool> is_game_focused(const ProcessMonitor& m) { co_return (co_await read_game_state(m)).is_focused; }
rt::Task<GameState> get_game_state(const ProcessMonitor& m) { co_return co_await read_game_state(m); }

rt::Task<std::optional<GameProcessInfo>> get_game_window_info(const ProcessMonitor& m) {
  GameState st = co_await read_game_state(m);
  if (!st.process) co_return std::nullopt;
  std::optional<platform::ProcessEntry> running;
  {
    auto t = co_await m.process_table->read();
    if (*t) running = (*t)->running(st.process->pid);
  }
  // Ended, or the id now belongs to another program.
  if (!running || (running->name != st.process->name && running->program != st.process->name)) co_return std::nullopt;
  co_return std::move(st.process);
}

// ---------------------------------------------------------------------------
// Log texts

std::string debug_text(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Decode one UTF-8 sequence (the text is valid UTF-8 here).
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0 && i + 3 < s.size()) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
               (cp >= 0x2028 && cp <= 0x202E) || cp == 0xFEFF) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += debug_text(names[i]);
  }
  out += ']';
  return out;
}

}  // namespace vyr::monitor
