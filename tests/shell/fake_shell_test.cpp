/*
 * Drives a FakeShell the way an app would and checks what it records: window requests as
 * "label:verb" strings, dialogs shown, and the outcome of invoked commands. Requests made on
 * another thread wait in a queue until run_pending() runs them on the test's thread, while window
 * requests made on the test's own thread take effect at once. Hooks reach the shell through
 * install(), so a test fills its Builder first. The last test covers StateRegistry, which holds
 * one current value per type.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/testing/fake_shell.hpp"

using namespace vyr::shell;
using namespace vyr::shell::testing;

TEST(FakeShell, RequestsOffTheGuiThreadWaitForThePumpAndKeepTheirOrder) {
  FakeShell sh;
  FakeWindowState hidden;
  hidden.visible = false;
  sh.add_window("main", hidden);
  std::thread t([&] {
    auto w = sh.get_window("main");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->show().ok());
    EXPECT_TRUE(w->set_focus().ok());
  });
  // Joining before the check means that an empty list shows queued work, not a worker that was
  // late.
  t.join();
  EXPECT_TRUE(sh.requests().empty());
  // The count is 2 for show and set_focus; looking the window up on the worker is not queued.
  EXPECT_EQ(sh.run_pending(), 2u);
  EXPECT_EQ(sh.requests(), (std::vector<std::string>{"main:show", "main:set_focus"}));
  EXPECT_TRUE(*sh.get_window("main")->is_visible());
}

TEST(FakeShell, ClosedLoopRefusesWithTheShellText) {
  FakeShell sh;
  sh.add_window("main");
  sh.set_accepting(false);
  // Starts with a text the shell does not use, so the comparison below fails if the thread never
  // assigned a result.
  Status st = Err("unset");
  std::thread([&] { st = sh.get_window("main")->show(); }).join();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "runtime error: failed to send message to the webview");
  EXPECT_EQ(sh.emit("x", "null").error(), kSendFailed);
}

TEST(FakeShell, CloseRequestGoesThroughTheHookWhichMayCancelIt) {
  FakeShell sh;
  sh.add_window("main");
  sh.add_window("splashscreen");
  Builder b;
  // Runs inside close(), before the window goes. Main is hidden and its close cancelled, so it
  // stays findable but invisible; splashscreen takes no branch and is removed.
  b.on_window_event = [](Shell&, const WindowEvent& ev) {
    if (ev.kind == WindowEvent::Kind::CloseRequested && ev.window->label() == "main") {
      (void)ev.window->hide();
      ev.close->prevent_close();
    }
  };
  sh.install(b);
  EXPECT_TRUE(sh.get_window("main")->close().ok());
  EXPECT_TRUE(sh.get_window("splashscreen")->close().ok());
  ASSERT_TRUE(sh.get_window("main"));
  EXPECT_FALSE(*sh.get_window("main")->is_visible());
  EXPECT_FALSE(sh.get_window("splashscreen"));
  // The close is recorded before the hook runs, which is why main:hide comes second.
  EXPECT_EQ(sh.requests(), (std::vector<std::string>{"main:close", "main:hide", "splashscreen:close"}));
}

TEST(FakeShell, UnknownCommandIsRejectedByTheShell) {
  FakeShell sh;
  Builder b;
  // Returning false means no command matched, and the shell then rejects the call itself, once.
  b.invoke = [](Shell&, Invocation&) { return false; };
  sh.install(b);
  auto o = sh.call("Launch_game");
  EXPECT_TRUE(o.settled);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, "Command Launch_game not found");
  EXPECT_EQ(o.settle_count, 1);
}

TEST(FakeShell, DialogAnswersAreScriptedAndDroppedWhenTheLoopIsGone) {
  FakeShell sh;
  sh.script_dialog_answer("/games/vyr");
  std::optional<std::string> got;
  bool called = false;
  DialogRequest pick;
  pick.title = "Pick";
  sh.pick_folder(pick, [&](std::optional<std::string> p) {
    called = true;
    got = p;
  });
  sh.run_pending();
  EXPECT_TRUE(called);
  EXPECT_EQ(got, "/games/vyr");
  ASSERT_EQ(sh.dialogs().size(), 1u);
  EXPECT_EQ(sh.dialogs()[0].request.title, "Pick");

  sh.set_accepting(false);
  // Reset because the first dialog set it; a dropped dialog must not call back at all, not even
  // with an empty answer.
  called = false;
  DialogRequest save;
  save.title = "Save";
  sh.save_file(save, [&](std::optional<std::string>) { called = true; });
  sh.run_pending();
  EXPECT_FALSE(called);
}

// Calls look managed values up without taking a share; a value replaced
// while a call may still hold it must therefore stay alive, and the lookup
// must see the replacement at once.
TEST(StateRegistry, AReplacedValueStaysValidAndTheNewOneIsFoundAtOnce) {
  struct Counter {
    int n = 0;
  };
  struct Other {};
  StateRegistry reg;
  EXPECT_EQ(reg.find<Counter>(), nullptr);
  EXPECT_EQ(reg.get<Counter>(), nullptr);

  auto first = std::make_shared<Counter>();
  // Watches without owning, so once first is reset below only the registry can keep the old
  // Counter alive.
  std::weak_ptr<Counter> first_alive = first;
  reg.manage<Counter>(first);
  reg.manage<Other>(std::make_shared<Other>());
  Counter* held = reg.find<Counter>();
  ASSERT_EQ(held, first.get());
  first.reset();

  auto second = std::make_shared<Counter>();
  second->n = 2;
  reg.manage<Counter>(second);
  EXPECT_EQ(reg.find<Counter>(), second.get());
  EXPECT_EQ(reg.get<Counter>(), second);
  EXPECT_NE(reg.find<Other>(), nullptr);  // other types carried over
  EXPECT_FALSE(first_alive.expired());
  held->n = 1;  // still a live object
  EXPECT_EQ(second->n, 2);
}
