/*
 * Checks that folder and save pickers turn a shell's dialog answer into one Outcome: a path, a
 * cancel message or a dialog error. A scripted fake shell stands in for the desktop and records
 * each request. Answers arrive only when its queue is run, so a test scripts the answer, starts
 * the picker, pumps the queue and then reads the future.
 */
#include "utils/file_dialog/file_dialog.hpp"

#include "shell/testing/fake_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vyr::file_dialog {
namespace {

using shell::testing::FakeShell;

// Runs a picker on another thread, as a command task would, while this
// (GUI) thread pumps the fake's queue until the answer is in.
Outcome run_off_gui(FakeShell& shell, std::function<std::future<Outcome>()> start) {
  std::future<Outcome> pending;
  std::thread task([&] { pending = start(); });
  // The join makes pending safe to read here. It also means start must return without waiting for
  // the answer, since nobody pumps the queue until the join is over.
  task.join();
  while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    shell.run_pending();
    std::this_thread::yield();
  }
  return wait_dialog_result(pending);
}

TEST(FileDialog, FolderPickerOutcomes) {
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    bool ok;
    std::string text;
  };
  // The U+FFFD literals are split before "dir" because a hex escape takes every hex digit that
  // follows, and "d" is one.
  const Case cases[] = {
      {"chosen", "/home/player/Games/Torvanis", true, "/home/player/Games/Torvanis"},
      {"chosen with U+FFFD kept",
       "/home/p/\xEF\xBF\xBD"
       "dir",
       true,
       "/home/p/\xEF\xBF\xBD"
       "dir"},
      {"cancelled", std::nullopt, false, "No folder selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeShell shell;
    shell.script_dialog_answer(c.answer);
    auto out = run_off_gui(shell, [&] { return pick_folder(shell, "Select Torvanis Installation Folder"); });
    ASSERT_EQ(out.ok(), c.ok);
    // Only the side that matches c.ok may be read, so the ASSERT above has to stop the case on a
    // mismatch.
    EXPECT_EQ(c.ok ? out.value() : out.error(), c.text);
    // The player's cancel is told by its kind, which the page compares.
    if (!c.ok) {
      EXPECT_EQ(out.error_kind(), "cancelled");
    }
    auto d = shell.dialogs();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, "pick_folder");
    EXPECT_EQ(d[0].request.title, "Select Torvanis Installation Folder");
    // A folder request leaves the name unset and the filters empty; only the save picker below
    // fills them.
    EXPECT_FALSE(d[0].request.default_name);
    EXPECT_TRUE(d[0].request.filters.empty());
  }
}

TEST(FileDialog, SaveLocationCarriesNameAndFiltersInOrder) {
  FakeShell shell;
  shell.script_dialog_answer("/tmp/out/manifest.json");
  auto out = run_off_gui(shell, [&] {
    return pick_save_location(shell, "Save Manifest File", "manifest.json",
                              {{"JSON files", {"json"}}, {"All files", {"*"}}});
  });
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value(), "/tmp/out/manifest.json");
  auto d = shell.dialogs();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].kind, "save_file");
  EXPECT_EQ(d[0].request.title, "Save Manifest File");
  EXPECT_EQ(d[0].request.default_name, "manifest.json");
  ASSERT_EQ(d[0].request.filters.size(), 2u);
  EXPECT_EQ(d[0].request.filters[0].name, "JSON files");
  EXPECT_EQ(d[0].request.filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(d[0].request.filters[1].name, "All files");
  EXPECT_EQ(d[0].request.filters[1].extensions, std::vector<std::string>{"*"});
  // Picking a location only yields a path, so no file may appear there.
  EXPECT_FALSE(std::filesystem::exists("/tmp/out/manifest.json"));

  // The same shell is used again, so its record now holds the earlier request too; only the
  // outcome is checked here.
  shell.script_dialog_answer(std::nullopt);
  auto cancelled =
      run_off_gui(shell, [&] { return pick_save_location(shell, "Save Manifest File", "manifest.json", {}); });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "No file location selected");
}

TEST(FileDialog, RequestThatNeverReachesTheGuiThreadIsADialogError) {
  FakeShell shell;
  // With the shell refusing work, nothing is pumped: the future must be ready as soon as
  // pick_folder returns, or a caller would wait forever.
  shell.set_accepting(false);
  auto pending = pick_folder(shell, "Select Source Folder");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto out = wait_dialog_result(pending);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Dialog error");
  EXPECT_TRUE(shell.dialogs().empty());
}

TEST(FileDialog, AnswerComesOnceEvenIfTheShellCallsTwice) {
  // A shell that answers twice and keeps a copy of the callback: the first
  // answer wins, and dropping the copy later sends nothing more.
  struct TwiceShell : FakeShell {
    shell::DialogCallback kept;
    void pick_folder(shell::DialogRequest, shell::DialogCallback done) override {
      // The copy keeps the callback's state alive after this call returns, so its release can be
      // timed by the test.
      kept = done;
      done(std::string("/first"));
      done(std::nullopt);
    }
  } shell;
  int calls = 0;
  // Starting from an error makes the ok check below fail if the callback never runs.
  Outcome seen = shell::Err("unset");
  file_dialog::pick_folder(shell, "t", [&](Outcome o) {
    ++calls;
    seen = std::move(o);
  });
  // Dropped before the count is checked, so an extra answer sent on release would make calls 2.
  shell.kept = nullptr;
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen.value(), "/first");
}

TEST(FileDialog, TwoPickersOpenAtOnceEachGetTheirOwnAnswer) {
  FakeShell shell;
  // Answers are handed out in the order scripted: "/a" to the folder picker, the cancel to the
  // save picker.
  shell.script_dialog_answer("/a");
  shell.script_dialog_answer(std::nullopt);
  auto first = pick_folder(shell, "one");
  auto second = pick_save_location(shell, "two", "manifest.json", {});
  // Runs until a pass finds no work. This thread is the one that pumps, so both answers must be in
  // before the waits below.
  while (shell.run_pending() > 0) {
  }
  auto a = wait_dialog_result(first), b = wait_dialog_result(second);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value(), "/a");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "No file location selected");
}

}  // namespace
}  // namespace vyr::file_dialog
