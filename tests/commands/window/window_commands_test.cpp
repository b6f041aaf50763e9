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
Run run_task(FakeShell& shell, std::function<Status(shell::Shell&)> cmd) {
    Status st;
    testing::internal::CaptureStdout();
    std::thread t([&] { st = cmd(shell); });
    t.join();
    std::string out = testing::internal::GetCapturedStdout();
    shell.run_pending();
    return {st, out};
}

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
    const std::function<Status(shell::Shell&)> cmds[] = {focus_main_window, show_window_from_tray,
                                                          hide_window_to_tray};
    for (const auto& cmd : cmds) {
        FakeShell shell;
        shell.add_window("splashscreen");
        auto r = run_task(shell, cmd);
        ASSERT_FALSE(r.status.ok());
        EXPECT_EQ(r.status.error(), "Main window not found");
        EXPECT_NE(r.log.find("[Window] Main window not found\n"), std::string::npos);
        EXPECT_TRUE(shell.requests().empty());  // the splash window is never touched
    }
    FakeShell shell;
    Status got = shell::Err("unset");
    testing::internal::CaptureStdout();
    bring_window_to_front(shell, [](auto, auto) { FAIL() << "no wait without a window"; },
                          [&](Status st) { got = st; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Window] Attempting to bring main window to front\n[Window] Main window not found\n");
    EXPECT_EQ(got.error(), "Main window not found");
}

TEST(WindowCommands, FailedStepEndsTheCommandWithItsText) {
    struct Case {
        std::string failing_op;
        std::function<Status(shell::Shell&)> cmd;
        std::string error;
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

TEST(WindowCommands, LoopThatNoLongerAcceptsRequestsGivesTheShellsText) {
    FakeShell shell;
    shell.add_window("main");
    shell.set_accepting(false);
    auto r = run_task(shell, focus_main_window);
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error(), "Failed to show window: runtime error: failed to send message to the webview");
}

// A timer stand-in: keeps the continuation until the test fires it.
struct ManualTimer {
    std::chrono::milliseconds delay{0};
    std::function<void()> pending;
    After after() {
        return [this](std::chrono::milliseconds d, std::function<void()> then) {
            delay = d;
            pending = std::move(then);
        };
    }
};

TEST(WindowCommands, BringToFrontIsOnTopForTheWaitThenNot) {
    FakeShell shell;
    auto main = shell.add_window("main", hidden_minimized());
    ManualTimer timer;
    std::optional<Status> got;
    testing::internal::CaptureStdout();
    std::thread t([&] { bring_window_to_front(shell, timer.after(), [&](Status st) { got = st; }); });
    t.join();
    shell.run_pending();
    EXPECT_FALSE(got);
    EXPECT_EQ(timer.delay, std::chrono::milliseconds(100));
    EXPECT_TRUE(main->snapshot().always_on_top);
    EXPECT_EQ(shell.requests(), (Strings{"main:show", "main:unminimize", "main:set_always_on_top(true)",
                                         "main:set_focus"}));
    std::thread fire([&] { timer.pending(); });
    fire.join();
    shell.run_pending();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Window] Attempting to bring main window to front\n"
              "[Window] Successfully brought main window to front\n");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok());
    EXPECT_FALSE(main->snapshot().always_on_top);
    EXPECT_EQ(shell.requests().back(), "main:set_always_on_top(false)");
}

TEST(WindowCommands, BringToFrontSteps) {
    struct Case {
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
        auto main = shell.add_window("main");
        main->fail_operation(c.failing_op, "boom");
        ManualTimer timer;
        std::optional<Status> got;
        testing::internal::CaptureStdout();
        bring_window_to_front(shell, timer.after(), [&](Status st) { got = st; });
        EXPECT_EQ(static_cast<bool>(timer.pending), c.waits);
        if (timer.pending) timer.pending();
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(got);
        if (c.error.empty()) {
            EXPECT_TRUE(got->ok());
        } else {
            ASSERT_FALSE(got->ok());
            EXPECT_EQ(got->error(), c.error);
            EXPECT_NE(log.find("[Window] " + c.error + "\n"), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace vyr::commands::window
