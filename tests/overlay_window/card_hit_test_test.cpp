// The voice card's hit test: the geometry rule, and the passes that let a
// click-through overlay take the mouse only while the cursor is over its
// card, on the recording fake shell and a scripted desktop.
#include "overlay_window/card_hit_test.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "overlay_window/overlay_registry.hpp"
#include "shell/testing/fake_shell.hpp"

namespace vyr::overlay {
namespace {

using platform::ScreenPoint;
using shell::testing::FakeShell;
using shell::testing::FakeWindow;

// The cursor and the origin are screen positions, while the card is given relative to its window's
// origin.
struct OverCase {
  const char* name;
  ScreenPoint cursor;
  ScreenPoint origin;
  CardRect card;
  bool over;
};

// The card is half open: left and top edges belong to it, right and bottom edges do not. With x =
// 20 and width 300 the right edge is 320, so 319 is inside and 320 is outside.
TEST(CardHitTest, CursorOverCard) {
  const CardRect card{20, 20, 300, 240};
  const OverCase cases[] = {
      {"inside", {150, 150}, {0, 0}, card, true},
      {"top-left corner is inside", {20, 20}, {0, 0}, card, true},
      {"right edge is outside", {320, 100}, {0, 0}, card, false},
      {"bottom edge is outside", {100, 260}, {0, 0}, card, false},
      {"last pixel is inside", {319, 259}, {0, 0}, card, true},
      {"left of it", {19, 100}, {0, 0}, card, false},
      {"the window's origin moves the card", {1020, 520}, {1000, 500}, card, true},
      {"a point that is inside only without the origin", {150, 150}, {1000, 500}, card, false},
      {"a window left of the screen", {-700, 30}, {-900, 0}, card, true},
      {"an empty card takes nothing", {0, 0}, {0, 0}, CardRect{0, 0, 0, 10}, false},
      {"a negative size takes nothing", {5, 5}, {0, 0}, CardRect{10, 10, -20, -20}, false},
      {"no wrap far out",
       {std::numeric_limits<std::int32_t>::min(), 0},
       {std::numeric_limits<std::int32_t>::max(), 0},
       CardRect{std::numeric_limits<std::int32_t>::max(), 0, 10, 10},
       false},
  };
  // Three rows worked out: an origin of (1000, 500) puts the card's corner at (1020, 520), exactly
  // the cursor. An origin x of -900 puts the card at -880 to -580, which holds -700. In the last
  // row the card's left edge lies at 4294967294, more than 32 bits can hold, and the answer must
  // still be false.
  for (const auto& c : cases) EXPECT_EQ(cursor_over_card(c.cursor, c.origin, c.card), c.over) << c.name;
}

// A flag of true means that the window ignores the mouse. A window that is not click-through gets
// false whatever the other inputs are; otherwise a missing card, cursor or origin gives true, so
// doubt never blocks what lies below the overlay.
TEST(CardHitTest, WantedIgnoreFlag) {
  const CardRect card{0, 0, 100, 100};
  const ScreenPoint in{50, 50}, out{500, 500}, origin{0, 0};
  struct Case {
    const char* name;
    bool click_through;
    std::optional<CardRect> card;
    std::optional<ScreenPoint> cursor, origin;
    bool ignore;
  } cases[] = {
      {"not click-through takes input everywhere", false, card, out, origin, false},
      {"click-through without a card lets everything through", true, std::nullopt, in, origin, true},
      {"over the card takes input", true, card, in, origin, false},
      {"off the card lets it through", true, card, out, origin, true},
      {"an unknown cursor lets it through", true, card, std::nullopt, origin, true},
      {"an unknown window lets it through", true, card, in, std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wanted_ignore_flag(c.click_through, c.card, c.cursor, c.origin), c.ignore) << c.name;
}

// Runs the real registry and hit tester against two fakes: the desktop supplies the cursor and
// window positions, and the shell queues window requests until run_pending carries them out. Tests
// move the cursor, make a pass and read the flag from the fake window.
class HitTestPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    reg.hit_test = std::make_shared<CardHitTester>(desk);
    // The shared handle ties this desktop entry to the shell window below, which is how a pass
    // finds the window's origin at (1000, 500).
    desk->put(kHandle, 1, "Voice Overlay", platform::ScreenRect{1000, 500, 1320, 880});
    window = shell.add_window("voice-overlay", {.native_handle = kHandle});
    rt::block_on(runtime, register_overlay_window(reg, "voice-overlay", window));
  }
  template <class T>
  T run(rt::Task<T> task) {
    // The task is passed as a parameter so that it lives in the coroutine's frame until it has
    // been awaited.
    auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> { co_return co_await std::move(t); };
    std::optional<T> out = rt::block_on(runtime, wrapped(std::move(task)));
    // Requests are only queued while the task runs. Without this step the window's snapshot would
    // still show the old state.
    shell.run_pending();
    return std::move(*out);
  }
  // Makes one pass by hand, so the tests need no timer and no running loop.
  void pass() {
    rt::block_on(runtime, card_hit_test_pass(reg));
    shell.run_pending();
  }
  bool ignoring() const { return window->snapshot().ignore_cursor; }
  // Matches the operation name without its argument, so requests for true and for false both
  // count.
  std::size_t flag_requests() const {
    std::size_t n = 0;
    for (const auto& r : shell.requests())
      if (r.find("set_ignore_cursor_events") != std::string::npos) ++n;
    return n;
  }

  static constexpr std::uint64_t kHandle = 0x2a00003;
  FakeShell shell;
  rt::Runtime runtime{2};
  OverlayRegistry reg = create_overlay_maps();
  std::shared_ptr<platform::FakeWindowQueries> desk = std::make_shared<platform::FakeWindowQueries>();
  std::shared_ptr<FakeWindow> window;
};

TEST_F(HitTestPasses, TheWindowTakesTheMouseOnlyOverTheCard) {
  ASSERT_TRUE(run(set_overlay_click_through(reg, "voice-overlay", true)).ok());
  auto started = run(set_overlay_card_rect(reg, "voice-overlay", CardRect{20, 20, 300, 240}));
  ASSERT_TRUE(started.ok());
  // The value tells the caller whether it has to start the loop. The second, identical call gives
  // false because the start was already handed out.
  EXPECT_TRUE(*started) << "the first card starts the loop";
  EXPECT_FALSE(*run(set_overlay_card_rect(reg, "voice-overlay", CardRect{20, 20, 300, 240}))) << "it runs already";

  // On the screen the card spans x 1020 to 1320 and y 520 to 760.
  desk->set_cursor(ScreenPoint{1100, 600});  // over the card (window at 1000, 500)
  pass();
  EXPECT_FALSE(ignoring());
  const auto requests = flag_requests();
  pass();
  EXPECT_EQ(flag_requests(), requests) << "an unchanged answer sends nothing";

  // The card ends at x = 1000 + 20 + 300 = 1320, so the cursor is ten pixels past it.
  desk->set_cursor(ScreenPoint{1330, 600});  // right of the card, inside the window
  pass();
  EXPECT_TRUE(ignoring());
  desk->set_cursor(std::nullopt);
  pass();
  EXPECT_TRUE(ignoring());
}

TEST_F(HitTestPasses, ADragTurnsTheHitTestOffUntilClickThroughReturns) {
  ASSERT_TRUE(run(set_overlay_click_through(reg, "voice-overlay", true)).ok());
  ASSERT_TRUE(run(set_overlay_card_rect(reg, "voice-overlay", CardRect{0, 0, 100, 100})).ok());
  // The cursor is far from the card, so a pass that still treated the window as click-through
  // would set the flag and fail the check below.
  desk->set_cursor(ScreenPoint{5000, 5000});
  ASSERT_TRUE(run(set_overlay_click_through(reg, "voice-overlay", false)).ok());  // the page's drag begins
  pass();
  EXPECT_FALSE(ignoring()) << "a pass leaves a window that is not click-through alone";
  ASSERT_TRUE(run(set_overlay_click_through(reg, "voice-overlay", true)).ok());
  // The card survived the drag: it covers (1000, 500) to (1100, 600), and the next pass opens the
  // window again without a new card being set.
  desk->set_cursor(ScreenPoint{1050, 550});
  pass();
  EXPECT_FALSE(ignoring());
}

TEST_F(HitTestPasses, ClearingTheCardWhileOverItMakesTheWindowClickThroughAgain) {
  ASSERT_TRUE(run(set_overlay_click_through(reg, "voice-overlay", true)).ok());
  ASSERT_TRUE(run(set_overlay_card_rect(reg, "voice-overlay", CardRect{0, 0, 100, 100})).ok());
  desk->set_cursor(ScreenPoint{1010, 510});
  pass();
  ASSERT_FALSE(ignoring());
  // An empty rectangle clears the card. The flag is restored by this call itself, with no pass in
  // between; otherwise the window would go on taking the mouse with no card to justify it.
  EXPECT_FALSE(*run(set_overlay_card_rect(reg, "voice-overlay", CardRect{})));
  EXPECT_TRUE(ignoring());
  EXPECT_TRUE(reg.hit_test->finish()) << "no card: the loop ends";
}

TEST_F(HitTestPasses, WindowsItCannotPlaceStayClickThrough) {
  auto unplaced = shell.add_window("notification-overlay", {});  // no native handle
  rt::block_on(runtime, register_overlay_window(reg, "notification-overlay", unplaced));
  ASSERT_TRUE(run(set_overlay_click_through(reg, "notification-overlay", true)).ok());
  ASSERT_TRUE(run(set_overlay_card_rect(reg, "notification-overlay", CardRect{0, 0, 100, 100})).ok());
  // This point would lie inside the card if a missing origin were read as (0, 0), so the check
  // catches that mistake.
  desk->set_cursor(ScreenPoint{10, 10});
  pass();
  EXPECT_TRUE(unplaced->snapshot().ignore_cursor);
}

TEST_F(HitTestPasses, UnknownOverlaysAndRefusedRequests) {
  // Overlay ids are compared with case, so this spelling names no window.
  auto st = run(set_overlay_card_rect(reg, "Voice-Overlay", CardRect{0, 0, 10, 10}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Overlay 'Voice-Overlay' not found");

  ASSERT_TRUE(run(set_overlay_click_through(reg, "voice-overlay", true)).ok());
  ASSERT_TRUE(run(set_overlay_card_rect(reg, "voice-overlay", CardRect{0, 0, 100, 100})).ok());
  desk->set_cursor(ScreenPoint{1010, 510});
  window->fail_operation("set_ignore_cursor_events(false)", "runtime error: failed to send message to the webview");
  pass();
  EXPECT_TRUE(ignoring()) << "a refused request changes nothing";
  window->fail_operation("set_ignore_cursor_events(false)", "");
  // The cursor has not moved. The request is sent again only because the refused one was not
  // remembered as done.
  pass();
  EXPECT_FALSE(ignoring()) << "and is tried again on the next pass";
}

TEST_F(HitTestPasses, CloseAllForgetsTheCards) {
  ASSERT_TRUE(run(set_overlay_card_rect(reg, "voice-overlay", CardRect{0, 0, 100, 100})).ok());
  // With a card still set, finish answers false and the loop would have to go on.
  EXPECT_FALSE(reg.hit_test->finish());
  run(close_all_overlay_windows(reg));
  EXPECT_TRUE(reg.hit_test->finish());
}

TEST_F(HitTestPasses, TheLoopEndsWhenNoCardIsLeft) {
  ASSERT_TRUE(run(set_overlay_click_through(reg, "voice-overlay", true)).ok());
  ASSERT_TRUE(*run(set_overlay_card_rect(reg, "voice-overlay", CardRect{0, 0, 100, 100})));
  desk->set_cursor(ScreenPoint{1010, 510});
  // The loop needs a thread of its own because block_on does not return until it ends. The test
  // thread meanwhile carries out the requests that the loop posts.
  auto loop = std::async(std::launch::async,
                         [&] { rt::block_on(runtime, card_hit_test_loop(reg, std::chrono::milliseconds(2))); });
  // Polls for about two seconds at most and stops as soon as the flag has changed.
  for (int i = 0; i < 1000 && ignoring(); ++i) {
    shell.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  shell.run_pending();
  EXPECT_FALSE(ignoring());
  // Removing the last card is the loop's signal to end; no separate stop call is made.
  ASSERT_TRUE(run(set_overlay_card_rect(reg, "voice-overlay", CardRect{})).ok());
  EXPECT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(reg.hit_test->start() == false) << "nothing to start without a card";
}

}  // namespace
}  // namespace vyr::overlay
