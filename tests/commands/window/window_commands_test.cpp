/*
 * Checks the commands that show, hide and raise the main window, against a fake shell that records
 * window requests instead of driving a real desktop. Each command runs away from the test's thread
 * and only posts its requests; the helpers run_task and bring_to_front then carry them out with
 * run_pending. The tests therefore look at three things: the status the command returned, the
 * lines it logged, and the requests and window state left afterwards. Raising the window also
 * waits between two steps, so its sleep is passed in and can be replaced by one that returns at
 * once.
 */
#include "commands/window/window.hpp"

#include "shell/testing/fake_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vyr::commands::window {
namespace {

using shell::Status;
using shell::testing::FakeShell;
using shell::testing::FakeWindowState;
using Strings = std::vector<std::string>;

// Starts with both flags the wrong way round, so that show and unminimize each have a change to
// make that the snapshot can prove.
FakeWindowState hidden_minimized() {
  FakeWindowState st;
  st.visible = false;
  st.minimized = true;
  return st;
}

// Runs a command on a task thread, as the dispatcher does, capturing what it
// logs; the window requests it posts are then carried out on this thread.
struct Run {
  Status status;
  std::string log;
};
// The order matters: join comes first so that st is written and the log complete, and the capture
// ends before run_pending, so the log holds what the command printed and nothing from carrying out
// its requests.
Run run_task(FakeShell& shell, std::function<Status(shell::Shell&)> cmd) {
  Status st;
  testing::internal::CaptureStdout();
  std::thread t([&] { st = cmd(shell); });
  t.join();
  std::string out = testing::internal::GetCapturedStdout();
  shell.run_pending();
  return {st, out};
}

// Both commands must post the same three requests and differ only in their log. The whole list is
// compared, so a request to the splash window would fail the test as well.
TEST(WindowCommands, RestoreCommandsShowUnminimizeFocusInOrder) {
  struct Case {
    const char* name;
    std::function<Status(shell::Shell&)> cmd;
    std::string log;
  };
  const Case cases[] = {
      {"focus_main_window", focus_main_window,
       "[Window] Attempting to focus main window\n[Window] Successfully focused main window\n"},
      {"show_window_from_tray", show_window_from_tray,
       "[Window] Showing window from tray\n[Window] Successfully showed window from tray\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    auto main = shell.add_window("main", hidden_minimized());
    shell.add_window("splashscreen");
    auto r = run_task(shell, c.cmd);
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(shell.requests(), (Strings{"main:show", "main:unminimize", "main:set_focus"}));
    auto st = main->snapshot();
    EXPECT_TRUE(st.visible);
    EXPECT_FALSE(st.minimized);
    EXPECT_TRUE(st.focused);
  }
}

// Hiding must keep the window alive: the shell has to hand out the same object afterwards, not one
// created anew.
TEST(WindowCommands, HideThenFocusBringsTheSameWindowBack) {
  FakeShell shell;
  auto main = shell.add_window("main");
  auto r = run_task(shell, hide_window_to_tray);
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.log, "[Window] Hiding window to tray\n[Window] Successfully hid window to tray\n");
  EXPECT_FALSE(main->snapshot().visible);
  // Hiding a hidden window is no error.
  EXPECT_TRUE(run_task(shell, hide_window_to_tray).status.ok());
  EXPECT_TRUE(run_task(shell, focus_main_window).status.ok());
  EXPECT_EQ(shell.get_window("main"), main);
  EXPECT_TRUE(main->snapshot().visible);
}

TEST(WindowCommands, NoMainWindow) {
  const std::function<Status(shell::Shell&)> cmds[] = {focus_main_window, show_window_from_tray, hide_window_to_tray};
  for (const auto& cmd : cmds) {
    // A fresh shell for each command, so requests() holds only what this command posted.
    FakeShell shell;
    shell.add_window("splashscreen");
    auto r = run_task(shell, cmd);
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error(), "Main window not found");
    EXPECT_NE(r.log.find("[Window] Main window not found\n"), std::string::npos);
    EXPECT_TRUE(shell.requests().empty());  // the splash window is never touched
  }
  FakeShell shell;
  rt::Runtime runtime(2, 1);
  bool slept = false;
  testing::internal::CaptureStdout();
  // The sleep given here just sets a flag. It shows that the command gives up on the missing
  // window before it gets to its wait.
  Status got = rt::block_on(runtime, bring_window_to_front(shell, [&](std::chrono::milliseconds) -> rt::Task<void> {
                              slept = true;
                              co_return;
                            }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Window] Attempting to bring main window to front\n[Window] Main window not found\n");
  EXPECT_EQ(got.error(), "Main window not found");
  EXPECT_FALSE(slept);
}

// A failing step returns its error at once and the later steps are not posted. With unminimize
// failing, for example, only "main:show" is on record and set_focus is never asked for.
TEST(WindowCommands, FailedStepEndsTheCommandWithItsText) {
  struct Case {
    std::string failing_op;
    std::function<Status(shell::Shell&)> cmd;
    std::string error;
    // The requests posted before the failing one, which is not recorded itself.
    Strings carried_out;
  };
  const Case cases[] = {
      {"show", focus_main_window, "Failed to show window: boom", {}},
      {"unminimize", show_window_from_tray, "Failed to unminimize window: boom", {"main:show"}},
      {"set_focus", focus_main_window, "Failed to focus window: boom", {"main:show", "main:unminimize"}},
      {"hide", hide_window_to_tray, "Failed to hide window: boom", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_op);
    FakeShell shell;
    shell.add_window("main")->fail_operation(c.failing_op, "boom");
    auto r = run_task(shell, c.cmd);
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error(), c.error);
    EXPECT_NE(r.log.find("[Window] " + c.error + "\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Successfully"), std::string::npos);
    EXPECT_EQ(shell.requests(), c.carried_out);
  }
}

// The error is built from two parts: the command's own prefix for the step, here show because it
// comes first, and behind it the text the shell gave.
TEST(WindowCommands, LoopThatNoLongerAcceptsRequestsGivesTheShellsText) {
  FakeShell shell;
  shell.add_window("main");
  shell.set_accepting(false);
  auto r = run_task(shell, focus_main_window);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error(), "Failed to show window: runtime error: failed to send message to the webview");
}

// Runs bring_window_to_front on a task of the runtime, as the dispatcher
// does, with a sleep that records what it was asked to wait.
struct FrontRun {
  Status status;
  std::string log;
  // Stays empty when the command ends before it sleeps, which is how the tests tell the two apart.
  std::optional<std::chrono::milliseconds> waited;
};
// With real_sleep off the wait is only noted, so the table of failing steps runs without delays.
FrontRun bring_to_front(FakeShell& shell, bool real_sleep = false) {
  rt::Runtime runtime(2, 1);
  FrontRun r;
  // The lambda refers to r and real_sleep of this function. That holds because block_on returns
  // only after the command, and with it the sleep, has finished.
  Sleep sleep = [&](std::chrono::milliseconds d) -> rt::Task<void> {
    r.waited = d;
    if (real_sleep) co_await runtime_sleep(d);
  };
  testing::internal::CaptureStdout();
  r.status = rt::block_on(runtime, bring_window_to_front(shell, sleep));
  r.log = testing::internal::GetCapturedStdout();
  shell.run_pending();  // the GUI thread carries the posted requests out
  return r;
}

// The window is put on top and taken off again, so the end state alone would look the same had
// neither happened. The list of requests is what proves both, with set_focus in between.
TEST(WindowCommands, BringToFrontIsOnTopForTheWaitThenNot) {
  FakeShell shell;
  auto main = shell.add_window("main", hidden_minimized());
  auto r = bring_to_front(shell, /*real_sleep=*/true);
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(r.waited, std::chrono::milliseconds(100));
  EXPECT_EQ(r.log,
            "[Window] Attempting to bring main window to front\n"
            "[Window] Successfully brought main window to front\n");
  EXPECT_EQ(shell.requests(), (Strings{"main:show", "main:unminimize", "main:set_always_on_top(true)", "main:set_focus",
                                       "main:set_always_on_top(false)"}));
  auto st = main->snapshot();
  EXPECT_TRUE(st.visible);
  EXPECT_FALSE(st.minimized);
  EXPECT_TRUE(st.focused);
  EXPECT_FALSE(st.always_on_top);
}

// Each row lets one step fail. The wait lies between set_focus and the removal of always-on-top: a
// failing set_focus ends the command without a wait, while a failing removal is reported after it.
TEST(WindowCommands, BringToFrontSteps) {
  struct Case {
    // The argument is part of the name, which lets a row fail just one of the two
    // set_always_on_top calls.
    std::string failing_op;
    std::string error;  // "" = succeeds
    bool waits;
  };
  const Case cases[] = {
      {"show", "", true},  // show and unminimize outcomes are discarded
      {"unminimize", "", true},
      {"set_always_on_top(true)", "Failed to set always on top: boom", false},
      {"set_focus", "Failed to focus window: boom", false},
      {"set_always_on_top(false)", "Failed to remove always on top: boom", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_op);
    FakeShell shell;
    shell.add_window("main")->fail_operation(c.failing_op, "boom");
    auto r = bring_to_front(shell);
    // Checked for the succeeding rows too: a failed show or unminimize must not cut the wait
    // short.
    EXPECT_EQ(r.waited.has_value(), c.waits);
    if (c.error.empty()) {
      EXPECT_TRUE(r.status.ok());
    } else {
      ASSERT_FALSE(r.status.ok());
      EXPECT_EQ(r.status.error(), c.error);
      EXPECT_NE(r.log.find("[Window] " + c.error + "\n"), std::string::npos) << r.log;
    }
  }
}

}  // namespace
}  // namespace vyr::commands::window
