// The process monitor on a scripted process table and desktop: pass by
// pass, the exact events and stored states; the loop's start and stop.
#include "process_monitor/process_monitor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shell/testing/fake_shell.hpp"
#include "support/diag_capture.hpp"

namespace vyr::monitor {
namespace {

using platform::FakeProcessTable;
using platform::FakeWindowQueries;
using platform::ProcessEntry;
using platform::ScreenRect;
using shell::testing::FakeShell;
using shell::testing::FakeWindowState;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr std::uint32_t kOwnPid = 4242;

json::DateTime at(int seconds, std::uint32_t nanos = 0) {
  json::DateTime t;
  t.seconds = std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)) +
              std::chrono::hours(12) + std::chrono::seconds(seconds);
  t.nanos = nanos;
  return t;
}

class Monitor : public ::testing::Test {
 protected:
  Monitor() {
    auto t = std::make_unique<FakeProcessTable>();
    table = t.get();
    MonitorPlatform p;
    p.process_table = std::move(t);
    p.windows = desktop;
    p.clock = [this] { return now; };
    p.own_pid = kOwnPid;
    p.period = 10ms;
    m = create_process_monitor(std::move(p));
  }
  ~Monitor() override {
    rt::block_on(runtime, stop_process_monitoring(*m));
    EXPECT_TRUE(rt::block_on(runtime, wait_for_loops_to_end(*m, 5s)));
  }

  template <class T>
  T run(rt::Task<T> task) {
    auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> { co_return co_await std::move(t); };
    std::optional<T> out = rt::block_on(runtime, wrapped(std::move(task)));
    shell.run_pending();
    return std::move(*out);
  }
  void run(rt::Task<void> task) {
    rt::block_on(runtime, std::move(task));
    shell.run_pending();
  }

  // Sets the flag as a start does, without spawning a loop, and gives the
  // context of the loop that start would have spawned.
  std::unique_ptr<LoopContext> armed() {
    auto gen = run([](std::shared_ptr<ProcessMonitor> m) -> rt::Task<std::uint64_t> {
      auto f = co_await m->is_monitoring->write();
      f->on = true;
      co_return ++f->generation;
    }(m));
    return std::make_unique<LoopContext>(shell, *m, overlays, gen);
  }
  bool pass(LoopContext& cx) { return run(monitor_pass(cx)); }
  GameState stored() { return run(read_game_state(*m)); }
  Strings event_payloads() {
    Strings out;
    for (const auto& e : shell.events()) {
      EXPECT_EQ(e.name, "game-state-changed");
      out.push_back(e.payload);
    }
    return out;
  }

  FakeShell shell;
  rt::Runtime runtime{4};
  FakeProcessTable* table = nullptr;
  std::shared_ptr<FakeWindowQueries> desktop = std::make_shared<FakeWindowQueries>();
  json::DateTime now = at(0);
  overlay::OverlayRegistry overlays = overlay::create_overlay_maps();
  std::shared_ptr<ProcessMonitor> m;
  test_support::DiagCapture log;
};

const std::vector<ProcessEntry> kSystem = {{1, "systemd"}, {300, "Xorg"}, {301, "openbox"}};

std::vector<ProcessEntry> with(std::vector<ProcessEntry> extra) {
  auto out = kSystem;
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

TEST_F(Monitor, InitialStateBeforeAnyPass) {
  EXPECT_EQ(json::write_compact(stored()),
            R"({"is_running":false,"is_focused":false,"process":null,"last_update":"2026-01-01T12:00:00Z"})");
  EXPECT_FALSE(run(is_game_running(*m)));
  EXPECT_FALSE(run(is_game_focused(*m)));
  EXPECT_EQ(run(get_game_window_info(*m)), std::nullopt);
}

// The game's life seen pass by pass: each step scripts the desktop, runs one
// pass, and checks the events it sent and the state stored after it.
TEST_F(Monitor, PassesReportEachChangeOfThePairOnce) {
  auto cx = armed();
  struct Step {
    const char* what;
    std::function<void()> script;
    std::vector<std::string> events;  // exact payloads sent by this pass
    std::string stored;
  };
  const std::string no_game =
      R"({"is_running":false,"is_focused":false,"process":null,"last_update":"2026-01-01T12:00:00Z"})";
  const Step steps[] = {
      {"no game", [&] { table->set_processes(kSystem); }, {}, no_game},
      {"the game starts, its window not there yet",
       [&] {
         now = at(1);
         table->set_processes(with({{100, "Brimvale-VyR.exe"}}));
         desktop->put(9, 301, "openbox");
         desktop->set_foreground(9);
       },
       {R"({"is_running":true,"is_focused":false,"process":{"pid":100,"name":"Brimvale-VyR.exe","is_focused":false,)"
        R"("window_title":null,"window_handle":null,"window_rect":null},"last_update":"2026-01-01T12:00:01Z"})"},
       R"({"is_running":true,"is_focused":false,"process":{"pid":100,"name":"Brimvale-VyR.exe","is_focused":false,)"
       R"("window_title":null,"window_handle":null,"window_rect":null},"last_update":"2026-01-01T12:00:01Z"})"},
      {"its window appears: same pair, no event, the record follows",
       [&] {
         now = at(2, 250000000);
         desktop->put(0x1a00005, 100, "Torvanis", ScreenRect{-1280, 20, -480, 620});
       },
       {},
       R"({"is_running":true,"is_focused":false,"process":{"pid":100,"name":"Brimvale-VyR.exe","is_focused":false,)"
       R"("window_title":"Torvanis","window_handle":27262981,"window_rect":{"x":-1280,"y":20,"width":800,"height":600}},)"
       R"("last_update":"2026-01-01T12:00:02.250Z"})"},
      {"the player switches to the game",
       [&] {
         now = at(3);
         desktop->set_foreground(0x1a00005);
       },
       {R"({"is_running":true,"is_focused":true,"process":{"pid":100,"name":"Brimvale-VyR.exe","is_focused":true,)"
        R"("window_title":"Torvanis","window_handle":27262981,"window_rect":{"x":-1280,"y":20,"width":800,"height":600}},)"
        R"("last_update":"2026-01-01T12:00:03Z"})"},
       R"({"is_running":true,"is_focused":true,"process":{"pid":100,"name":"Brimvale-VyR.exe","is_focused":true,)"
       R"("window_title":"Torvanis","window_handle":27262981,"window_rect":{"x":-1280,"y":20,"width":800,"height":600}},)"
       R"("last_update":"2026-01-01T12:00:03Z"})"},
      {"nothing changes", [&] { now = at(4); }, {}, ""},
      {"and away again",
       [&] {
         now = at(5);
         desktop->set_foreground(9);
       },
       {R"({"is_running":true,"is_focused":false,"process":{"pid":100,"name":"Brimvale-VyR.exe","is_focused":false,)"
        R"("window_title":"Torvanis","window_handle":27262981,"window_rect":{"x":-1280,"y":20,"width":800,"height":600}},)"
        R"("last_update":"2026-01-01T12:00:05Z"})"},
       ""},
      {"the game restarts under a new pid: same pair, the record names the new one",
       [&] {
         now = at(6, 123456789);
         table->set_processes(with({{200, "Brimvale-VyR.exe"}}));
         desktop->remove(0x1a00005);
         desktop->put(0x1c00001, 200, "Torvanis", ScreenRect{0, 0, 1024, 768});
       },
       {},
       R"({"is_running":true,"is_focused":false,"process":{"pid":200,"name":"Brimvale-VyR.exe","is_focused":false,)"
       R"("window_title":"Torvanis","window_handle":29360129,"window_rect":{"x":0,"y":0,"width":1024,"height":768}},)"
       R"("last_update":"2026-01-01T12:00:06.123456789Z"})"},
      {"the game ends",
       [&] {
         now = at(7);
         table->set_processes(kSystem);
         desktop->remove(0x1c00001);
       },
       {R"({"is_running":false,"is_focused":false,"process":null,"last_update":"2026-01-01T12:00:07Z"})"},
       R"({"is_running":false,"is_focused":false,"process":null,"last_update":"2026-01-01T12:00:07Z"})"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    shell.clear_events();
    s.script();
    EXPECT_EQ(pass(*cx), !s.events.empty());
    EXPECT_EQ(event_payloads(), s.events);
    if (!s.stored.empty()) {
      EXPECT_EQ(json::write_compact(stored()), s.stored);
    }
  }
  EXPECT_EQ(table->refresh_count(), 8);
}

TEST_F(Monitor, ProcessMatchingFollowsTableOrderAndExactLetters) {
  struct Case {
    std::vector<ProcessEntry> processes;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {{{5, "brimvale-vyr.exe"}, {6, "vyr.exe"}, {7, "VYR.EXE"}}, std::nullopt},
      {{{5, "xVyR.exe-helper"}}, 5},
      {{{5, "Vyr.exe"}}, 5},
      // The first process that matches any name wins, not the first name.
      {{{5, "VyR.exe"}, {6, "Brimvale-VyR.exe"}}, 5},
      {{{5, "notepad.exe"}, {6, "Brimvale-VyR.exe"}, {7, "VyR.exe"}}, 6},
  };
  for (const auto& c : cases) {
    table->set_processes(c.processes);
    auto cx = armed();
    (void)pass(*cx);
    auto st = stored();
    EXPECT_EQ(st.is_running, c.pid.has_value());
    EXPECT_EQ(st.process ? std::optional<std::uint32_t>(st.process->pid) : std::nullopt, c.pid);
    // Back to "not running" for the next case.
    table->set_processes({});
    (void)pass(*cx);
  }
}

// The game Play started is followed by its process id and those of what it
// started, whatever their names; a program under an interpreter is matched
// by the program it runs. Pass by pass, as the game's processes come and go.
TEST_F(Monitor, ThePlayedGameIsFollowedByItsProcessTreeWhateverItsName) {
  struct Step {
    const char* what;
    std::vector<ProcessEntry> processes;
    std::optional<std::pair<std::uint32_t, std::string>> game;  // pid and name stored
  };
  const Step steps[] = {
      {"the stand-in script runs under sh",
       {{100, "sh", 1, "Brimvale-VyR.exe"}},
       std::pair{100u, std::string("Brimvale-VyR.exe")}},
      // A launcher script that names no game: the process Play started is the game.
      {"renamed, no game name",
       {{100, "start-game", 1, ""}, {101, "sleep", 100, ""}},
       std::pair{100u, std::string("start-game")}},
      // A member whose name holds a game name is taken first.
      {"its child names the game",
       {{100, "start-game", 1, ""}, {102, "wine64-preloader", 100, ""}, {103, "C:\\Brimvale-VyR.exe", 102, ""}},
       std::pair{103u, std::string("C:\\Brimvale-VyR.exe")}},
      // Play's process ends; what it started lives on, handed to init.
      {"the starter has ended",
       {{102, "wine64-preloader", 1, ""}, {104, "worker", 102, ""}},
       std::pair{102u, std::string("wine64-preloader")}},
      {"everything it started has ended", {{7, "bash", 1, ""}}, std::nullopt},
      // The tree is forgotten: a later process with a reused id is no game.
      {"a reused id", {{100, "bash", 1, ""}}, std::nullopt},
      // Not played, and still found by name or by the program it runs.
      {"a game started elsewhere, by an interpreter",
       {{8, "bash", 1, ""}, {9, "python3.11", 8, "VyR.exe"}},
       std::pair{9u, std::string("VyR.exe")}},
  };
  follow_launched(*m, 100);
  auto cx = armed();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    table->set_processes(with(s.processes));
    (void)pass(*cx);
    auto st = stored();
    ASSERT_EQ(st.is_running, s.game.has_value());
    if (s.game) {
      EXPECT_EQ(st.process->pid, s.game->first);
      EXPECT_EQ(st.process->name, s.game->second);
    }
  }
}

// The table keeps a name while the process's short name stays, but a
// candidate is looked at afresh: a process that has renamed itself since is
// judged by its name now, and its window info follows that name.
TEST_F(Monitor, AProcessThatRenamedItselfKeepsNoStaleName) {
  table->set_processes(with({{100, "Brimvale-VyR.exe"}}));
  auto cx = armed();
  (void)pass(*cx);
  ASSERT_TRUE(stored().is_running);
  EXPECT_TRUE(run([](std::shared_ptr<ProcessMonitor> m) -> rt::Task<bool> {
    co_return (co_await get_game_window_info(*m)).has_value();
  }(m)));
  // Listed under the old name until the next refresh; running now as another.
  FakeProcessTable stale({{100, "Brimvale-VyR.exe"}, {200, "VyR.exe"}});
  stale.set_processes({{100, "bash"}, {200, "VyR.exe"}});
  PlayedGame none;
  auto found = find_game(stale, default_game_executables(), none);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, 200u);
  EXPECT_EQ(found->name, "VyR.exe");
  table->set_processes(with({{100, "bash"}}));
  EXPECT_FALSE(run([](std::shared_ptr<ProcessMonitor> m) -> rt::Task<bool> {
    co_return (co_await get_game_window_info(*m)).has_value();
  }(m)));
}

TEST_F(Monitor, WindowSearchTakesTheFirstQualifyingWindow) {
  using W = FakeWindowQueries::Window;
  const std::u16string unpaired = {u'T', static_cast<char16_t>(0xD800), u'x'};
  struct Case {
    const char* what;
    std::vector<std::pair<platform::WindowHandle, W>> windows;  // topmost first
    std::optional<platform::WindowHandle> found;
  };
  const Case cases[] = {
      {"another process's window is passed over",
       {{1, W{77, u"Torvanis", ScreenRect{}}}, {2, W{100, u"Game", ScreenRect{}}}},
       2},
      {"the IME helper window is passed over",
       {{1, W{100, u"Default IME", ScreenRect{}}}, {2, W{100, u"Default IME helper", ScreenRect{}}}},
       2},
      {"untitled, badly encoded or unmeasurable windows are passed over",
       {{1, W{100, u"", ScreenRect{}}},
        {2, W{100, unpaired, ScreenRect{}}},
        {3, W{100, u"Game", std::nullopt}},
        {4, W{100, u"Game", ScreenRect{}}}},
       4},
      {"the first qualifying one in order", {{5, W{100, u"One", ScreenRect{}}}, {4, W{100, u"Two", ScreenRect{}}}}, 5},
      {"none qualifies", {{1, W{100, u"Default IME", ScreenRect{}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWindowQueries d;
    std::vector<platform::WindowHandle> order;
    for (const auto& [h, w] : c.windows) {
      d.put_raw(h, w);
      order.push_back(h);
    }
    d.set_order(order);
    auto f = find_game_window(d, 100);
    EXPECT_EQ(f ? std::optional<platform::WindowHandle>(f->handle) : std::nullopt, c.found);
  }
  // Titles are read as the Win32 calls do: 255 units in the search.
  FakeWindowQueries d;
  d.put(1, 100, std::string(300, 'a'));
  auto f = find_game_window(d, 100);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title.size(), 255u);
}

TEST_F(Monitor, TheOverlayInFrontIsToldByItsWindowNotItsTitle) {
  // The registered voice overlay: our own window, known by its handle.
  FakeWindowState ov;
  ov.title = "Voice Overlay";
  ov.native_handle = 0x3200007;
  auto overlay_window = shell.add_window("voice-overlay", ov);
  run(overlay::register_overlay_window(overlays, "voice-overlay", overlay_window));
  table->set_processes(with({{100, "Brimvale-VyR.exe"}}));
  desktop->put(0x1a00005, 100, "Torvanis");
  desktop->put(0x3200007, kOwnPid, "Voice Overlay");
  desktop->put(0x5000001, 555, "Voice Overlay - a chat program");  // any program may use the title
  auto cx = armed();

  desktop->set_foreground(0x1a00005);
  EXPECT_TRUE(pass(*cx));
  EXPECT_TRUE(stored().is_focused);
  // Our overlay in front: the game keeps the focus it had.
  desktop->set_foreground(0x3200007);
  EXPECT_FALSE(pass(*cx));
  EXPECT_TRUE(stored().is_focused);
  auto msgs = log.messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                      "[FocusDetect] Foreground window is overlay, treating game as focused if it was focused before"),
            msgs.end());
  // Another program's window with that title: the game has lost the focus.
  desktop->set_foreground(0x5000001);
  EXPECT_TRUE(pass(*cx));
  EXPECT_FALSE(stored().is_focused);
  // Our overlay in front while the game was not focused: still not focused.
  desktop->set_foreground(0x3200007);
  EXPECT_FALSE(pass(*cx));
  EXPECT_FALSE(stored().is_focused);
  // Another window of our own process (the launcher) is not the overlay.
  desktop->put(0x3200001, kOwnPid, "VyR Launcher - Brimvale");
  desktop->set_foreground(0x1a00005);
  EXPECT_TRUE(pass(*cx));
  desktop->set_foreground(0x3200001);
  EXPECT_TRUE(pass(*cx));
  EXPECT_FALSE(stored().is_focused);
}

TEST_F(Monitor, AChangeMovesTheVoiceOverlayWithTheGamesFocus) {
  // Creating records the overlay's settings and then refuses: the window is
  // put in place by hand below.
  ASSERT_FALSE(run(overlay::create_voice_overlay(overlays)).ok());
  FakeWindowState hidden;
  hidden.visible = false;
  auto w = shell.add_window("voice-overlay", hidden);
  run(overlay::register_overlay_window(overlays, "voice-overlay", w));
  table->set_processes(with({{100, "Brimvale-VyR.exe"}}));
  desktop->put(7, 100, "Torvanis");
  desktop->put(9, 301, "desktop");
  auto cx = armed();

  desktop->set_foreground(7);
  EXPECT_TRUE(pass(*cx));
  EXPECT_EQ(shell.requests(), (Strings{"voice-overlay:show"}));
  EXPECT_TRUE(run(overlay::get_overlay_settings(overlays, "voice-overlay"))->is_visible);
  desktop->set_foreground(9);
  EXPECT_TRUE(pass(*cx));
  EXPECT_EQ(shell.requests(), (Strings{"voice-overlay:show", "voice-overlay:hide"}));
  EXPECT_FALSE(run(overlay::get_overlay_settings(overlays, "voice-overlay"))->is_visible);
  // Without a change nothing is asked of the overlay.
  EXPECT_FALSE(pass(*cx));
  EXPECT_EQ(shell.requests().size(), 2u);
  // A failing overlay step is reported; the change is stored and sent.
  w->fail_operation("is_visible", "no answer");
  desktop->set_foreground(7);
  shell.clear_events();
  EXPECT_TRUE(pass(*cx));
  EXPECT_EQ(shell.events().size(), 1u);
  auto msgs = log.messages();
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(),
                       "Failed to set overlay visibility: Failed to get window visibility: no answer"),
            1);

  // The toolkit still calls the overlay focused for a moment after the focus
  // went to another program: the desktop's foreground decides, and it is
  // hidden.
  FakeWindowState lagging;
  lagging.visible = true;
  lagging.focused = true;
  lagging.native_handle = 0x77;
  auto w2 = shell.add_window("voice-overlay", lagging);
  run(overlay::register_overlay_window(overlays, "voice-overlay", w2));
  shell.clear_requests();
  desktop->set_foreground(9);
  EXPECT_TRUE(pass(*cx));
  EXPECT_EQ(shell.requests(), (Strings{"voice-overlay:hide"}));
}

TEST_F(Monitor, LogLinesOfAPass) {
  table->set_processes(with({{100, "Brimvale-VyR.exe"}}));
  desktop->put(0x1a00005, 100, "Tor\"va\\nis\n\x01");
  desktop->put(0x2b, 301, "");
  auto cx = armed();
  desktop->set_foreground(0x2b);
  (void)pass(*cx);
  EXPECT_EQ(
      log.messages(),
      (Strings{
          "[FocusDetect] Foreground HWND=0x2b, PID=301, Title='', GamePID=100",
          "[GameDetect] PID=100, Name='Brimvale-VyR.exe', is_focused=false, WindowTitle=Some(\"Tor\\\"va\\\\nis\\n\\u{1}\")",
          "Failed to broadcast game state: channel closed", "Game state changed: running=true, focused=false"}));
  log.clear();
  desktop->set_foreground(std::nullopt);
  desktop->remove(0x1a00005);
  (void)pass(*cx);
  EXPECT_EQ(log.messages(),
            (Strings{"[FocusDetect] No foreground window",
                     "[GameDetect] PID=100, Name='Brimvale-VyR.exe', is_focused=false, WindowTitle=None"}));
  EXPECT_EQ(debug_list(default_game_executables()), R"(["Brimvale-VyR.exe", "VyR.exe", "Vyr.exe"])");
}

TEST_F(Monitor, FailedEmissionIsLoggedAndTheStateStillStored) {
  auto rx = m->state_sender->subscribe();
  table->set_processes(with({{100, "VyR.exe"}}));
  shell.fail_emit("no windows");
  auto cx = armed();
  EXPECT_TRUE(pass(*cx));
  EXPECT_TRUE(stored().is_running);
  auto msgs = log.messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Failed to emit game state event: no windows"), msgs.end());
  // With a receiver the broadcast goes through.
  auto got = rx->try_recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_running);
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "Failed to broadcast game state: channel closed"), 0);
}

TEST_F(Monitor, GameWindowInfoNeverNamesAProcessThatHasEnded) {
  table->set_processes(with({{100, "Brimvale-VyR.exe"}}));
  desktop->put(7, 100, "Torvanis");
  desktop->set_foreground(7);
  auto cx = armed();
  EXPECT_TRUE(pass(*cx));
  ASSERT_TRUE(run(get_game_window_info(*m)));
  EXPECT_EQ(run(get_game_window_info(*m))->pid, 100u);
  // Monitoring stops while the game runs focused: the answers stay.
  run(stop_process_monitoring(*m));
  EXPECT_TRUE(run(is_game_running(*m)));
  EXPECT_TRUE(run(is_game_focused(*m)));
  // The game ends with nobody looking, then its id goes to another program.
  table->set_processes(kSystem);
  EXPECT_EQ(run(get_game_window_info(*m)), std::nullopt);
  table->set_processes(with({{100, "bash"}}));
  EXPECT_EQ(run(get_game_window_info(*m)), std::nullopt);
  EXPECT_TRUE(run(get_game_state(*m)).is_running);  // the stored state itself is kept
}

TEST_F(Monitor, APassOfASupersededLoopStoresNothing) {
  table->set_processes(with({{100, "Brimvale-VyR.exe"}}));
  auto old_cx = armed();
  // Stop and start again before the old loop's pass stores anything.
  run(stop_process_monitoring(*m));
  auto new_cx = armed();
  EXPECT_FALSE(pass(*old_cx));
  EXPECT_TRUE(shell.events().empty());
  EXPECT_FALSE(stored().is_running);
  EXPECT_TRUE(pass(*new_cx));
  EXPECT_EQ(shell.events().size(), 1u);
}

// The loop itself, on the runtime, with a short period.
TEST_F(Monitor, StopThenStartLeavesOneLoop) {
  table->set_processes(with({{100, "Brimvale-VyR.exe"}}));
  for (int round = 0; round < 20; ++round) {
    run(start_process_monitoring(shell, m, overlays, runtime));
    run(start_process_monitoring(shell, m, overlays, runtime));  // already on: no second loop
    run(stop_process_monitoring(*m));
  }
  run(start_process_monitoring(shell, m, overlays, runtime));
  // The superseded loops end at their next tick.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (m->running_loops->load() > 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(m->running_loops->load(), 1);
  // The game showed up once: one event, whatever the loops did meanwhile.
  const auto seen = std::chrono::steady_clock::now() + 5s;
  while (shell.events().empty() && std::chrono::steady_clock::now() < seen) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // ten more periods
  EXPECT_EQ(shell.events().size(), 1u);

  run(stop_process_monitoring(*m));
  EXPECT_TRUE(run(wait_for_loops_to_end(*m, 5s)));
  EXPECT_TRUE(stored().is_running);  // stopping does not reset the state
  auto msgs = log.messages();
  EXPECT_EQ(msgs.front(), R"(Process monitoring started for: ["Brimvale-VyR.exe", "VyR.exe", "Vyr.exe"])");
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "Process monitoring stop requested"), 21);
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(),
                       std::string(R"(Process monitoring started for: ["Brimvale-VyR.exe", "VyR.exe", "Vyr.exe"])")),
            std::count(msgs.begin(), msgs.end(), "Process monitoring stopped"));
}

// A start counts and tells its loop before it returns, whether or not a worker
// has run the loop's task yet: a stop right after it is written after its
// start, and a wait right after it does not find the loops ended.
TEST_F(Monitor, AStartCountsAndTellsItsLoopBeforeItReturns) {
  const std::string started = R"(Process monitoring started for: ["Brimvale-VyR.exe", "VyR.exe", "Vyr.exe"])";
  for (int round = 0; round < 20; ++round) {
    log.clear();
    run(start_process_monitoring(shell, m, overlays, runtime));
    EXPECT_GE(m->running_loops->load(), 1) << "round " << round;
    run(stop_process_monitoring(*m));
    const auto msgs = log.messages();
    ASSERT_GE(msgs.size(), 2u) << "round " << round;
    EXPECT_EQ(msgs[0], started) << "round " << round;
    EXPECT_EQ(msgs[1], "Process monitoring stop requested") << "round " << round;
    EXPECT_TRUE(run(wait_for_loops_to_end(*m, 5s)));
  }
  EXPECT_EQ(m->running_loops->load(), 0);
}

TEST_F(Monitor, TheLoopPassesEveryPeriodUntilStopped) {
  run(start_process_monitoring(shell, m, overlays, runtime));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (table->refresh_count() < 5 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  EXPECT_GE(table->refresh_count(), 5);
  run(clear_monitoring_flag(*m));  // the update preparation's stop: no log line
  EXPECT_TRUE(run(wait_for_loops_to_end(*m, 5s)));
  const int after = table->refresh_count();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(table->refresh_count(), after);
  auto msgs = log.messages();
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "Process monitoring stop requested"), 0);
  EXPECT_EQ(msgs.back(), "Process monitoring stopped");
}

TEST(GameStateJson, TimesAndAbsentWindowFields) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  };
  const Case cases[] = {{250000000, "12:00:05.250Z"},
                        {0, "12:00:05Z"},
                        {123456700, "12:00:05.123456700Z"},
                        {1000, "12:00:05.000001Z"}};
  for (const auto& c : cases) {
    GameState s{false, false, std::nullopt, at(5, c.nanos)};
    EXPECT_EQ(json::write_compact(s),
              std::string(R"({"is_running":false,"is_focused":false,"process":null,"last_update":"2026-01-01T)") +
                  c.text + "\"}");
  }
  GameProcessInfo p{7, "VyR.exe", true, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(
      json::write_compact(p),
      R"({"pid":7,"name":"VyR.exe","is_focused":true,"window_title":null,"window_handle":null,"window_rect":null})");
}

}  // namespace
}  // namespace vyr::monitor
