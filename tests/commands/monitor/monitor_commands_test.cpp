// The monitor commands as the page reaches them, through the setup step and
// the dispatcher, on a scripted process table.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

using namespace std::chrono_literals;

// Runs the monitor commands end to end: setup builds the monitor over a fake process table and
// fake window queries, and each command then goes through the shell and dispatcher as JSON text. A
// test scripts the two fakes, starts monitoring, waits for the event the monitor emits, and reads
// the state back through commands. The fakes are shared with the running monitor, so tear-down
// stops it before the members go.
class MonitorCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.set_app_data_dir(tmp.path());
    auto hooks = app::default_setup_hooks();
    hooks.load_settings_file = nullptr;
    hooks.create_process_monitor = [this] {
      monitor::MonitorPlatform p;
      auto t = std::make_unique<platform::FakeProcessTable>();
      // Ownership moves to the monitor below; this raw pointer stays behind so that a test can
      // still script the processes.
      table = t.get();
      p.process_table = std::move(t);
      p.windows = desktop;
      p.period = 10ms;
      return monitor::create_process_monitor(std::move(p));
    };
    ASSERT_TRUE(app::setup_app(shell, runtime, config, hooks).ok());
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
  }
  void TearDown() override { call("stop_process_monitoring"); }
  // Cuts the stamp together with its leading comma, so {"a":1,"last_update":"x"} becomes {"a":1}.
  // A state without a stamp fails the test instead of comparing equal unnoticed.
  static std::string without_scan_time(const std::string& state) {
    static const std::regex stamp(R"(,"last_update":"[^"]*")");
    EXPECT_TRUE(std::regex_search(state, stamp)) << state;
    return std::regex_replace(state, stamp, "");
  }
  // A failed call is recorded but does not end the test, and its error text is returned like a
  // result.
  std::string call(const std::string& cmd) {
    auto r = shell.call(cmd);
    EXPECT_TRUE(r.settled && r.ok) << cmd << ": " << r.text;
    return r.text;
  }

  test_support::TempDir tmp{"vyr-monitor-cmd"};
  shell::testing::FakeShell shell;
  shell::AppConfig config = *app::build_app_config([](const std::string&) { return std::nullopt; });
  shell::CommandTable table_ = app::build_command_table();
  rt::Runtime runtime{2};
  app::Dispatcher dispatcher{table_, runtime};
  platform::FakeProcessTable* table = nullptr;
  std::shared_ptr<platform::FakeWindowQueries> desktop = std::make_shared<platform::FakeWindowQueries>();
};

TEST_F(MonitorCommands, StartReportsTheGameAndStopKeepsWhatWasFound) {
  EXPECT_EQ(call("is_game_running"), "false");
  EXPECT_EQ(call("get_game_window_info"), "null");
  EXPECT_EQ(call("stop_process_monitoring"), "null");  // without a start
  table->set_processes({{1, "init"}, {100, "Brimvale-VyR.exe"}});
  // Process id 100 ties this window to the game process. The rectangle is given by its edges: 810
  // - 10 and 620 - 20 give the 800 by 600 expected below.
  desktop->put(7, 100, "Torvanis", platform::ScreenRect{10, 20, 810, 620});
  desktop->set_foreground(7);
  EXPECT_EQ(call("start_process_monitoring"), "null");
  // A repeated start also answers null, and the single event checked below shows it announces
  // nothing twice.
  EXPECT_EQ(call("start_process_monitoring"), "null");
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (shell.events().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  // Also catches a wait that ran out, before the first event is indexed.
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "game-state-changed");
  // Stopping comes before the reads, so they must be answered from the stored state.
  EXPECT_EQ(call("stop_process_monitoring"), "null");
  EXPECT_EQ(call("is_game_running"), "true");
  EXPECT_EQ(call("is_game_focused"), "true");
  EXPECT_EQ(call("get_game_window_info"),
            R"({"pid":100,"name":"Brimvale-VyR.exe","is_focused":true,"window_title":"Torvanis","window_handle":7,)"
            R"("window_rect":{"x":10,"y":20,"width":800,"height":600}})");
  // A pass after the event and before the stop may have stored the same
  // pair again with its own scan time: the state is the event's but for that.
  EXPECT_EQ(without_scan_time(call("get_game_state")), without_scan_time(shell.events()[0].payload));
}

}  // namespace
}  // namespace vyr
