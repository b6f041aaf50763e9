// Fast and deep validation of a real folder against a manifest, with the
// events they emit, on the recording fake shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "game_manager/file_digest.hpp"
#include "game_manager/game_manager.hpp"
#include "game_manager/game_paths.hpp"
#include "game_manager/verified_record.hpp"
#include "json/json.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace vyr::game_manager {
namespace {

namespace fs = std::filesystem;
using shell::testing::EmittedEvent;
using shell::testing::FakeShell;
using test_support::read_all;
using test_support::TempDir;

// A file's modification time as the verified record holds it.
std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000ll + st.st_mtim.tv_nsec;
}

// block_on needs a default-constructible result.
template <class T>
rt::Task<std::optional<T>> settle(rt::Task<T> t) {
  co_return co_await std::move(t);
}

class Validation : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::internal::CaptureStdout(); }
  void TearDown() override {
    log = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(log.c_str(), stderr);  // the failures went there too
  }

  // Writes `bytes` at `rel` inside the game folder.
  void put(const std::string& rel, const std::string& bytes) {
    fs::path p = game / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A manifest entry describing `bytes`.
  void entry(const std::string& rel, const std::string& bytes) { entry(rel, bytes.size(), digest_of(bytes)); }
  void entry(const std::string& rel, std::uint64_t size, std::string hash = std::string(64, '0')) {
    manifest.files[rel] = FileInfo{hash, size, rel, "https://cdn.example/" + rel};
    manifest.total_size += size;
  }
  std::string digest_of(const std::string& bytes) {
    Sha256 s;
    s.update(bytes);
    return s.finish_hex();
  }
  std::vector<EmittedEvent> named(const std::string& name) {
    std::vector<EmittedEvent> out;
    for (auto& e : shell.events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  ValidationResult fast() { return fast_validate_files(game.string(), manifest, shell); }
  ValidationResult deep() { return deep_validate_files(gm, game.string(), manifest, shell); }

  TempDir tmp{"vyr-validate"};
  fs::path game = tmp.path() / "game";
  FileManifest manifest;
  FakeShell shell;
  GameManager gm;
  std::string log;
};

TEST_F(Validation, EmptyManifestIsValidWithScoreZeroAndThreeEvents) {
  fs::create_directories(game);
  manifest.version = "1";
  ValidationResult r = fast();
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.files_checked, 0u);
  EXPECT_EQ(r.integrity_score, 0.0f);
  auto ev = shell.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "scan_progress");
  EXPECT_EQ(
      ev[0].payload,
      R"({"current_file":"Starting fast validation (checking file existence and sizes)...","files_processed":0,"total_files":0,"percentage":0.0,"total_size_scanned":0})");
  EXPECT_EQ(
      ev[1].payload,
      R"({"current_file":"Fast validation complete! All files are up to date.","files_processed":0,"total_files":0,"percentage":100.0,"total_size_scanned":0})");
  EXPECT_EQ(ev[2].name, "validation-progress");
  EXPECT_EQ(
      ev[2].payload,
      R"({"current_file":"Validation complete! All files are up to date.","files_processed":0,"total_files":0,"bytes_processed":0,"total_bytes":0,"phase":"complete","errors":[],"failures":[]})");
}

TEST_F(Validation, ProgressAfterEveryFiftyEntriesAndTheLast) {
  for (int n : {120, 100}) {
    shell.clear_events();
    manifest = {};
    for (int i = 0; i < n; ++i) entry("f" + std::to_string(1000 + i), 1);
    fast();
    std::vector<std::uint64_t> steps;
    for (auto& e : named("validation-progress")) {
      auto v = json::parse(e.payload);
      steps.push_back(v->find("files_processed")->as_uint());
    }
    std::vector<std::uint64_t> want = n == 120 ? std::vector<std::uint64_t>{50, 100, 120, 120}
                                               : std::vector<std::uint64_t>{50, 100, 100};
    EXPECT_EQ(steps, want) << n;
    // Each loop event is followed by its scan_progress; the closing pair is
    // scan_progress then validation-progress.
    auto all = shell.events();
    ASSERT_EQ(all.size(), 1 + 2 * (want.size() - 1) + 2);
    EXPECT_EQ(all[1].name, "validation-progress");
    EXPECT_EQ(all[2].name, "scan_progress");
    EXPECT_EQ(all[all.size() - 2].name, "scan_progress");
    EXPECT_EQ(all.back().name, "validation-progress");
  }
  // Entries are walked in ascending key order: the 50th is f1049.
  auto first = json::parse(named("validation-progress")[0].payload);
  EXPECT_EQ(first->find("current_file")->as_string(), "f1049");
  auto scan = json::parse(named("scan_progress")[1].payload);
  EXPECT_EQ(scan->find("current_file")->as_string(),
            "Checked: f1049 | Missing: 50 | Corrupted: 0 | Critical Missing: 0");
  EXPECT_EQ(scan->find("percentage")->as_f64(), 50.0);
}

// The events during the walk carry the latest 100 lines, so a folder whose
// every file differs costs events in step with its size; the result and the
// closing event carry every line.
TEST_F(Validation, ProgressEventsCarryTheLatestLinesAndTheResultAll) {
  for (int i = 0; i < 150; ++i) {
    const std::string key = "f" + std::to_string(1000 + i);
    put(key, "ab");
    entry(key, 3);
  }
  for (bool deep_check : {false, true}) {
    shell.clear_events();
    ValidationResult r = deep_check ? deep() : fast();
    ASSERT_EQ(r.validation_errors.size(), 150u);
    std::vector<std::pair<std::size_t, std::string>> seen;  // lines carried, the last of them
    for (auto& e : named("validation-progress")) {
      auto v = json::parse(e.payload);
      const auto& lines = v->find("errors")->as_array();
      ASSERT_EQ(lines.size(), v->find("failures")->as_array().size());
      seen.emplace_back(lines.size(), lines.empty() ? "" : lines.back().as_string().str());
    }
    const std::string last = "Size mismatch for f1149: expected 3, found 2";
    std::vector<std::pair<std::size_t, std::string>> want;
    if (deep_check) {
      want.emplace_back(0, "");
      for (int i = 10; i <= 150; i += 10)
        want.emplace_back(std::min(i, 100), "Size mismatch for f" + std::to_string(999 + i) + ": expected 3, found 2");
    } else {
      want = {{50, "Size mismatch for f1049: expected 3, found 2"},
              {100, "Size mismatch for f1099: expected 3, found 2"},
              {100, last},
              {150, last}};
    }
    EXPECT_EQ(seen, want) << (deep_check ? "deep" : "fast");
  }
}

TEST_F(Validation, TenEntriesScoreAndResultJsonByteForByte) {
  // Three missing (two of them critical), one of the wrong size, six sound.
  entry("Vyr.exe", 5);
  entry("Data/common.MPQ", 7);
  entry("Interface/a.txt", 3);
  put("Data/patch.MPQ", "12");
  entry("Data/patch.MPQ", 4);
  for (int i = 0; i < 6; ++i) {
    put("ok" + std::to_string(i), "x");
    entry("ok" + std::to_string(i), 1);
  }
  ValidationResult r = fast();
  EXPECT_LE(r.validation_time_ms, 10'000u);
  r.validation_time_ms = 7;
  EXPECT_EQ(
      json::write_compact(r),
      R"({"valid":false,"missing_files":["Data/common.MPQ","Interface/a.txt","Vyr.exe"],"corrupted_files":["Data/patch.MPQ"],"total_files_to_download":4,"total_download_size":19,"has_game_files":true,"validation_errors":["Size mismatch for Data/patch.MPQ: expected 4, found 2"],"validation_failures":[{"file":"Data/patch.MPQ","kind":"damaged","text":"Size mismatch for Data/patch.MPQ: expected 4, found 2"}],"critical_files_missing":["Data/common.MPQ","Vyr.exe"],"optional_files_missing":["Interface/a.txt"],"validation_time_ms":7,"files_checked":10,"integrity_score":0.40000004})");
  auto closing = named("scan_progress").back();
  EXPECT_EQ(json::parse(closing.payload)->find("current_file")->as_string(),
            "Fast validation complete! 4 files need updates (3 missing, 1 size mismatches).");
  auto last = named("validation-progress").back();
  EXPECT_EQ(
      last.payload,
      R"({"current_file":"Validation complete! 4 files need updates.","files_processed":10,"total_files":10,"bytes_processed":0,"total_bytes":25,"phase":"complete","errors":["Size mismatch for Data/patch.MPQ: expected 4, found 2"],"failures":[{"file":"Data/patch.MPQ","kind":"damaged","text":"Size mismatch for Data/patch.MPQ: expected 4, found 2"}]})");
}

TEST_F(Validation, EmptyCriticalFiles) {
  put("Vyr.exe", "");
  entry("Vyr.exe", 1000);  // wrong size and empty: listed once, two lines
  put("Data/patch.MPQ", "");
  entry("Data/patch.MPQ", 0);  // right size but empty: one line
  put("notes.txt", "");
  entry("notes.txt", 0);  // not critical: fine
  ValidationResult r = fast();
  EXPECT_EQ(r.corrupted_files, (std::vector<std::string>{"Data/patch.MPQ", "Vyr.exe"}));
  EXPECT_EQ(r.total_download_size, 1000u);
  EXPECT_EQ(r.validation_errors, (std::vector<std::string>{"Critical file Data/patch.MPQ is empty",
                                                           "Size mismatch for Vyr.exe: expected 1000, found 0",
                                                           "Critical file Vyr.exe is empty"}));
}

TEST_F(Validation, AllCriticalMissingScoresZeroAndPresenceFilesAreDetected) {
  for (auto p : kCriticalGameFiles) entry(std::string(p), 1);
  for (int i = 0; i < 200; ++i) {
    put("x" + std::to_string(i), "y");
    entry("x" + std::to_string(i), 1);
  }
  ValidationResult r = fast();
  EXPECT_EQ(r.critical_files_missing.size(), 13u);
  EXPECT_EQ(r.integrity_score, 0.0f);
  EXPECT_FALSE(r.has_game_files);
  put("Torvanis.exe", "");
  EXPECT_TRUE(fast().has_game_files);
  EXPECT_TRUE(detect_game_files(game.string()));
  EXPECT_FALSE(detect_game_files((tmp.path() / "nothing").string()));
}

// Installed is decided by the build itself: every entry in place and
// passing its checks, whatever the files are called; or a sign of the game,
// the client among them. An entry missing, changed or refused is not in place.
TEST_F(Validation, AFolderHoldingEveryEntryIsInstalledWhateverTheNames) {
  const std::string long_name(250, 'n');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool installed;
  } cases[] = {
      {"every entry in place, none of the fixed names", [] {}, true},
      {"one entry missing", [&] { fs::remove(game / "bin/run.sh"); }, false},
      {"one entry of another size", [&] { put("bin/run.sh", "longer bytes"); }, false},
      {"one changed in place, caught through the record",
       [&] {
         struct stat st;
         ::stat((game / "bin/run.sh").c_str(), &st);
         store_verified(game.string(), {{"bin/run.sh", {4, mtime_ns_of(st), std::string(64, 'f')}}});
       },
       false},
      {"one entry refused (a path this system cannot hold)",
       [&] {
         std::string deep;
         for (int i = 0; i < 17; ++i) deep += long_name + "/";
         entry(deep + "x.bin", 1);
       },
       false},
      {"the same with the client in place",
       [&] {
         std::string deep;
         for (int i = 0; i < 17; ++i) deep += long_name + "/";
         entry(deep + "x.bin", 1);
         put("Brimvale-VyR.exe", "");
       },
       true},
      {"the client alone, every entry missing",
       [&] {
         fs::remove_all(game);
         put("Brimvale-VyR.exe", "");
       },
       true},
  };
  for (const auto& c : cases) {
    fs::remove_all(game);
    manifest = FileManifest{};
    put("bin/run.sh", "abcd");
    entry("bin/run.sh", "abcd");
    put("assets/world.pak", "world");
    entry("assets/world.pak", "world");
    c.arrange();
    ValidationResult r = fast();
    EXPECT_EQ(r.has_game_files, c.installed) << c.name;
    // The launch's digest check samples its digests instead of reading the
    // record, so only a size or presence finding is its to agree with.
    if (std::string(c.name).find("record") == std::string::npos) {
      EXPECT_EQ(deep().has_game_files, c.installed) << c.name;
    }
  }
}

// The record is read beside the walk, one entry at a time in ascending key
// order: an entry whose size and time match stands for the file's content,
// so a wrong digest in it lists the file, while a file the record does not
// vouch for is digested (and found sound here).
TEST_F(Validation, TheRecordIsReadBesideTheWalkInItsOwnOrder) {
  // Its written form, members in ascending order.
  store_verified(tmp.path().string(), {{"x", {3, 7, "ab"}}, {"w\"q", {1, -2, "cd"}}});
  EXPECT_EQ(read_all(tmp.path() / ".vyr_verified.json"),
            R"({"files":{"w\"q":{"mtime_ns":-2,"sha256":"cd","size":1},"x":{"mtime_ns":7,"sha256":"ab","size":3}},)"
            R"("version":1})");

  const std::vector<std::string> keys{"a.bin", "b/c.bin", "d.bin"};
  for (const auto& k : keys) {
    put(k, "bytes of " + k);
    entry(k, "bytes of " + k);
  }
  auto member = [&](const std::string& key, const std::string& digest, const std::string& size = "") {
    struct stat st;
    ::stat((game / key).c_str(), &st);
    return json::write_compact(json::Value(key)) + ":{\"mtime_ns\":" + std::to_string(mtime_ns_of(st)) +
           ",\"sha256\":\"" + digest + "\",\"size\":" + (size.empty() ? std::to_string(st.st_size) : size) + "}";
  };
  const std::string wrong(64, 'f');
  auto good = [&](const std::string& key) { return member(key, digest_of("bytes of " + key)); };
  struct Case {
    const char* name;
    std::function<std::string()> record;
    std::vector<std::string> listed;
  } cases[] = {
      {"in order, the middle entry's digest wrong",
       [&] { return "{\"files\":{" + good("a.bin") + "," + member("b/c.bin", wrong) + "," + good("d.bin") + "}}"; },
       {"b/c.bin"}},
      {"entries for files no longer listed and one not of the record's form pass by",
       [&] {
         return "{\"version\":1,\"files\":{" + member("a.bin", wrong, "\"12\"") + "," + member("a0.bin", wrong) + "," +
                good("b/c.bin") + "," + member("d.bin", wrong) + "," + member("z.bin", wrong) + "}}";
       },
       {"d.bin"}},
      {"other forms: a list passes by, of a repeated member the last counts, an escaped digest is read",
       [&] {
         struct stat a, c, d;
         ::stat((game / "a.bin").c_str(), &a);
         ::stat((game / "b/c.bin").c_str(), &c);
         ::stat((game / "d.bin").c_str(), &d);
         std::string escaped = digest_of("bytes of d.bin");
         escaped = "\\u00" + std::to_string(static_cast<int>(escaped[0]) / 16) + "0123456789abcdef"[escaped[0] % 16] +
                   escaped.substr(1);
         return "{\"files\":{\"a.bin\":[" + std::to_string(mtime_ns_of(a)) + ",\"" + wrong + "\"," +
                std::to_string(a.st_size) + "],\"b/c.bin\":{\"sha256\":\"" + digest_of("bytes of b/c.bin") +
                "\",\"mtime_ns\":" + std::to_string(mtime_ns_of(c)) + ",\"size\":" + std::to_string(c.st_size) +
                ",\"sha256\":\"" + wrong + "\"},\"d.bin\":{\"mtime_ns\":" + std::to_string(mtime_ns_of(d)) +
                ",\"sha256\":\"" + escaped + "\",\"size\":" + std::to_string(d.st_size) + "}}}";
       },
       {"b/c.bin"}},
      {"out of order: the entries before a later key are not found",
       [&] { return "{\"files\":{" + member("d.bin", wrong) + "," + member("a.bin", wrong) + "}}"; },
       {"d.bin"}},
      {"a text that breaks part-way vouches for what came before",
       [&] { return "{\"files\":{" + member("a.bin", wrong) + "," + member("b/c.bin", wrong).substr(0, 20); },
       {"a.bin"}},
      {"no record at all: sizes alone", [&] { return std::string("[1,2]"); }, {}},
  };
  for (const auto& c : cases) {
    std::ofstream(game / ".vyr_verified.json", std::ios::binary | std::ios::trunc) << c.record();
    ValidationResult r = fast();
    EXPECT_EQ(r.corrupted_files, c.listed) << c.name;
    for (const auto& line : r.validation_errors) EXPECT_EQ(line.rfind("Hash mismatch for ", 0), 0u) << c.name;
  }
}

// A refused entry is reported and logged, so the page can name it; the rest
// of the folder is checked as usual.
TEST_F(Validation, AnOverlongEntryIsReportedAndLogged) {
  std::string deep(250, 'd');
  std::string key;
  for (int i = 0; i < 17; ++i) key += deep + "/";
  key += "x.bin";
  put("a.bin", "a");
  entry("a.bin", "a");
  entry(key, 1);
  put("Data/patch.MPQ", "p");
  entry("Data/patch.MPQ", "p");
  ValidationResult r = fast();
  const std::string line = "Refused manifest path " + key + ": the path is longer than the system allows";
  EXPECT_EQ(r.validation_errors, std::vector<std::string>{line});
  EXPECT_TRUE(r.missing_files.empty());
  EXPECT_TRUE(r.corrupted_files.empty());
  EXPECT_EQ(r.files_checked, 3u);
  EXPECT_TRUE(r.has_game_files);  // a presence file is there
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  (void)fast();
  const std::string logged = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  EXPECT_NE(logged.find(line + "\n"), std::string::npos) << logged;
}

// Keys that would lead out of the folder become error lines; nothing is
// listed, created or looked at for them.
TEST_F(Validation, RefusedKeysAreErrorLinesOnly) {
  fs::create_directories(game);
  fs::path outside = tmp.path() / "outside.bin";
  std::ofstream(outside) << "canary";
  fs::create_directories(tmp.path() / "elsewhere");
  std::ofstream(tmp.path() / "elsewhere" / "x.bin") << "abc";
  fs::create_directory_symlink(tmp.path() / "elsewhere", game / "Linked");
  for (const char* k : {"../outside.bin", "Data\\..\\..\\outside.bin", "Linked/x.bin"}) entry(k, 6);
  entry(outside.string(), 6);
  ValidationResult r = fast();
  EXPECT_TRUE(r.missing_files.empty());
  EXPECT_TRUE(r.corrupted_files.empty());
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.files_checked, 4u);
  std::vector<std::string> want = {
      "Refused manifest path ../outside.bin: the path has a \"..\" component",
      "Refused manifest path " + outside.string() + ": the path is absolute",
      "Refused manifest path Data\\..\\..\\outside.bin: the path holds a backslash",
      "Refused manifest path Linked/x.bin: its folder leads outside the game folder",
  };
  EXPECT_EQ(r.validation_errors, want);
  EXPECT_EQ(read_all(outside), "canary");
}

TEST_F(Validation, LinksAreFollowedOnlyInsideTheFolder) {
  put("real.bin", "abcd");
  fs::create_symlink(game / "real.bin", game / "inner.bin");
  std::ofstream(tmp.path() / "secret") << "abcd";
  fs::create_symlink(tmp.path() / "secret", game / "outer.bin");
  fs::create_symlink(tmp.path() / "gone", game / "dangling.bin");
  entry("inner.bin", "abcd");
  entry("outer.bin", "abcd");
  entry("dangling.bin", "abcd");
  ValidationResult r = fast();
  EXPECT_EQ(r.missing_files, std::vector<std::string>{"dangling.bin"});
  EXPECT_EQ(r.corrupted_files, std::vector<std::string>{"outer.bin"});
  EXPECT_EQ(r.validation_errors,
            std::vector<std::string>{
                "Cannot read metadata for outer.bin: it is a symbolic link leading outside the game folder"});
}

TEST_F(Validation, DeepCheckDigestsCriticalFilesAndEveryTenthEntry) {
  // 25 entries in key order e01..e25, every one the right size but with the
  // wrong bytes; plus a critical file, likewise, sorted first.
  put("Data/patch.MPQ", "XXXX");
  entry("Data/patch.MPQ", "abcd");
  for (int i = 1; i <= 24; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "e%02d", i);
    put(name, "bad!");
    entry(name, "good");
  }
  ValidationResult r = deep();
  // Index 1 is the critical file; indexes 10 and 20 are e09 and e19.
  EXPECT_EQ(r.corrupted_files, (std::vector<std::string>{"Data/patch.MPQ", "e09", "e19"}));
  ASSERT_EQ(r.validation_errors.size(), 3u);
  EXPECT_EQ(r.validation_errors[1],
            "Hash mismatch for e09: expected " + digest_of("good") + ", found " + digest_of("bad!"));
  EXPECT_EQ(r.total_download_size, 12u);
  std::vector<std::uint64_t> steps;
  for (auto& e : shell.events()) {
    EXPECT_EQ(e.name, "validation-progress");
    auto v = json::parse(e.payload);
    EXPECT_EQ(v->find("phase")->as_string(), "deep_validating");
    steps.push_back(v->find("files_processed")->as_uint());
  }
  EXPECT_EQ(steps, (std::vector<std::uint64_t>{0, 10, 20, 25}));
  EXPECT_EQ(json::parse(shell.events()[0].payload)->find("current_file")->as_string(),
            "Starting deep validation (including hash verification)...");
  // The same manifest samples the same files again.
  shell.clear_events();
  EXPECT_EQ(deep().corrupted_files, r.corrupted_files);
}

TEST_F(Validation, DeepCheckComparesDigestsExactlyAndKeepsUnreadableFiles) {
  put("Vyr.exe", "abc");
  entry("Vyr.exe", 3, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  fs::create_directories(game / "VyrError.exe");  // a folder where a file should be: opens, cannot be read
  struct stat st;
  ASSERT_EQ(::lstat((game / "VyrError.exe").c_str(), &st), 0);
  entry("VyrError.exe", static_cast<std::uint64_t>(st.st_size));
  ValidationResult r = deep();
  EXPECT_EQ(r.corrupted_files, std::vector<std::string>{"Vyr.exe"});
  ASSERT_EQ(r.validation_errors.size(), 2u);
  EXPECT_EQ(r.validation_errors[0].substr(0, 25), "Hash mismatch for Vyr.exe");
  EXPECT_EQ(r.validation_errors[1],
            "Failed to calculate hash for VyrError.exe: Failed to read file for hashing: Is a directory");
}

// Each entry of the error list comes with its kind, set where the fault is
// found, in the same order and with the same text; the events carry them too.
TEST_F(Validation, EachErrorCarriesTheKindOfItsCause) {
  std::string overlong;
  for (int i = 0; i < 17; ++i) overlong += std::string(250, 'd') + "/";
  overlong += "x.bin";
  std::ofstream(tmp.path() / "secret") << "abcd";
  put("short.bin", "ab");
  entry("short.bin", "abcd");  // size
  put("Data/patch.MPQ", "");
  entry("Data/patch.MPQ", 4);  // a critical file empty: its size and its emptiness
  put("e10", "bad!");
  entry("e10", "good");  // content: the deep check digests every tenth entry
  fs::create_directories(game / "VyrError.exe");
  struct stat st;
  ASSERT_EQ(::lstat((game / "VyrError.exe").c_str(), &st), 0);
  entry("VyrError.exe", static_cast<std::uint64_t>(st.st_size));  // critical, digested, cannot be read
  fs::create_symlink(tmp.path() / "secret", game / "outer.bin");
  entry("outer.bin", "abcd");  // a link leading out
  entry("../up.bin", 1);       // unsafe
  entry(overlong, 1);          // too long for this folder
  // Five more in place, so that e10 is the tenth entry in key order.
  for (int i = 1; i <= 5; ++i) {
    put("c0" + std::to_string(i), "");
    entry("c0" + std::to_string(i), 0);
  }

  using Kinds = std::vector<std::pair<std::string, std::string>>;
  auto kinds = [](const ValidationResult& r) {
    Kinds out;
    for (const auto& f : r.validation_failures) out.emplace_back(f.file, f.kind);
    return out;
  };
  auto texts = [](const std::vector<ValidationFailure>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.text);
    return out;
  };
  struct Case {
    const char* what;
    std::function<ValidationResult()> check;
    Kinds want;
  };
  const Case cases[] = {
      {"fast",
       [this] { return fast(); },
       {{"../up.bin", "unsafe"},
        {"Data/patch.MPQ", "damaged"},  // its size
        {"Data/patch.MPQ", "damaged"},  // empty, as a critical file
        {overlong, "name_too_long"},
        {"outer.bin", "failed"},
        {"short.bin", "damaged"}}},
      {"deep",
       [this] { return deep(); },
       {{"../up.bin", "unsafe"},
        {"Data/patch.MPQ", "damaged"},
        {"VyrError.exe", "failed"},
        {overlong, "name_too_long"},
        {"e10", "damaged"},
        {"outer.bin", "failed"},
        {"short.bin", "damaged"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell.clear_events();
    ValidationResult r = c.check();
    EXPECT_EQ(kinds(r), c.want);
    EXPECT_EQ(texts(r.validation_failures), r.validation_errors);
    auto last = json::read<ValidationProgress>(named("validation-progress").back().payload);
    ASSERT_TRUE(last) << named("validation-progress").back().payload;
    EXPECT_EQ(last->failures, r.validation_failures);
  }
  rt::Runtime runtime(1, 1);
  auto none = *rt::block_on(runtime, settle(validate_installation(gm, (tmp.path() / "nothing").string(), shell)));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(kinds(*none), (Kinds{{"", "not_found"}}));
}

TEST_F(Validation, InstallationOfAMissingFolderOrABadPath) {
  rt::Runtime runtime(1, 1);
  auto r = *rt::block_on(runtime, settle(validate_installation(gm, (tmp.path() / "nothing").string(), shell)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      json::write_compact(*r),
      R"({"valid":false,"missing_files":[],"corrupted_files":[],"total_files_to_download":0,"total_download_size":0,"has_game_files":false,"validation_errors":["Game directory does not exist"],"validation_failures":[{"file":"","kind":"not_found","text":"Game directory does not exist"}],"critical_files_missing":[],"optional_files_missing":[],"validation_time_ms":0,"files_checked":0,"integrity_score":0.0})");
  EXPECT_TRUE(shell.events().empty());
  for (const char* bad : {"", "relative/game"}) {
    auto e = *rt::block_on(runtime, settle(validate_installation(gm, bad, shell)));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().substr(0, 19), "Invalid game path: ") << bad;
  }
}

// A manifest large enough to be looked at ahead of the walk on several
// threads: findings, lines and events still come in key order, and a file
// the record does not vouch for is still read and checked.
TEST_F(Validation, ALargeManifestIsReportedInKeyOrder) {
  const int n = 5000;
  std::vector<std::string> want_missing, want_errors;
  VerifiedMap stale;
  auto key_of = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "d%02d/f%05d.pak", i / 400, i);
    return std::string(buf);
  };
  for (int i = 0; i < n; ++i) {
    const std::string key = key_of(i), bytes = "content " + std::to_string(i);
    if (i % 7 == 0) {
      entry(key, bytes);
      want_missing.push_back(key);
    } else if (i % 11 == 0) {
      put(key, bytes);
      entry(key, bytes.size() + 1, digest_of(bytes));
      want_errors.push_back("Size mismatch for " + key + ": expected " + std::to_string(bytes.size() + 1) + ", found " +
                            std::to_string(bytes.size()));
    } else {
      put(key, bytes);
      entry(key, bytes);
      if (i % 997 == 1) {
        // A record entry of another time: the file is digested again, and
        // one whose manifest digest differs is damaged.
        stale[key] = VerifiedEntry{bytes.size(), 1, digest_of(bytes)};
        if (i == 998) {
          manifest.files[key].hash = std::string(64, 'a');
          want_errors.push_back("Hash mismatch for " + key + ": expected " + std::string(64, 'a') + ", found " +
                                digest_of(bytes));
        }
      } else {
        struct stat st;
        ASSERT_EQ(::stat((game / key).c_str(), &st), 0);
        stale[key] = VerifiedEntry{bytes.size(), mtime_ns_of(st), digest_of(bytes)};
      }
    }
  }
  ASSERT_EQ(store_verified(game.string(), stale), "");
  ValidationResult r = fast();
  EXPECT_EQ(r.files_checked, static_cast<std::uint64_t>(n));
  EXPECT_EQ(r.missing_files, want_missing);
  EXPECT_EQ(r.validation_errors, want_errors);
  ASSERT_EQ(r.corrupted_files.size(), want_errors.size());
  std::vector<std::uint64_t> steps;
  std::vector<std::string> files;
  for (auto& e : named("validation-progress")) {
    auto v = json::parse(e.payload);
    steps.push_back(v->find("files_processed")->as_uint());
    files.push_back(v->find("current_file")->as_string());
  }
  ASSERT_EQ(steps.size(), static_cast<std::size_t>(n / 50 + 1));
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    EXPECT_EQ(steps[i], (i + 1) * 50);
    EXPECT_EQ(files[i], key_of(static_cast<int>((i + 1) * 50 - 1)));
  }
  // The files digested again are in the record with their times now.
  auto record = load_verified(game.string());
  ASSERT_TRUE(record);
  EXPECT_NE(record->at(key_of(1)).mtime_ns, 1);
}

}  // namespace
}  // namespace vyr::game_manager
