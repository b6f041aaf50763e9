// The overlay registry on the recording fake shell: creation defaults, the
// read commands, the window operations on a registered window, the voice
// overlay step and the close-all.
#include "overlay_window/overlay_registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/testing/fake_shell.hpp"
#include "support/diag_capture.hpp"

namespace vyr::overlay {
namespace {

using shell::testing::FakeShell;
using shell::testing::FakeWindow;
using shell::testing::FakeWindowState;
using Strings = std::vector<std::string>;

// Runs the registry's operations against a recording shell and a captured log. A test can
// therefore check four things for one call: its result, the stored settings, the requests sent to
// the window and the messages written.
class Registry : public ::testing::Test {
 protected:
  // Runs an operation on the task pool, as a command does, then carries out
  // the window requests it posted.
  template <class T>
  T run(rt::Task<T> task) {
    // The inner coroutine owns the task and puts its result in an optional, which is then unpacked
    // for the caller.
    auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> { co_return co_await std::move(t); };
    std::optional<T> out = rt::block_on(runtime, wrapped(std::move(task)));
    shell.run_pending();
    return std::move(*out);
  }
  // Registers a window without creating a settings entry. Adding the same id again replaces the
  // window, which the voice overlay test relies on.
  std::shared_ptr<FakeWindow> add(const std::string& id, FakeWindowState st = {}) {
    auto w = shell.add_window(id, st);
    rt::block_on(runtime, register_overlay_window(reg, id, w));
    return w;
  }
  // Reads through the public command. The result is empty until a create call has recorded the
  // defaults, so tests use -> on it only after that.
  std::optional<OverlaySettings> settings(const std::string& id) { return run(get_overlay_settings(reg, id)); }

  FakeShell shell;
  rt::Runtime runtime{2};
  OverlayRegistry reg = create_overlay_maps();
  test_support::DiagCapture log;
};

TEST_F(Registry, CreationRecordsTheDefaultsOnceAndFailsWithTheDisabledText) {
  EXPECT_EQ(json::write_compact(run(get_all_overlay_info(reg))), "[]");
  EXPECT_EQ(settings("voice-overlay"), std::nullopt);
  EXPECT_EQ(run(get_overlay_info(reg, "voice-overlay")), std::nullopt);

  // The second round finds the entry already there and must fail with the same text. The settings
  // are recorded even though the call itself reports an error.
  for (int i = 0; i < 2; ++i) {
    auto st = run(create_voice_overlay(reg));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), kVoiceOverlayDisabled);
    EXPECT_TRUE(st.error().starts_with("Overlay window creation temporarily disabled during "));
    EXPECT_TRUE(st.error().ends_with("migration"));
  }
  // The whole text is compared, so key order and number format count too: a whole-numbered
  // position is written as 50.0 and not as 50.
  EXPECT_EQ(
      json::write_compact(*settings("voice-overlay")),
      R"({"position":{"x":50.0,"y":50.0},"is_visible":false,"is_click_through":true,"opacity":0.9,"z_index":9999})");
  // Settings without a window are still reported, with is_created false and a null title.
  EXPECT_EQ(json::write_compact(run(get_overlay_info(reg, "voice-overlay"))),
            R"({"id":"voice-overlay","settings":{"position":{"x":50.0,"y":50.0},"is_visible":false,)"
            R"("is_click_through":true,"opacity":0.9,"z_index":9999},"is_created":false,"window_title":null})");

  auto st = run(create_notification_overlay(reg));
  EXPECT_EQ(st.error(), kNotificationOverlayDisabled);
  EXPECT_TRUE(st.error().starts_with("Notification overlay creation temporarily disabled during "));
  EXPECT_EQ(
      json::write_compact(*settings("notification-overlay")),
      R"({"position":{"x":0.0,"y":0.0},"is_visible":true,"is_click_through":true,"opacity":1.0,"z_index":99999})");
  auto all = run(get_all_overlay_info(reg));
  ASSERT_EQ(all.size(), 2u);
  Strings ids{all[0].id, all[1].id};
  // The ids are sorted first, so the test does not depend on the order in which the registry lists
  // them.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Strings{"notification-overlay", "voice-overlay"}));
}

TEST_F(Registry, CreationWithARegisteredWindowSucceedsAndTouchesNothing) {
  add("voice-overlay");
  EXPECT_TRUE(run(create_voice_overlay(reg)).ok());
  // With a window present the call returns before it records any defaults, so there is still no
  // entry.
  EXPECT_EQ(settings("voice-overlay"), std::nullopt);
  EXPECT_EQ(log.messages(), (Strings{"Overlay 'voice-overlay' already exists, returning existing window"}));
}

TEST_F(Registry, InfoNamesTheRegisteredWindowAndItsTitle) {
  (void)run(create_voice_overlay(reg));
  FakeWindowState st;
  st.title = "Voice Overlay";
  auto w = add("voice-overlay", st);
  auto info = run(get_overlay_info(reg, "voice-overlay"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->is_created);
  EXPECT_EQ(info->window_title, "Voice Overlay");
  // A window that does not answer gives no title; the command still answers.
  w->fail_operation("title", "window not answering");
  info = run(get_overlay_info(reg, "voice-overlay"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->is_created);
  EXPECT_EQ(info->window_title, std::nullopt);
  // A window without a settings entry is not reported.
  add("notification-overlay");
  EXPECT_EQ(run(get_overlay_info(reg, "notification-overlay")), std::nullopt);
}

TEST_F(Registry, OperationsOnAnUnregisteredIdFailAndLeaveTheSettings) {
  (void)run(create_voice_overlay(reg));
  add("notification-overlay");
  const auto before = settings("voice-overlay");
  // Three ways to miss: an id with settings but no window, an empty id, and a registered id in the
  // wrong case.
  for (std::string id : {"voice-overlay", "", "Notification-Overlay"}) {
    SCOPED_TRACE(id);
    const std::string text = "Overlay '" + id + "' not found";
    EXPECT_EQ(run(toggle_overlay_visibility(reg, id)).error(), text);
    EXPECT_EQ(run(set_overlay_click_through(reg, id, false)).error(), text);
    EXPECT_EQ(run(update_overlay_position(reg, id, 1, 2)).error(), text);
    EXPECT_EQ(run(set_overlay_z_index(reg, id, 5)).error(), text);
    // The focus query has no error to return, so an unknown id simply counts as not focused.
    EXPECT_FALSE(run(is_overlay_window_focused(reg, id)));
  }
  EXPECT_EQ(settings("voice-overlay"), before);
  // Not even the registered notification window may receive a request from these calls.
  EXPECT_TRUE(shell.requests().empty());
}

TEST_F(Registry, ToggleFollowsTheWindowsOwnVisibilityAndFocus) {
  (void)run(create_voice_overlay(reg));
  FakeWindowState hidden;
  hidden.visible = false;
  auto w = add("voice-overlay", hidden);

  // The result is the new visibility. The window starts hidden, so the first toggle shows it and
  // the second hides it again.
  EXPECT_EQ(*run(toggle_overlay_visibility(reg, "voice-overlay")), true);
  EXPECT_TRUE(w->snapshot().visible);
  EXPECT_TRUE(settings("voice-overlay")->is_visible);
  EXPECT_EQ(*run(toggle_overlay_visibility(reg, "voice-overlay")), false);
  EXPECT_FALSE(w->snapshot().visible);
  EXPECT_FALSE(settings("voice-overlay")->is_visible);

  // Visible and focused: kept as it is.
  rt::block_on(runtime, [](std::shared_ptr<FakeWindow> w) -> rt::Task<void> {
    (void)w->show();
    (void)w->set_focus();
    // Makes the lambda a coroutine, so that show and set_focus are called from the runtime as a
    // command would call them.
    co_return;
  }(w));
  shell.run_pending();
  // Drops the show and focus requests just carried out, so the check for an empty list below
  // covers the toggle alone.
  shell.clear_requests();
  EXPECT_EQ(*run(toggle_overlay_visibility(reg, "voice-overlay")), true);
  EXPECT_TRUE(shell.requests().empty());
  // The window was shown directly, past the registry, so the entry still holds false from the last
  // toggle. Keeping a focused overlay visible does not write to the settings either.
  EXPECT_FALSE(settings("voice-overlay")->is_visible);
  EXPECT_EQ(log.messages().back(), "Overlay 'voice-overlay' kept visible (overlay is focused)");

  // A focus query that fails counts as not focused: hidden.
  w->fail_operation("is_focused", "no answer");
  EXPECT_EQ(*run(toggle_overlay_visibility(reg, "voice-overlay")), false);
  EXPECT_EQ(shell.requests(), (Strings{"voice-overlay:hide"}));

  // Unlike the focus query, a failed visibility query stops the toggle with an error, since there
  // is no state to flip.
  w->fail_operation("is_visible", "gone quiet");
  EXPECT_EQ(run(toggle_overlay_visibility(reg, "voice-overlay")).error(),
            "Failed to get window visibility: gone quiet");
}

TEST_F(Registry, WindowRequestsReachTheWindowAndAreRecorded) {
  (void)run(create_voice_overlay(reg));
  auto w = add("voice-overlay");

  ASSERT_TRUE(run(set_overlay_click_through(reg, "voice-overlay", false)).ok());
  EXPECT_FALSE(settings("voice-overlay")->is_click_through);
  // The settings keep the exact doubles, while the window gets whole pixels cut toward zero: 100.9
  // becomes 100 and -10.7 becomes -10.
  ASSERT_TRUE(run(update_overlay_position(reg, "voice-overlay", 100.9, -10.7)).ok());
  EXPECT_EQ(settings("voice-overlay")->position, (OverlayPosition{100.9, -10.7}));
  // 1e12 does not fit a 32-bit pixel, so the request carries the largest value, 2147483647, and
  // the entry keeps 1e12.
  ASSERT_TRUE(run(update_overlay_position(reg, "voice-overlay", 1e12, 20.5)).ok());
  EXPECT_EQ(settings("voice-overlay")->position, (OverlayPosition{1e12, 20.5}));
  // The number itself is only stored. What the window receives is always-on-top, and that holds
  // for 0 as well.
  ASSERT_TRUE(run(set_overlay_z_index(reg, "voice-overlay", 0)).ok());
  EXPECT_EQ(settings("voice-overlay")->z_index, 0u);

  EXPECT_EQ(shell.requests(),
            (Strings{"voice-overlay:set_ignore_cursor_events(false)", "voice-overlay:set_position(100,-10)",
                     "voice-overlay:set_position(2147483647,20)", "voice-overlay:set_always_on_top(true)"}));
  EXPECT_TRUE(w->snapshot().always_on_top);
  EXPECT_EQ(log.messages(), (Strings{"Overlay 'voice-overlay' click-through set to: false",
                                     "Overlay 'voice-overlay' position updated to: (100.9, -10.7)",
                                     "Overlay 'voice-overlay' position updated to: (1000000000000, 20.5)",
                                     "Overlay 'voice-overlay' z-index set to: 0"}));
}

// The operations need a registered window and not a settings entry: the requests go out, and no
// entry is made up along the way.
TEST_F(Registry, AWindowWithoutSettingsIsChangedAndGetsNoEntry) {
  add("notification-overlay");
  EXPECT_TRUE(run(set_overlay_click_through(reg, "notification-overlay", true)).ok());
  EXPECT_TRUE(run(update_overlay_position(reg, "notification-overlay", 3, 4)).ok());
  EXPECT_EQ(settings("notification-overlay"), std::nullopt);
  EXPECT_EQ(shell.requests(),
            (Strings{"notification-overlay:set_ignore_cursor_events(true)", "notification-overlay:set_position(3,4)"}));
}

TEST_F(Registry, FailedRequestsKeepTheSettings) {
  (void)run(create_voice_overlay(reg));
  add("voice-overlay");
  const auto before = settings("voice-overlay");
  // From here on a request fails when it is posted, so each operation must return its own prefix
  // followed by the shell's message.
  shell.set_accepting(false);  // the event loop has ended
  const std::string cause(shell::kSendFailed);
  EXPECT_EQ(run(set_overlay_click_through(reg, "voice-overlay", false)).error(),
            "Failed to set click-through: " + cause);
  EXPECT_EQ(run(update_overlay_position(reg, "voice-overlay", 1, 1)).error(), "Failed to set position: " + cause);
  EXPECT_EQ(run(set_overlay_z_index(reg, "voice-overlay", 1)).error(), "Failed to set z-index: " + cause);
  // The window added above is visible and not focused, so the toggle tries to hide it and reports
  // the hide text.
  EXPECT_EQ(run(toggle_overlay_visibility(reg, "voice-overlay")).error(), "Failed to hide overlay: " + cause);
  // Settings may change only after the window request was accepted. Storing them earlier would
  // leave the entry at odds with the window.
  EXPECT_EQ(settings("voice-overlay"), before);
}

TEST_F(Registry, VoiceOverlayFollowsTheGameOrItsOwnFocus) {
  (void)run(create_voice_overlay(reg));
  // No window registered: nothing to do, nothing logged.
  EXPECT_TRUE(run(sync_voice_overlay_visibility(reg, true)).ok());
  EXPECT_TRUE(log.messages().empty());

  FakeWindowState hidden;
  hidden.visible = false;
  auto w = add("voice-overlay", hidden);
  struct Step {
    bool game_focused;
    bool overlay_focused;
    bool visible_after;
    std::vector<std::string> requests;
    std::vector<std::string> log;
  };
  // Rows two and four repeat the input of the row before. The window already has the wanted state,
  // so neither a request nor a log line may follow; a caller can sync as often as it likes.
  const Step steps[] = {
      {true, false, true, {"voice-overlay:show"}, {"[OverlayPure] Shown: game_focused=true, overlay_focused=false"}},
      {true, false, true, {}, {}},
      {false,
       false,
       false,
       {"voice-overlay:hide"},
       {"[OverlayPure] Hidden: game_focused=false, overlay_focused=false"}},
      {false, false, false, {}, {}},
  };
  for (const auto& s : steps) {
    // Requests and messages are cleared for every step, so each row lists just what its own call
    // caused.
    shell.clear_requests();
    log.clear();
    ASSERT_TRUE(run(sync_voice_overlay_visibility(reg, s.game_focused)).ok());
    EXPECT_EQ(w->snapshot().visible, s.visible_after);
    EXPECT_EQ(settings("voice-overlay")->is_visible, s.visible_after);
    EXPECT_EQ(shell.requests(), s.requests);
    EXPECT_EQ(log.messages(), s.log);
  }
  // Shown with the overlay itself focused while the game is not.
  FakeWindowState focused;
  focused.visible = true;
  focused.focused = true;
  // Replaces the hidden window under the same id with one that is visible and focused. Without its
  // own focus the sync below would hide it, as row three did.
  w = add("voice-overlay", focused);
  shell.clear_requests();
  ASSERT_TRUE(run(sync_voice_overlay_visibility(reg, false)).ok());
  EXPECT_TRUE(shell.requests().empty());
  w->fail_operation("is_visible", "lost");
  EXPECT_EQ(run(sync_voice_overlay_visibility(reg, false)).error(), "Failed to get window visibility: lost");
}

TEST_F(Registry, CloseAllEmptiesTheWindowMapAndKeepsTheSettings) {
  (void)run(create_voice_overlay(reg));
  auto a = add("voice-overlay");
  auto b = add("notification-overlay");
  // One window refuses to close, to show that the failure is collected and the other window is
  // closed all the same.
  b->fail_operation("close", "refused");
  auto failures = run(close_all_overlay_windows(reg));
  EXPECT_EQ(failures, (std::vector<CloseFailure>{{"notification-overlay", "refused"}}));
  EXPECT_TRUE(a->destroyed());
  EXPECT_EQ(run(find_overlay_window(reg, "voice-overlay")), nullptr);
  // The window that refused is dropped from the map too, so no later operation can reach it.
  EXPECT_EQ(run(find_overlay_window(reg, "notification-overlay")), nullptr);
  EXPECT_TRUE(settings("voice-overlay").has_value());
  auto msgs = log.messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Failed to close overlay 'notification-overlay': refused"), msgs.end());
  // The closing message is logged last even when a window failed to close.
  EXPECT_EQ(msgs.back(), "All overlays closed");
  EXPECT_EQ(run(toggle_overlay_visibility(reg, "voice-overlay")).error(), "Overlay 'voice-overlay' not found");
}

// Pairs the two conversions of a position: to_pixel for the window request and log_number for the
// message text.
TEST(OverlayNumbers, PixelsAndLogTexts) {
  struct Case {
    double v;
    std::int32_t pixel;
    const char* text;
  };
  // Fractions are cut and not rounded, values beyond 32 bits stop at the nearest limit, and NaN
  // becomes pixel 0. The text never uses an exponent, so 1e-7 is written as 0.0000001, and a whole
  // number has no decimal point. The lower limit is written as a subtraction because the literal
  // 2147483648 does not fit an int.
  const Case cases[] = {
      {100.9, 100, "100.9"},
      {-10.7, -10, "-10.7"},
      {100.0, 100, "100"},
      {20.5, 20, "20.5"},
      {1e12, 2147483647, "1000000000000"},
      {-1e12, -2147483647 - 1, "-1000000000000"},
      {0.0, 0, "0"},
      {std::nan(""), 0, "NaN"},
      {1e-7, 0, "0.0000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_pixel(c.v), c.pixel);
    EXPECT_EQ(log_number(c.v), c.text);
  }
}

}  // namespace
}  // namespace vyr::overlay
