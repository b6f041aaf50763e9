/*
 * Checks that a Responder passes one outcome to its callback, whether from resolve, reject or
 * resolve_string, or from its destructor if nothing settled it. Inner scopes destroy the responder
 * before the sink is examined, so a second settlement made by the destructor would show up in the
 * call count.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/shell.hpp"

using vyr::shell::Responder;

namespace {
// The callback captures this, so a Sink must outlive the responders it makes and must not move.
// Calls are counted, not flagged, so that a duplicate is visible.
struct Sink {
  int calls = 0;
  bool ok = false;
  std::string text;
  Responder make(std::string name = "cmd") {
    return Responder(std::move(name), [this](bool o, std::string t) {
      ++calls;
      ok = o;
      text = std::move(t);
    });
  }
};
}  // namespace

TEST(Responder, FirstSettlementWinsAndLaterOnesAreRefused) {
  Sink s;
  {
    auto r = s.make();
    EXPECT_TRUE(r.resolve("null"));
    EXPECT_FALSE(r.reject("late"));
    EXPECT_FALSE(r.resolve("1"));
    EXPECT_TRUE(r.settled());
  }
  EXPECT_EQ(s.calls, 1);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.text, "null");
}

TEST(Responder, DroppedUnsettledRejectsInsteadOfHanging) {
  Sink s;
  { auto r = s.make("launch_game"); }
  EXPECT_EQ(s.calls, 1);
  EXPECT_FALSE(s.ok);
  // The text carries the name given to the responder, so the caller can tell which command was
  // dropped.
  EXPECT_EQ(s.text, "command launch_game ended without a result");
}

TEST(Responder, MovedFromHandleDoesNotSettle) {
  Sink s;
  {
    auto a = s.make();
    Responder b = std::move(a);
    EXPECT_FALSE(a.resolve("1"));  // NOLINT(bugprone-use-after-move): moved-from is inert
    EXPECT_TRUE(b.reject("boom"));
  }
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(s.text, "boom");
}

TEST(Responder, RacingSettlersSettleOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> calls{0};
    Responder r("c", [&](bool, std::string) { ++calls; });
    std::vector<std::thread> ts;
    // Odd i resolves and even i rejects, so four of each compete. Either kind may win, which is
    // why only the count is checked.
    for (int i = 0; i < 8; ++i) ts.emplace_back([&r, i] { (void)(i % 2 ? r.resolve("1") : r.reject("e")); });
    // The threads hold r by reference, so they must end before the round destroys it.
    for (auto& t : ts) t.join();
    EXPECT_EQ(calls.load(), 1);
  }
}

// A string given as its own text goes to the sink that takes strings, once;
// a responder without one takes none (its caller then sends the JSON).
TEST(Responder, AStringGoesAsItsOwnTextOnlyWhereASinkTakesIt) {
  Sink s;
  std::vector<std::string> strings;
  {
    Responder r(
        "cmd", [&](bool, std::string) { ++s.calls; }, [&](std::string t) { strings.push_back(std::move(t)); });
    EXPECT_TRUE(r.takes_strings());
    EXPECT_TRUE(r.resolve_string("a \"text\"\n"));
    // Once settled, the responder no longer offers the string route, although it has a string
    // sink.
    EXPECT_FALSE(r.takes_strings());
    EXPECT_FALSE(r.resolve_string("late"));
    EXPECT_FALSE(r.reject("late"));
  }
  EXPECT_EQ(strings, std::vector<std::string>{"a \"text\"\n"});
  EXPECT_EQ(s.calls, 0);
  {
    auto r = s.make();
    EXPECT_FALSE(r.takes_strings());
    EXPECT_FALSE(r.resolve_string("text"));
    // A refused string must leave the call open; otherwise the JSON sent next would be refused too
    // and the result lost.
    EXPECT_FALSE(r.settled());
    EXPECT_TRUE(r.resolve("\"text\""));
  }
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(s.text, "\"text\"");
}
