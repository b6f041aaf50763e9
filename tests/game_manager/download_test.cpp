// Downloads through a scripted in-process client: event order, throttle and
// final values, what replaces a file and what never does, the path rules,
// and the four download slots.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "game_manager/download_failure.hpp"
#include "game_manager/downloads.hpp"
#include "game_manager/file_digest.hpp"
#include "game_manager/file_sink.hpp"
#include "game_manager/game_manager.hpp"
#include "game_manager/part_digest.hpp"
#include "game_manager/verified_record.hpp"
#include "game_manager/fake_http.hpp"
#include "json/json.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/flush_fault.hpp"
#include "support/temp_dir.hpp"

namespace vyr::game_manager {
namespace {

namespace fs = std::filesystem;
using shell::testing::EmittedEvent;
using shell::testing::FakeShell;
using test_support::read_all;
using test_support::TempDir;
using testing::FakeHttp;
using testing::Script;
using namespace std::chrono_literals;

template <class T>
rt::Task<std::optional<T>> settle(rt::Task<T> t) {
  co_return co_await std::move(t);
}

std::string digest_of(const std::string& bytes) {
  Sha256 s;
  s.update(bytes);
  return s.finish_hex();
}

std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  return s;
}

// The files of a folder that are not the given names: leftovers of a
// transfer would show here.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".vyr-", 0) == 0) out.push_back(e.path().string());
  return out;
}

struct FileStamp {
  std::string bytes;
  std::int64_t mtime_ns;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {read_all(p), st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec};
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    gm.cdn_base_url = "https://cdn.example";
    gm.client = http;
  }
  void TearDown() override {
    log = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(log.c_str(), stderr);
  }
  // A manifest entry served by the fake with these bytes.
  void file(const std::string& key, const std::string& bytes, Script s = {}) {
    std::string url = "https://cdn.example/build/" + key;
    manifest.files[key] = FileInfo{digest_of(bytes), bytes.size(), key, url};
    manifest.total_size += bytes.size();
    if (s.body.empty()) s.body = bytes;
    http->serve(url, std::move(s));
  }
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((game / rel).parent_path());
    std::ofstream(game / rel, std::ios::binary) << bytes;
  }
  shell::Status download(const std::vector<std::string>& keys) {
    return *rt::block_on(runtime, settle(download_files(gm, game.string(), keys, manifest, shell)));
  }
  std::vector<json::Value> progress() {
    std::vector<json::Value> out;
    for (auto& e : shell.events())
      if (e.name == "download_progress") out.push_back(*json::parse(e.payload));
    return out;
  }
  std::string complete() {
    std::string out;
    for (auto& e : shell.events())
      if (e.name == "download_complete") out = e.payload;
    return out;
  }

  rt::Runtime runtime{4, 2};
  TempDir tmp{"vyr-download"};
  fs::path game = tmp.path() / "game";
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  GameManager gm;
  FileManifest manifest;
  FakeShell shell;
  std::string log;
};

TEST_F(Downloads, FreshInstallEventsInOrderWithTheirFinalValues) {
  file("Vyr.exe", "hello");
  file("Data/enUS/new.MPQ", "abc");  // its folders do not exist yet
  ASSERT_TRUE(download({"Vyr.exe", "Data/enUS/new.MPQ"}).ok());
  EXPECT_EQ(read_all(game / "Vyr.exe"), "hello");
  EXPECT_EQ(read_all(game / "Data/enUS/new.MPQ"), "abc");
  EXPECT_TRUE(temp_files(game).empty());

  auto ev = shell.events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front().name, "download_progress");
  EXPECT_EQ(
      ev.front().payload,
      R"({"file_name":"Starting downloads...","current_file":0,"total_files":2,"bytes_downloaded":0,"total_bytes":8,"percentage":0.0,"speed_mbps":0.0,"files_per_second":0.0,"seconds_left":null,"waiting":false})");
  EXPECT_EQ(ev.back().name, "download_complete");
  EXPECT_EQ(
      ev.back().payload,
      R"({"errors":[],"failures":[],"files_downloaded":2,"message":"All downloads completed successfully!","success":true,"total_bytes":8,"total_files":2})");
  auto p = progress();
  const json::Value& last = p.back();
  EXPECT_EQ(last.find("file_name")->as_string(), "All downloads completed successfully!");
  EXPECT_EQ(last.find("current_file")->as_uint(), 2u);
  EXPECT_EQ(last.find("bytes_downloaded")->as_uint(), 8u);
  EXPECT_EQ(last.find("percentage")->as_f64(), 100.0);
  EXPECT_GT(last.find("speed_mbps")->as_f64(), 0.0);
  // Between them, per-file events name the file being written and count
  // the files finished, never more than the run has.
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    std::string name = p[i].find("file_name")->as_string();
    EXPECT_TRUE(name == "Vyr.exe" || name == "new.MPQ") << name;
    EXPECT_LE(p[i].find("current_file")->as_uint(), 2u);
  }
}

TEST_F(Downloads, AFileReportsAtEachWholeMebibyteWhenItsChunksComeFast) {
  file("big.bin", pattern(3 * 1048576), Script{.chunk = 16 * 1024});
  ASSERT_TRUE(download({"big.bin"}).ok());
  std::vector<EmittedEvent> ev;
  for (auto& e : shell.events())
    if (e.name == "download_progress") ev.push_back(e);
  // First, the three boundaries, last.
  ASSERT_GE(ev.size(), 5u);
  std::vector<std::uint64_t> boundaries;
  std::vector<std::chrono::steady_clock::time_point> timed;  // the reports that come on time alone
  for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
    json::Value p = *json::parse(ev[i].payload);
    EXPECT_EQ(p.find("file_name")->as_string(), "big.bin");
    std::uint64_t d = p.find("bytes_downloaded")->as_uint();
    EXPECT_DOUBLE_EQ(p.find("percentage")->as_f64(), d * 100.0 / (3 * 1048576));
    // Files finished, not started: the one file is under way, unless its
    // flush and rename outlast a tick on a slow machine; then it is whole.
    if (p.find("current_file")->as_uint() == 1) {
      EXPECT_EQ(d, 3u * 1048576);
      timed.push_back(ev[i].at);
      continue;
    }
    EXPECT_EQ(p.find("current_file")->as_uint(), 0u);
    // The steady report repeats the last boundary while the whole file
    // waits for its flush (long while another program fills the disk).
    if (d % 1048576 == 0 && (boundaries.empty() || boundaries.back() != d)) boundaries.push_back(d);
    else timed.push_back(ev[i].at);
  }
  EXPECT_EQ(boundaries, (std::vector<std::uint64_t>{1048576, 2097152, 3145728}));
  // Never one report per chunk (192 chunks), however slow the build: past
  // the boundaries a file reports again only 100 ms after its last report,
  // so any 100 ms of the run holds at most two of those, beside one steady
  // report of the run and the file's own end.
  for (std::size_t i = 0; i < timed.size(); ++i) {
    std::size_t in_window = 0;
    for (std::size_t j = i; j < timed.size() && timed[j] - timed[i] < 100ms; ++j) ++in_window;
    EXPECT_LE(in_window, 4u) << "reports within 100 ms from report " << i << " of " << timed.size();
  }
}

TEST_F(Downloads, ASlowFileReportsAtMostEveryHundredMilliseconds) {
  // 12 chunks 30 ms apart (about 330 ms): a report per chunk would be 12.
  file("slow.bin", pattern(12 * 1000), Script{.chunk = 1000, .between_chunks = 30ms});
  ASSERT_TRUE(download({"slow.bin"}).ok());
  auto p = progress();
  ASSERT_GE(p.size(), 3u);
  // The reports up to the file's last byte: after it the steady report may
  // repeat while the flush waits on a disk another program fills.
  std::size_t streaming = 0;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    ++streaming;
    if (p[i].find("bytes_downloaded")->as_uint() == 12 * 1000) break;
  }
  EXPECT_LE(streaming, 4u);
}

// While a body stalls the run still reports on its tick: the file that
// finished inside the per-file throttle is counted, the speed only falls,
// no time left is given, and the run says it waits (and tries the stalled
// transfer again) until the stall ends it.
TEST_F(Downloads, AStalledBodyStillTicksCountsTheFinishedFileAndSaysItWaits) {
  gm.progress_tick = 20ms;
  gm.waiting_after = 150ms;
  gm.stall_timeout = 400ms;
  file("done.bin", pattern(1000, 1));
  file("stalled.bin", pattern(1000, 2), Script{.stall = true});
  auto s = download({"done.bin", "stalled.bin"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Some downloads failed: Download timeout for stalled.bin");
  EXPECT_EQ(http->requested().size(), 4u);  // the stalled one three times

  auto p = progress();
  // Three stalls of 400 ms on a 20 ms tick: dozens of reports, though no
  // byte moved after the first file.
  ASSERT_GT(p.size(), 20u);
  std::size_t waiting = 0, counted = 0, counted_while_waiting = 0;
  std::uint64_t last_files = 0;
  double last_speed = 1e300;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    const bool w = p[i].find("waiting")->as_bool();
    // The finished file counts once its flush and rename are done, which on
    // a busy machine may come after the first wait was told: the count only
    // ever rises, and the waits after it carry it.
    const std::uint64_t files = p[i].find("current_file")->as_uint();
    EXPECT_GE(files, last_files);
    EXPECT_LE(files, 1u);
    last_files = files;
    if (files == 1) ++counted;
    if (!w) continue;
    ++waiting;
    if (files == 1) ++counted_while_waiting;
    EXPECT_TRUE(p[i].find("seconds_left")->is_null());
    const double speed = p[i].find("speed_mbps")->as_f64();
    EXPECT_LE(speed, last_speed);
    last_speed = speed;
  }
  EXPECT_GT(counted, 10u);
  EXPECT_GT(waiting, 10u);
  EXPECT_GT(counted_while_waiting, 10u);
  // The run's own closing report is not a wait.
  EXPECT_FALSE(p.back().find("waiting")->as_bool());
  EXPECT_EQ(p.back().find("current_file")->as_uint(), 1u);
}

TEST_F(Downloads, DuplicatesOnceUnknownPathsCountedButNotFetched) {
  file("a.bin", "aaaa");
  ASSERT_TRUE(download({"a.bin", "unknown.bin", "a.bin"}).ok());
  EXPECT_EQ(http->requested(), std::vector<std::string>{"https://cdn.example/build/a.bin"});
  EXPECT_EQ(
      complete(),
      R"({"errors":[],"failures":[],"files_downloaded":1,"message":"All downloads completed successfully!","success":true,"total_bytes":4,"total_files":2})");
}

TEST_F(Downloads, NothingTheManifestKnowsGivesTheOpeningAndClosingEventsOnly) {
  ASSERT_TRUE(download({"x", "y"}).ok());
  auto ev = shell.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(
      ev[0].payload,
      R"({"file_name":"Starting downloads...","current_file":0,"total_files":2,"bytes_downloaded":0,"total_bytes":0,"percentage":0.0,"speed_mbps":0.0,"files_per_second":0.0,"seconds_left":null,"waiting":false})");
  auto closing = *json::parse(ev[1].payload);
  EXPECT_EQ(closing.find("file_name")->as_string(), "All downloads completed successfully!");
  EXPECT_EQ(closing.find("current_file")->as_uint(), 0u);
  EXPECT_EQ(closing.find("percentage")->as_f64(), 100.0);
  EXPECT_EQ(closing.find("speed_mbps")->as_f64(), 0.0);
  EXPECT_EQ(
      ev[2].payload,
      R"({"errors":[],"failures":[],"files_downloaded":0,"message":"All downloads completed successfully!","success":true,"total_bytes":0,"total_files":2})");
  EXPECT_TRUE(http->requested().empty());
}

TEST_F(Downloads, AnEmptyListDoesNothingAtAll) {
  ASSERT_TRUE(download({}).ok());
  EXPECT_TRUE(shell.events().empty());
  EXPECT_FALSE(fs::exists(game));
}

TEST_F(Downloads, AnEmptyFileIsWrittenAndTheRunSaysZeroPercentUntilItEnds) {
  file("empty.txt", "");
  ASSERT_TRUE(download({"empty.txt"}).ok());
  EXPECT_TRUE(fs::is_regular_file(game / "empty.txt"));
  EXPECT_EQ(fs::file_size(game / "empty.txt"), 0u);
  auto p = progress();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.front().find("percentage")->as_f64(), 0.0);
  // A slow machine may report the finished file before the run ends.
  for (std::size_t i = 1; i + 1 < p.size(); ++i) EXPECT_EQ(p[i].find("percentage")->as_f64(), 0.0);
  EXPECT_EQ(p.back().find("percentage")->as_f64(), 100.0);
  EXPECT_EQ(p.back().find("current_file")->as_uint(), 1u);
}

// Every way a transfer can go wrong leaves the old file as it was and no
// temporary file; the good file of the same run still lands.
TEST_F(Downloads, AFailedTransferKeepsTheOldFile) {
  const std::string good = pattern(40'000, 7);
  struct Case {
    std::string key;
    Script script;
    std::string error;
  };
  std::string tampered = good;
  tampered[20'000] ^= 1;
  std::vector<Case> cases = {
      {"tampered.bin", Script{.body = tampered},
       "Download failed for tampered.bin: SHA-256 mismatch: expected " + digest_of(good) + ", received " +
           digest_of(tampered)},
      {"truncated.bin", Script{.body = good.substr(0, 30'000)},
       "Download failed for truncated.bin: Received 30000 of the manifest's 40000 bytes"},
      {"toolong.bin", Script{.body = good + "extra"},
       "Download failed for toolong.bin: Received more than the manifest's 40000 bytes"},
      // Resumed twice (the fake serves no ranges, so each time afresh), then given up.
      {"reset.bin", Script{.body = good, .fail_after = 20'000},
       "Download failed for reset.bin: Failed to download chunk: Connection reset by peer"},
      {"missing.bin", Script{.status = 404},
       "Download failed for missing.bin: Download failed with status: 404 Not Found"},
      {"broken.bin", Script{.status = 503},
       "Download failed for broken.bin: Download failed with status: 503 Service Unavailable"},
      {"stalled.bin", Script{.stall = true}, "Download timeout for stalled.bin"},
  };
  gm.stall_timeout = 300ms;
  std::vector<std::string> keys;
  std::map<std::string, FileStamp> before;
  for (auto& c : cases) {
    put(c.key, "old bytes of " + c.key);
    before[c.key] = stamp(game / c.key);
    file(c.key, good, c.script);
    keys.push_back(c.key);
  }
  file("fine.bin", good);
  keys.push_back("fine.bin");

  auto s = download(keys);
  ASSERT_FALSE(s.ok());
  for (auto& c : cases) EXPECT_EQ(stamp(game / c.key), before[c.key]) << c.key;
  EXPECT_EQ(read_all(game / "fine.bin"), good);
  // Only the transfer that broke off keeps its part, for a later run to resume.
  auto parts = temp_files(game);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(read_all(parts[0]), good.substr(0, 20'000));
  const auto asked = http->requested();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "https://cdn.example/build/reset.bin"), 3);

  auto done = *json::parse(complete());
  EXPECT_FALSE(done.find("success")->as_bool());
  EXPECT_EQ(done.find("files_downloaded")->as_uint(), 1u);
  EXPECT_EQ(done.find("message")->as_string(), "Downloads completed with 7 errors");
  std::set<std::string> got, want;
  for (auto& e : done.find("errors")->as_array()) got.insert(e.as_string());
  for (auto& c : cases) want.insert(c.error);
  EXPECT_EQ(got, want);
  // The command's text lists the same entries, in the order they finished.
  std::string joined;
  for (auto& e : done.find("errors")->as_array()) joined += (joined.empty() ? "" : ", ") + e.as_string();
  EXPECT_EQ(s.error(), "Some downloads failed: " + joined);
  EXPECT_EQ(progress().back().find("file_name")->as_string(), "Downloads completed with 7 errors");
}

// A file that cannot take its name (a folder with files holds it) fails on
// its own while the others install, and leaves no part behind.
TEST_F(Downloads, AFileThatCannotTakeItsNameFailsAloneAndLeavesNoPart) {
  fs::create_directories(game / "taken" / "inside");
  file("taken", pattern(2000, 4));
  file("fine.bin", pattern(2000, 5));
  auto s = download({"taken", "fine.bin"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Some downloads failed: Download failed for taken: Failed to replace file: ", 0), 0u)
      << s.error();
  EXPECT_EQ(read_all(game / "fine.bin"), pattern(2000, 5));
  EXPECT_TRUE(fs::is_directory(game / "taken" / "inside"));
  EXPECT_TRUE(temp_files(game).empty());
  auto done = *json::parse(complete());
  EXPECT_EQ(done.find("files_downloaded")->as_uint(), 1u);
}

TEST_F(Downloads, NeverMoreThanFourTransfersAtATime) {
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) {
    std::string k = "f" + std::to_string(i);
    file(k, pattern(1000, i), Script{.before_first = 40ms});
    keys.push_back(k);
  }
  ASSERT_TRUE(download(keys).ok());
  EXPECT_EQ(http->peak(), 4);
  EXPECT_EQ(http->requested().size(), 10u);
}

// Keys that lead out of the folder are refused before anything is
// requested, created or written; a canary outside keeps its bytes and time.
TEST_F(Downloads, RefusedPathsTouchNothing) {
  fs::create_directories(game);
  fs::path canary = tmp.path() / "outside.bin";
  std::ofstream(canary) << "canary";
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", game / "Linked");
  const FileStamp before = stamp(canary);
  std::vector<std::string> keys = {"../outside.bin", canary.string(), "Data\\..\\..\\outside.bin", "Linked/x.bin",
                                   "Linked/deeper/x.bin"};
  for (auto& k : keys) file(k, "evil!!");
  auto s = download(keys);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(http->requested().empty());
  EXPECT_EQ(stamp(canary), before);
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
  EXPECT_FALSE(fs::exists(game / "Data"));
  auto done = *json::parse(complete());
  EXPECT_EQ(done.find("total_files")->as_uint(), 5u);
  std::vector<std::string> errors;
  for (auto& e : done.find("errors")->as_array()) errors.push_back(e.as_string());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Refused manifest path ../outside.bin: the path has a \"..\" component",
                        "Refused manifest path " + canary.string() + ": the path is absolute",
                        "Refused manifest path Data\\..\\..\\outside.bin: the path holds a backslash",
                        "Refused manifest path Linked/x.bin: its folder leads outside the game folder",
                        "Refused manifest path Linked/deeper/x.bin: its folder leads outside the game folder",
                    }));
}

TEST_F(Downloads, ALinkAtTheDestinationIsReplacedNotFollowed) {
  fs::create_directories(game);
  fs::path secret = tmp.path() / "secret.txt";
  std::ofstream(secret) << "secret";
  fs::create_symlink(secret, game / "Vyr.exe");
  file("Vyr.exe", "game binary");
  ASSERT_TRUE(download({"Vyr.exe"}).ok());
  EXPECT_EQ(read_all(secret), "secret");
  EXPECT_FALSE(fs::is_symlink(game / "Vyr.exe"));
  EXPECT_EQ(read_all(game / "Vyr.exe"), "game binary");
}

TEST_F(Downloads, PlainHttpOffLoopbackIsRefusedUnsent) {
  manifest.files["x.bin"] = FileInfo{digest_of("x"), 1, "x.bin", "http://cdn.example/x.bin"};
  auto s = download({"x.bin"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "Some downloads failed: Download failed for x.bin: Refused plain http is allowed for loopback hosts "
            "only: http://cdn.example/x.bin");
  EXPECT_TRUE(http->requested().empty());
}

TEST_F(Downloads, AFolderThatCannotBeMadeStopsTheRunBeforeAnyTransfer) {
  put("Data", "a file where a folder must go");
  file("a.bin", "a");
  file("Data/x.bin", "x");
  auto s = download({"a.bin", "Data/x.bin"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().substr(0, 28), "Failed to create directory: ");
  EXPECT_TRUE(http->requested().empty());
  ASSERT_EQ(shell.events().size(), 1u);  // the opening event, no closing ones
  EXPECT_EQ(complete(), "");
}

TEST_F(Downloads, ABadGamePathIsRefused) {
  file("a.bin", "a");
  for (const char* bad : {"", "relative/game"}) {
    auto s = *rt::block_on(runtime, settle(download_files(gm, bad, {"a.bin"}, manifest, shell)));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().substr(0, 19), "Invalid game path: ") << bad;
  }
  EXPECT_TRUE(http->requested().empty());
  EXPECT_TRUE(shell.events().empty());
}

// A transfer that breaks off is resumed at once from its part file: with a
// range request where the server serves ranges, from the start where it
// answers 200 to one.
TEST_F(Downloads, ABrokenTransferResumesFromItsPart) {
  const std::string good = pattern(3 * 1048576 + 11, 5);
  struct Case {
    const char* name;
    bool ranges;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"ranges", true, {"", "bytes=1048576-"}},
      {"no ranges", false, {"", "bytes=1048576-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http = std::make_shared<FakeHttp>();
    gm.client = http;
    file("big.bin", good, Script{.chunk = 64 * 1024, .first_fails_after = 1048576, .ranges = c.ranges});
    ASSERT_TRUE(download({"big.bin"}).ok());
    EXPECT_EQ(read_all(game / "big.bin"), good);
    EXPECT_EQ(http->ranges_asked(), c.asked);
    EXPECT_TRUE(temp_files(game).empty());
    fs::remove(game / "big.bin");
  }
}

// What a killed launcher left is resumed by the next run (the digest taken
// over the bytes already in the part), other leftovers anywhere in the
// folder are removed, and a completed run leaves no part file.
TEST_F(Downloads, TheNextRunResumesOrRemovesLeftovers) {
  const std::string good = pattern(3 * 1048576 + 3, 9);
  file("Data/big.bin", good, Script{.chunk = 64 * 1024, .fail_after = 1048576, .ranges = true});
  // Three tries of a MiB each: the part keeps what came.
  ASSERT_FALSE(download({"Data/big.bin"}).ok());
  auto parts = temp_files(game);
  ASSERT_EQ(parts.size(), 1u);
  const std::uint64_t kept = 3 * 1048576;
  EXPECT_EQ(read_all(parts[0]), good.substr(0, kept));
  put("Data/.vyr-0123456789abcdef.part", "an older build's part");
  put("Other/deep/.vyr-fedcba9876543210.part", "a crash's part");
  put("Other/.vyr-keep.txt", "not a part file");

  http = std::make_shared<FakeHttp>();
  gm.client = http;
  file("Data/big.bin", good, Script{.chunk = 64 * 1024, .ranges = true});
  file("small.txt", "small");
  ASSERT_TRUE(download({"Data/big.bin", "small.txt"}).ok());
  EXPECT_EQ(read_all(game / "Data/big.bin"), good);
  EXPECT_EQ(temp_files(game), std::vector<std::string>{(game / "Other/.vyr-keep.txt").string()});
  auto ranges = http->ranges_asked();
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=" + std::to_string(kept) + "-"), 1);
  auto done = *json::parse(complete());
  EXPECT_EQ(done.find("total_bytes")->as_uint(), good.size() - kept + 5);  // fetched by this run
}

// The kept bytes of a resumed part are digested while the rest streams, so
// a kept half that was damaged on disk is still found: the whole file is
// fetched again and only the good bytes are committed.
TEST_F(Downloads, AResumedPartWithDamagedKeptBytesIsFetchedAgainWhole) {
  const std::string good = pattern(3 * 1048576 + 5, 12);
  file("Data/big.bin", good, Script{.chunk = 64 * 1024, .ranges = true});
  const std::uint64_t kept = 2 * 1048576;
  std::string damaged = good.substr(0, kept);
  damaged[12345] ^= 0x40;
  put("Data/" + part_name_for("big.bin", manifest.files.at("Data/big.bin")), damaged);
  ASSERT_TRUE(download({"Data/big.bin"}).ok());
  EXPECT_EQ(read_all(game / "Data/big.bin"), good);
  EXPECT_EQ(http->ranges_asked(), (std::vector<std::string>{"bytes=" + std::to_string(kept) + "-", ""}));
  EXPECT_TRUE(temp_files(game).empty());
}

// Transfers that end early leave the part's digest state beside it, and the
// next run takes it instead of reading the kept bytes. It is taken only while
// it is certainly that part's: a part changed or cut after its state was
// saved, a damaged state or another file's state is not trusted, the kept
// bytes are read back, and a damaged kept part is never committed (trusting
// the state would have committed it: the digest would have matched). A
// state wrongly trusted shows as a second, whole request.
TEST_F(Downloads, AKeptPartsDigestStateIsTakenOnlyWhileItIsThatPartsOwn) {
  const std::string good = pattern(3 * 1048576 + 7, 21);
  const std::string other = pattern(3 * 1048576 + 9, 22);
  const std::uint64_t kept = 3 * 1048576;
  const std::string kept_range = "bytes=" + std::to_string(kept) + "-";
  struct Case {
    const char* name;
    std::function<void(const fs::path& part, const fs::path& state, const fs::path& other_state)> change;
    std::vector<std::string> asked;
  };
  auto flip = [](const fs::path& p, std::uint64_t at) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 0x20));
  };
  const std::vector<Case> cases = {
      {"untouched", [](auto&, auto&, auto&) {}, {kept_range}},
      {"part damaged in place", [&](auto& part, auto&, auto&) { flip(part, 4321); }, {kept_range, ""}},
      {"part cut short",
       [](auto& part, auto&, auto&) { fs::resize_file(part, 2 * 1048576); },
       {"bytes=" + std::to_string(2 * 1048576) + "-"}},
      {"state damaged", [&](auto&, auto& state, auto&) { flip(state, fs::file_size(state) - 90); }, {kept_range}},
      {"another file's state",
       [](auto&, auto& state, auto& other_state) {
         fs::copy_file(other_state, state, fs::copy_options::overwrite_existing);
       },
       {kept_range}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    http = std::make_shared<FakeHttp>();
    gm.client = http;
    file("Data/big.bin", good, Script{.chunk = 64 * 1024, .fail_after = 1048576, .ranges = true});
    file("Data/other.bin", other, Script{.chunk = 64 * 1024, .fail_after = 1048576, .ranges = true});
    ASSERT_FALSE(download({"Data/big.bin", "Data/other.bin"}).ok());
    const fs::path part = game / "Data" / part_name_for("big.bin", manifest.files.at("Data/big.bin"));
    const fs::path state = game / "Data" / part_digest_name(part.filename().string());
    const fs::path other_state = game / "Data" /
                                 part_digest_name(part_name_for("other.bin", manifest.files.at("Data/other.bin")));
    ASSERT_EQ(fs::file_size(part), kept);
    ASSERT_TRUE(fs::exists(state));
    ASSERT_TRUE(fs::exists(other_state));
    c.change(part, state, other_state);

    http = std::make_shared<FakeHttp>();
    gm.client = http;
    file("Data/big.bin", good, Script{.chunk = 64 * 1024, .ranges = true});
    ASSERT_TRUE(download({"Data/big.bin"}).ok());
    EXPECT_EQ(read_all(game / "Data/big.bin"), good);
    EXPECT_EQ(http->ranges_asked(), c.asked);
    EXPECT_FALSE(fs::exists(state));
    manifest.files.erase("Data/other.bin");
  }
}

TEST_F(Downloads, FilesFinishedCountAndProgressThatMovesForManySmallFiles) {
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) {
    std::string k = "small/f" + std::to_string(i);
    file(k, pattern(100, i + 1), Script{.before_first = 2ms});
    keys.push_back(k);
  }
  ASSERT_TRUE(download(keys).ok());
  auto p = progress();
  // 100 rounds of 2 ms at least: reports come while it runs, each counting
  // finished files, in order.
  ASSERT_GE(p.size(), 3u);
  std::uint64_t last = 0;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    std::uint64_t n = p[i].find("current_file")->as_uint();
    EXPECT_GE(n, last);
    EXPECT_LE(n, 400u);
    EXPECT_GE(p[i].find("bytes_downloaded")->as_uint(), n * 100);
    last = n;
  }
  EXPECT_GT(last, 0u);
  EXPECT_EQ(p.back().find("current_file")->as_uint(), 400u);
}

TEST_F(Downloads, AnEntryLongerThanThePathLimitIsRefusedAndTheRestInstalls) {
  const std::string long_name = "Data/" + std::string(300, 'n') + ".MPQ";
  const std::string long_path = [] {
    std::string k;
    for (int i = 0; i < 20; ++i) k += std::string(250, char('a' + i)) + "/";
    return k + "x.bin";
  }();
  file(long_name, "long");
  file(long_path, "deep");
  file("Vyr.exe", "game");
  auto s = download({long_name, long_path, "Vyr.exe"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Some downloads failed: Refused manifest path " + long_name +
                           ": the path is longer than the system allows, Refused manifest path " + long_path +
                           ": the path is longer than the system allows");
  EXPECT_EQ(read_all(game / "Vyr.exe"), "game");
  EXPECT_EQ(http->requested(), std::vector<std::string>{"https://cdn.example/build/Vyr.exe"});
}

// One run per folder: a second call for files the running one brings joins
// it (one request per file, the same result); a call for other files is
// told that a download is running.
TEST_F(Downloads, ASecondCallForTheFolderJoinsTheRunningOne) {
  file("a.bin", pattern(64 * 1024, 1), Script{.chunk = 4096, .between_chunks = 10ms});
  file("b.bin", pattern(1000, 2));
  file("c.bin", pattern(1000, 3));
  struct Outcomes {
    shell::Status first, joined, other;
  } o;
  const std::string path = game.string(), same = (game / "Data" / "..").string();
  const std::vector<std::string> two{"a.bin", "b.bin"}, one{"a.bin"}, another{"c.bin"};
  std::thread first([&] { o.first = *rt::block_on(runtime, settle(download_files(gm, path, two, manifest, shell))); });
  while (!download_running(path)) std::this_thread::yield();
  o.other = *rt::block_on(runtime, settle(download_files(gm, same, another, manifest, shell)));
  EXPECT_TRUE(download_running(path));
  o.joined = *rt::block_on(runtime, settle(download_files(gm, path, one, manifest, shell)));
  first.join();
  EXPECT_TRUE(o.first.ok());
  EXPECT_TRUE(o.joined.ok());
  ASSERT_FALSE(o.other.ok());
  EXPECT_EQ(o.other.error(), kDownloadRunning);
  EXPECT_FALSE(download_running(game.string()));
  auto asked = http->requested();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"https://cdn.example/build/a.bin", "https://cdn.example/build/b.bin"}));
  const auto events = shell.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const EmittedEvent& e) { return e.name == "download_complete"; }),
            1);
}

}  // namespace
}  // namespace vyr::game_manager

namespace vyr::game_manager {
namespace {

// The kinds "download_complete" gives each failure, keyed by its text.
std::map<std::string, std::pair<std::string, std::string>> failures_of(const std::string& payload) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  auto done = *json::parse(payload);
  for (auto& f : done.find("failures")->as_array())
    out[f.find("text")->as_string()] = {f.find("kind")->as_string(), f.find("file")->as_string()};
  return out;
}

// The new names last only once their folder is flushed: a folder whose
// flush fails fails the files put in it, as a failed write of them would,
// and the record does not count them verified; the other folder's file
// stands.
TEST_F(Downloads, AFolderWhoseFlushFailsFailsTheFilesPutInIt) {
  file("Data/a.bin", "aaaa");
  file("Data/b.bin", "bbbb");
  file("top.bin", "tttt");
  test_support::ScopedFlushFault fault([&](const fs::path& p) { return p == game / "Data"; });
  auto s = download({"Data/a.bin", "Data/b.bin", "top.bin"});
  ASSERT_FALSE(s.ok());
  auto done = *json::parse(complete());
  EXPECT_FALSE(done.find("success")->as_bool());
  EXPECT_EQ(done.find("files_downloaded")->as_uint(), 1u);
  auto failures = failures_of(complete());
  ASSERT_EQ(failures.size(), 2u) << complete();
  for (const std::string key : {"Data/a.bin", "Data/b.bin"})
    EXPECT_EQ(failures["Download failed for " + key + ": Failed to write to file: Input/output error"],
              std::make_pair(std::string("write_failed"), key));
  auto record = load_verified(game.string());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->size(), 1u);
  EXPECT_TRUE(record->count("top.bin"));
}

// The record is written whole or not at all: a failed flush of its new
// text is a failed write, and the record in place stays as it was.
TEST(VerifiedRecord, AFailedFlushFailsTheWriteAndKeepsTheRecordInPlace) {
  TempDir tmp{"vyr-record"};
  const fs::path record = tmp.path() / kVerifiedRecordName;
  ASSERT_EQ(store_verified(tmp.path().string(), {{"a.bin", {1, 2, std::string(64, 'a')}}}), "");
  const std::string before = read_all(record);
  test_support::ScopedFlushFault fault([&](const fs::path& p) { return p.parent_path() == tmp.path(); });
  EXPECT_EQ(store_verified(tmp.path().string(), {{"b.bin", {3, 4, std::string(64, 'b')}}}), "Input/output error");
  EXPECT_EQ(read_all(record), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Each cause of a failed file, through the scripted client and the path
// rules: its kind and file beside the text it always had, and the texts
// alone in `errors` as before.
TEST_F(Downloads, EachFailureCarriesItsKindBesideItsText) {
  const std::string good = pattern(40'000, 9);
  std::string tampered = good;
  tampered[100] ^= 1;
  struct Case {
    std::string key;
    Script script;
    std::string text, kind;
  };
  std::vector<Case> cases = {
      {"tampered.bin", Script{.body = tampered},
       "Download failed for tampered.bin: SHA-256 mismatch: expected " + digest_of(good) + ", received " +
           digest_of(tampered),
       "damaged"},
      {"toolong.bin", Script{.body = good + "x"},
       "Download failed for toolong.bin: Received more than the manifest's 40000 bytes", "damaged"},
      {"missing.bin", Script{.status = 404},
       "Download failed for missing.bin: Download failed with status: 404 Not Found", "not_found"},
      {"gone.bin", Script{.status = 410}, "Download failed for gone.bin: Download failed with status: 410 Gone",
       "not_found"},
      {"busy.bin", Script{.status = 503},
       "Download failed for busy.bin: Download failed with status: 503 Service Unavailable", "refused"},
      {"stalled.bin", Script{.stall = true}, "Download timeout for stalled.bin", "stalled"},
      {"reset.bin", Script{.body = good, .fail_after = 20'000},
       "Download failed for reset.bin: Failed to download chunk: Connection reset by peer", "broken_off"},
      {"short.bin", Script{.body = good.substr(0, 30'000)},
       "Download failed for short.bin: Received 30000 of the manifest's 40000 bytes", "broken_off"},
      {"unreached.bin", Script{.body = good, .fail_after = 0},
       "Download failed for unreached.bin: Failed to download file: Connection reset by peer", "broken_off"},
      {"cancelled.bin", Script{.body = good, .fail_after = 0, .fail_as = net::ErrorKind::aborted},
       "Download failed for cancelled.bin: Failed to download file: the HTTP client was closed", "cancelled"},
  };
  gm.stall_timeout = 300ms;
  std::vector<std::string> keys;
  for (auto& c : cases) {
    file(c.key, good, c.script);
    keys.push_back(c.key);
  }
  manifest.files["plain.bin"] = FileInfo{digest_of("x"), 1, "plain.bin", "http://cdn.example/plain.bin"};
  keys.push_back("plain.bin");
  cases.push_back({"plain.bin",
                   {},
                   "Download failed for plain.bin: Refused plain http is allowed for loopback hosts only: "
                   "http://cdn.example/plain.bin",
                   "unsafe"});
  manifest.files["../outside.bin"] = FileInfo{digest_of("x"), 1, "../outside.bin", "https://cdn.example/o"};
  keys.push_back("../outside.bin");
  const std::string long_name = "Data/" + std::string(300, 'n') + ".MPQ";
  file(long_name, "long");
  keys.push_back(long_name);
  cases.push_back({long_name,
                   {},
                   "Refused manifest path " + long_name + ": the path is longer than the system allows",
                   "name_too_long"});

  auto s = download(keys);
  ASSERT_FALSE(s.ok());
  auto kinds = failures_of(complete());
  for (auto& c : cases) {
    ASSERT_TRUE(kinds.count(c.text)) << c.text;
    EXPECT_EQ(kinds[c.text], std::make_pair(c.kind, c.key)) << c.text;
  }
  // The refused climb out of the folder, whatever its reason reads.
  int unsafe_paths = 0;
  for (auto& [text, kf] : kinds)
    if (kf.second == "../outside.bin") unsafe_paths += kf.first == "unsafe";
  EXPECT_EQ(unsafe_paths, 1);
  EXPECT_EQ(kinds.size(), cases.size() + 1);
  // `errors` holds the same texts, in the same order as `failures`.
  auto done = *json::parse(complete());
  ASSERT_EQ(done.find("errors")->as_array().size(), done.find("failures")->as_array().size());
  for (std::size_t i = 0; i < done.find("errors")->as_array().size(); ++i)
    EXPECT_EQ(done.find("errors")->as_array()[i].as_string(),
              done.find("failures")->as_array()[i].find("text")->as_string());
}

// The file system's refusals, on a file system of their own: a full one and
// a read-only one (mounting needs the privilege; without it the read-only
// folder is one without write permission, and the full disk is not tried).
TEST_F(Downloads, AFullDiskAndAReadOnlyFolderAreToldApart) {
  struct Case {
    std::string name, options, kind;
    unsigned long flags;
    std::size_t size;
  };
  const bool root = ::geteuid() == 0;
  std::vector<Case> cases = {{"full", "size=64k", "no_space", 0, 300'000},
                             {"read-only", "size=64k", "read_only", MS_RDONLY, 2'000}};
  int tried = 0;
  for (auto& c : cases) {
    fs::path dir = tmp.path() / c.name;
    fs::create_directories(dir);
    bool mounted = root && ::mount("tmpfs", dir.c_str(), "tmpfs", c.flags, c.options.c_str()) == 0;
    if (!mounted && c.kind == "no_space") continue;
    if (!mounted) fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    ++tried;
    game = dir;
    shell.clear_events();
    manifest = {};
    file(c.name + ".bin", pattern(c.size, 3));
    auto s = download({c.name + ".bin"});
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    else fs::permissions(dir, fs::perms::owner_all);
    ASSERT_FALSE(s.ok()) << c.name;
    auto kinds = failures_of(complete());
    ASSERT_EQ(kinds.size(), 1u) << c.name;
    EXPECT_EQ(kinds.begin()->second.first, c.kind) << kinds.begin()->first;
    EXPECT_EQ(s.error(), "Some downloads failed: " + kinds.begin()->first);
  }
  EXPECT_GE(tried, 1);
}

// A large file's sink writes on one thread and digests behind it on
// another: the file and the digest hold every byte in order, whether the
// digest starts at the first byte, follows the kept bytes of a part that
// it reads back (more of them than its blocks hold, or fewer), or the rest
// is shorter than one block; and while files this large are flushed now and
// then as they grow, the last bytes coming while such a flush still runs.
TEST(FileSinks, WriteAndDigestEveryByteInOrder) {
  struct Case {
    const char* name;
    std::size_t kept, rest, chunk;
  };
  const std::vector<Case> cases = {
      {"from the start", 0, 5 * 1048576 + 7, 100003},
      {"kept bytes beyond its blocks", 3 * 1048576 + 1, 4 * 1048576, 65536},
      {"kept bytes within one block", 1000, 2 * 1048576 + 3, 16384},
      {"a short rest", 10 * 1048576, 1234, 4096},
      {"flushed as it grows", 0, 70 * 1048576 + 5, 262144},
      {"kept bytes read back while flushed", 40 * 1048576 + 3, 40 * 1048576, 131072},
      {"ends while a flush runs", 0, 32 * 1048576 + 300 * 1024 + 1, 262144},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string all = pattern(c.kept + c.rest, 7);
    {
      std::ofstream(dir.path() / ".vyr-sink.part", std::ios::binary)
          .write(all.data(), static_cast<std::streamsize>(c.kept));
    }
    platform::PartFile part(dir.path().string(), ".vyr-sink.part", "sink.bin");
    std::uint64_t have = 0;
    std::string error;
    ASSERT_TRUE(part.open(all.size(), have, error)) << error;
    ASSERT_EQ(have, c.kept);
    FileSink sink(part, true);
    sink.start_backlog(have);
    for (std::size_t at = c.kept; at < all.size(); at += c.chunk)
      ASSERT_TRUE(sink.put(std::string_view(all).substr(at, c.chunk), error)) << error;
    ASSERT_TRUE(sink.finish(error)) << error;
    ASSERT_TRUE(sink.settle(error)) << error;
    Sha256 want;
    want.update(all);
    EXPECT_EQ(sink.digest_hex(), want.finish_hex());
    part.keep();
    EXPECT_EQ(read_all(dir.path() / ".vyr-sink.part"), all);
  }
}

// A transfer given up while its file is being flushed stops every thread of
// its sink and leaves the bytes written so far in the part.
TEST(FileSinks, AnAbandonedLargeFileStopsItsFlushes) {
  TempDir dir;
  const std::string all = pattern(48 * 1048576, 9);
  platform::PartFile part(dir.path().string(), ".vyr-sink.part", "sink.bin");
  std::uint64_t have = 0;
  std::string error;
  ASSERT_TRUE(part.open(all.size(), have, error)) << error;
  {
    FileSink sink(part, true);
    for (std::size_t at = 0; at < all.size(); at += 262144)
      ASSERT_TRUE(sink.put(std::string_view(all).substr(at, 262144), error)) << error;
    sink.abandon();
  }
  part.keep();
  const std::string left = read_all(dir.path() / ".vyr-sink.part");
  EXPECT_LE(left.size(), all.size());
  EXPECT_EQ(left, all.substr(0, left.size()));
}

TEST(FailureKinds, ErrnoValuesOfTheFileSystem) {
  const std::vector<std::pair<int, FailureKind>> cases = {
      {ENOSPC, FailureKind::no_space},  {EDQUOT, FailureKind::no_space},  {EROFS, FailureKind::read_only},
      {EACCES, FailureKind::read_only}, {EPERM, FailureKind::read_only},  {ENAMETOOLONG, FailureKind::name_too_long},
      {EWOULDBLOCK, FailureKind::busy}, {EIO, FailureKind::write_failed},
  };
  for (auto [err, kind] : cases) EXPECT_EQ(failure_kind_of_errno(err), kind) << err;
  EXPECT_EQ(failure_kind_name(FailureKind::broken_off), "broken_off");
  EXPECT_EQ(failure_kind_of_status(404), FailureKind::not_found);
  EXPECT_EQ(failure_kind_of_status(500), FailureKind::refused);
}

}  // namespace
}  // namespace vyr::game_manager
