// The logging facility: which entries pass, what the terminal gets, how
// secrets and long bodies are kept out of lines, and entries written while
// the sink is being replaced.
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "utils/diag_log/diag_log.hpp"

namespace vyr::log {
namespace {

// Checks which log entries reach a sink and what text they carry. LogTest installs a sink that
// stores entries as Seen values, and its tests set a threshold per kind, write, and compare the
// stored list. For the terminal test the sink is removed and descriptors 1 and 2 are pointed at
// files. hide and cut_body are tested as plain functions, and the last test swaps sinks while four
// threads write. Sink and thresholds are shared by the process, so the fixture resets them after
// each of its tests.
struct Seen {
  Level level;
  Kind kind;
  std::string text;
  bool operator==(const Seen&) const = default;
};

// Keeps what reaches the sink; puts the start-up state back afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sink([this](const Entry& e) {
      std::lock_guard lock(mu_);
      // The text is copied into a string of its own, so the stored item does not depend on the
      // entry after this call.
      seen_.push_back({e.level, e.kind, std::string(e.text)});
    });
  }
  // The sink holds a pointer to this fixture, so it has to be gone before the fixture is
  // destroyed. The two levels are those the first test expects at start-up.
  void TearDown() override {
    set_sink(nullptr);
    set_level(Kind::Line, Level::Info);
    set_level(Kind::Diag, std::nullopt);
  }
  // Returns a copy made under the lock, so callers can compare it without holding the lock
  // themselves.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

TEST_F(LogTest, FromTheStartLinesUpToInfoPassAndDiagnosticEntriesDoNot) {
  debug("d");
  info("i");
  warning("w");
  error("e");
  diag::error("diag e");
  diag::debug("diag d");
  EXPECT_EQ(seen(), (std::vector<Seen>{{Level::Info, Kind::Line, "i"},
                                       {Level::Warning, Kind::Line, "w"},
                                       {Level::Error, Kind::Line, "e"}}));
  EXPECT_FALSE(diag::enabled(Level::Error));
}

// A threshold lets through its own level and the more severe ones, and no threshold shuts the kind
// altogether, errors included.
TEST_F(LogTest, EachKindHasItsOwnThreshold) {
  struct Case {
    Kind kind;
    std::optional<Level> threshold;
    Level level;
    bool written;
  };
  const Case cases[] = {
      {Kind::Line, Level::Warning, Level::Error, true}, {Kind::Line, Level::Warning, Level::Warning, true},
      {Kind::Line, Level::Warning, Level::Info, false}, {Kind::Line, std::nullopt, Level::Error, false},
      {Kind::Diag, Level::Debug, Level::Debug, true},   {Kind::Diag, Level::Info, Level::Debug, false},
      {Kind::Diag, std::nullopt, Level::Error, false},
  };
  for (const Case& c : cases) {
    // Both kinds are shut first, so a row depends on its own setting and not on what the row
    // before it left behind.
    set_level(Kind::Line, std::nullopt);
    set_level(Kind::Diag, std::nullopt);
    set_level(c.kind, c.threshold);
    // The stored list grows over the rows, so each row counts what it added.
    const std::size_t before = seen().size();
    int built = 0;
    write(c.level, c.kind, [&] {
      ++built;
      return std::string("made");
    });
    SCOPED_TRACE(std::string(level_name(c.level)) + (c.kind == Kind::Line ? " line" : " diag"));
    EXPECT_EQ(enabled(c.level, c.kind), c.written);
    EXPECT_EQ(seen().size() - before, c.written ? 1u : 0u);
    // The text of an entry that is not written is never built.
    EXPECT_EQ(built, c.written ? 1 : 0);
  }
}

TEST_F(LogTest, DiagnosticEntriesArriveAsTheirOwnKind) {
  set_level(Kind::Diag, Level::Info);
  diag::warning("Overlay 'x' already exists");
  diag::debug("not at this level");
  // The sink receives the bare text with level and kind beside it; the "debug: " style prefix seen
  // in the terminal test is not part of the text.
  EXPECT_EQ(seen(), (std::vector<Seen>{{Level::Warning, Kind::Diag, "Overlay 'x' already exists"}}));
}

// Standard output and error of this process, caught in files for the
// length of one call.
struct Printed {
  std::string out, err;
};
template <class F>
Printed capture_terminal(F&& f) {
  test_support::TempDir dir("vyr-log");
  const std::string out_path = (dir.path() / "out").string(), err_path = (dir.path() / "err").string();
  // Anything still buffered is written out before the switch, or it would end up in the capture
  // files.
  std::fflush(stdout);
  std::fflush(stderr);
  // Duplicates keep the real output and error reachable, so descriptors 1 and 2 can be pointed
  // back at them after the call.
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  f();
  // What f printed may still sit in the buffers and must reach the files before the descriptors
  // are restored.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {saved_out, saved_err, out_fd, err_fd}) ::close(fd);
  // Both files are read while dir is still alive, as locals are destroyed after the return value
  // is built.
  return {test_support::read_all(out_path), test_support::read_all(err_path)};
}

TEST_F(LogTest, TheTerminalGetsErrorsOnStandardErrorAndTheRestOnStandardOutput) {
  // Takes the fixture's sink away again, since with it in place the entries would not reach the
  // terminal.
  set_sink(nullptr);
  set_level(Kind::Diag, Level::Debug);
  Printed p = capture_terminal([] {
    info("Settings loaded from: /tmp/x");
    warning("Download error: stalled");
    error("Failed to parse settings file: trailing input");
    diag::debug("Game state changed: running=true");
    diag::error("Process monitor pass failed: boom");
  });
  // A program line stands as given; a diagnostic entry carries its level.
  EXPECT_EQ(p.out,
            "Settings loaded from: /tmp/x\n"
            "Download error: stalled\n"
            "debug: Game state changed: running=true\n"
            "error: Process monitor pass failed: boom\n");
  // The diagnostic error is not here: standard error gets program lines of level Error, and
  // diagnostic entries go to standard output at whatever level.
  EXPECT_EQ(p.err, "Failed to parse settings file: trailing input\n");
}

TEST_F(LogTest, KeptSecretsAreMaskedInEveryEntryOfEitherKind) {
  set_level(Kind::Diag, Level::Debug);
  keep_secret("refresh-7f3a9c2e41");
  keep_secret("eyJhbGciOi.payload.sig");
  keep_secret("abc");  // too short to keep: it would mask ordinary words
  warning("Token refresh failed: backend said refresh-7f3a9c2e41 is wrong for abc");
  diag::info("token eyJhbGciOi.payload.sig then eyJhbGciOi.payload.sig again");
  // The mask has eight stars whatever the length of the secret, so it does not give the length
  // away.
  EXPECT_EQ(seen(), (std::vector<Seen>{{Level::Warning, Kind::Line,
                                        "Token refresh failed: backend said ******** is wrong for abc"},
                                       {Level::Info, Kind::Diag, "token ******** then ******** again"}}));
}

TEST_F(LogTest, OnlyTheNewestSixtyFourSecretsAreKept) {
  // The 65th secret pushes out the oldest, so token 1000 is readable again while 1001 and 1064
  // stay masked. Starting at 1000 keeps the numbers equally long, so no token is the beginning of
  // another.
  for (int i = 0; i < 65; ++i) keep_secret("rotating-token-" + std::to_string(1000 + i));
  info("rotating-token-1000 rotating-token-1001 rotating-token-1064");
  EXPECT_EQ(seen().back().text, "rotating-token-1000 ******** ********");
}

TEST(Hide, ReplacesEveryOccurrence) {
  struct Case {
    const char* text;
    const char* secret;
    const char* mask;
    const char* expected;
  };
  const Case cases[] = {
      {"pw=s3cret;", "s3cret", "********", "pw=********;"},
      {"s3crets3cret", "s3cret", "***", "******"},
      {"nothing here", "s3cret", "***", "nothing here"},
      {"left as it is", "", "***", "left as it is"},
      // The mask holds the secret: the search goes on after the mask, so
      // it ends.
      {"a ** b", "*", "********", "a **************** b"},
  };
  // An empty secret would match at each position, so the text is returned as it is. In the last
  // row each of the two stars becomes eight, which makes sixteen.
  for (const Case& c : cases) EXPECT_EQ(hide(c.text, c.secret, c.mask), c.expected) << c.text;
}

TEST(CutBody, KeepsShortBodiesAndMarksCutOnes) {
  EXPECT_EQ(cut_body("short"), "short");
  // A body of exactly the default limit, 512 bytes, is returned whole and without a note.
  std::string exact(512, 'x');
  EXPECT_EQ(cut_body(exact), exact);
  std::string long_body(2000, 'y');
  // The note gives the length of the whole body, not of the part that was kept or removed.
  EXPECT_EQ(cut_body(long_body), std::string(512, 'y') + "... [2000 bytes]");
  EXPECT_EQ(cut_body(long_body, 10), std::string(10, 'y') + "... [2000 bytes]");
  // A multi-byte character on the edge is not split.
  std::string utf8 = std::string(511, 'a') + "\xc3\xa9" + "tail";
  // The limit falls after the first byte of the two-byte character, so the cut moves back to 511.
  // The total is 511 + 2 + 4 = 517.
  EXPECT_EQ(cut_body(utf8), std::string(511, 'a') + "... [517 bytes]");
  // A four-byte character across the edge goes whole.
  EXPECT_EQ(cut_body("ab\xf0\x9f\x98\x80z", 4), "ab... [7 bytes]");
}

TEST(Sink, EveryEntryReachesExactlyOneSinkWhileTheSinkIsReplaced) {
  // The counters are atomic because the sinks run on the writing threads.
  std::atomic<int> first{0}, second{0};
  set_sink([&](const Entry&) { ++first; });
  constexpr int kWriters = 4, kLines = 2000;
  std::atomic<int> started{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&] {
      // Counted before the first line is written, so the main thread can wait for all writers to
      // be running and the swaps overlap with their writing.
      ++started;
      for (int i = 0; i < kLines; ++i) info("a line");
    });
  while (started.load() < kWriters) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    set_sink([&](const Entry&) { ++second; });
    // One sink replaces the other directly with no empty state between, so an entry written during
    // a swap has to be counted by one of them.
    set_sink([&](const Entry&) { ++first; });
  }
  // The writers finish before the sink is removed; a line written after that would go to the
  // terminal and be missing from the sum.
  for (auto& t : writers) t.join();
  set_sink(nullptr);
  // 4 * 2000 = 8000 entries in total: a lost one lowers the sum and a doubled one raises it. How
  // they divide between the two sinks depends on timing and is left open.
  EXPECT_EQ(first.load() + second.load(), kWriters * kLines);
}

}  // namespace
}  // namespace vyr::log
