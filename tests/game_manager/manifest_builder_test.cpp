// Manifest generation over real folders, and the manifest writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <tbb/task_arena.h>

#include "game_manager/manifest_builder.hpp"
#include "json/json.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/flush_fault.hpp"
#include "support/no_read_override.hpp"
#include "support/temp_dir.hpp"

namespace vyr::game_manager {
namespace {

namespace fs = std::filesystem;
using shell::testing::FakeShell;
using vyr::test_support::TempDir;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// relative path -> digest, as sha256sum prints them for every file below root.
std::map<std::string, std::string> sha256sum_of(const fs::path& root) {
  std::string cmd = "cd '" + root.string() + "' && find . -type f -print0 | xargs -0 sha256sum";
  std::map<std::string, std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char line[4096];
  while (p && std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out[s.substr(66 + 2)] = s.substr(0, 64);  // "<hex>  ./<path>"
  }
  if (p) ::pclose(p);
  return out;
}

struct Run {
  shell::Result<FileManifest> manifest;
  std::vector<ScanProgress> events;
  std::string log;
};

Run run(const fs::path& src, const std::string& cdn = "https://cdn.test/build") {
  FakeShell app;
  testing::internal::CaptureStdout();
  auto m = generate_build_manifest(src.string(), "1.4.2", cdn, app);
  std::string log = testing::internal::GetCapturedStdout();
  std::vector<ScanProgress> events;
  for (const auto& e : app.events()) {
    if (e.name != "scan_progress") continue;
    auto v = json::parse(e.payload).value();
    ScanProgress p;
    p.current_file = v.find("current_file")->as_string();
    p.files_processed = v.find("files_processed")->as_uint();
    p.total_files = v.find("total_files")->as_uint();
    p.percentage = v.find("percentage")->as_f64();
    p.total_size_scanned = v.find("total_size_scanned")->as_uint();
    events.push_back(p);
  }
  return {std::move(m), std::move(events), std::move(log)};
}

TEST(ManifestGeneration, DigestsSizesAndAddressesMatchTheFiles) {
  TempDir tmp("vyr-manifest");
  fs::path src = tmp.path() / "build";
  put(src / "Vyr.exe", std::string(200'000, 'x'));
  put(src / "Data" / "patch.MPQ", "patch bytes");
  put(src / "Data" / "enUS" / "empty.txt", "");
  put(src / "Data" / "deep" / "er" / "blob.bin", std::string(70'000, '\0') + "tail");
  put(src / "name with space.txt", "spaces");
  put(src / "caf\xc3\xa9.txt", "utf8 name");
  fs::create_symlink(src / "Vyr.exe", src / "link.exe");  // links are not followed

  auto r = run(src);
  ASSERT_TRUE(r.manifest.ok()) << r.manifest.error();
  const FileManifest& m = r.manifest.value();
  auto expected = sha256sum_of(src);
  expected.erase("link.exe");
  ASSERT_EQ(m.files.size(), expected.size());
  std::uint64_t total = 0;
  for (const auto& [rel, digest] : expected) {
    auto it = m.files.find(rel);
    ASSERT_NE(it, m.files.end()) << rel;
    EXPECT_EQ(it->second.hash, digest) << rel;
    EXPECT_EQ(it->second.size, fs::file_size(src / rel)) << rel;
    EXPECT_EQ(it->second.path, rel);
    EXPECT_EQ(it->second.url, "https://cdn.test/build/" + rel);
    total += it->second.size;
  }
  EXPECT_EQ(m.total_size, total);
  EXPECT_EQ(m.version, "1.4.2");
  // Compact form, keys in their declared order.
  std::string text = json::write_compact(m);
  EXPECT_LT(text.find("\"files\""), text.find("\"version\""));
  EXPECT_LT(text.find("\"version\""), text.find("\"total_size\""));
}

TEST(ManifestGeneration, SkipPatternsAreCaseSensitiveSubstrings) {
  struct Case {
    const char* path;
    const char* pattern;  // nullptr: hashed
  };
  const Case cases[] = {
      {"Data/Logs/server.txt", "Logs/"},
      {"Interface/Art/banner.png", "Interface/"},
      {"CombatLogs/a.txt", "Logs/"},
      {"errors.log", ".log"},
      {"notes.logbook", ".log"},
      {"a/.git/HEAD", ".git/"},
      {"deep/x/.git/objects/ab", ".git/"},
      {".svn/entries", ".svn/"},
      {"Data/.DS_Store", ".DS_Store"},
      {"Thumbs.db", "Thumbs.db"},
      {"desktop.ini", "desktop.ini"},
      {"x.tmp", ".tmp"},
      {"x.temp", ".temp"},
      {"Cache/a", "Cache/"},
      {"WTF/Config.wtf", "WTF/"},
      {"Screenshots/s.jpg", "Screenshots/"},
      {"Addons/AddOns/x.lua", "AddOns/"},
      {"logs/a.txt", nullptr},
      {"data.LOG", nullptr},
      {"interface/x", nullptr},
      {"Data/patch.MPQ", nullptr},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    bool skipped = should_skip_path(c.path);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(skipped, c.pattern != nullptr) << c.path;
    if (c.pattern) {
      EXPECT_EQ(log, std::string("Skipping file: ") + c.path + " (matches pattern: " + c.pattern + ")\n");
    } else {
      EXPECT_EQ(log, "") << c.path;
    }
  }

  // The same through a walk: only the unskipped files reach the manifest.
  TempDir tmp("vyr-manifest");
  fs::path src = tmp.path() / "build";
  for (const auto& c : cases) put(src / c.path, c.path);
  auto r = run(src);
  ASSERT_TRUE(r.manifest.ok()) << r.manifest.error();
  std::set<std::string> keys;
  for (const auto& [k, v] : r.manifest.value().files) keys.insert(k);
  std::set<std::string> want;
  for (const auto& c : cases)
    if (!c.pattern) want.insert(c.path);
  EXPECT_EQ(keys, want);
  EXPECT_NE(r.log.find("Found 4 files to process\n"), std::string::npos) << r.log;
}

TEST(ManifestGeneration, ProgressEveryTenthFileAndTheLast) {
  TempDir tmp("vyr-manifest");
  fs::path src = tmp.path() / "build";
  std::uint64_t total = 0;
  for (int i = 0; i < 25; ++i) {
    std::string body(100 + i, 'a' + i % 26);
    total += body.size();
    put(src / ("f" + std::to_string(i) + ".bin"), body);
  }
  auto r = run(src);
  ASSERT_TRUE(r.manifest.ok()) << r.manifest.error();
  ASSERT_EQ(r.events.size(), 5u);
  EXPECT_EQ(r.events.front().current_file, "Starting scan...");
  EXPECT_EQ(r.events.front().total_files, 25u);
  EXPECT_EQ(r.events.front().percentage, 0.0);
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 1; i + 1 < r.events.size(); ++i) {
    counts.push_back(r.events[i].files_processed);
    EXPECT_TRUE(r.manifest.value().files.count(r.events[i].current_file)) << r.events[i].current_file;
    EXPECT_EQ(r.events[i].total_files, 25u);
  }
  std::sort(counts.begin(), counts.end());  // jobs finish in any order
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{10, 20, 25}));
  for (std::size_t i = 1; i + 1 < r.events.size(); ++i)
    if (r.events[i].files_processed == 25) {
      EXPECT_EQ(r.events[i].percentage, 100.0);
      EXPECT_EQ(r.events[i].total_size_scanned, total);
    }
  const ScanProgress& last = r.events.back();
  EXPECT_EQ(last.current_file, "Complete!");
  EXPECT_EQ(last.files_processed, 25u);
  EXPECT_EQ(last.percentage, 100.0);
  EXPECT_EQ(last.total_size_scanned, total);
  EXPECT_NE(r.log.find("Manifest generation complete: 25 files, " + std::to_string(total) + " total size\n"),
            std::string::npos);
}

// Progress is sent every tenth file, and for builds of many files at a
// stride that keeps the events to about a thousand.
TEST(ManifestGeneration, ProgressStrideKeepsTheEventsToAboutAThousand) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {1, 10}, {25, 10}, {10'000, 10}, {10'001, 20}, {20'000, 20}, {100'000, 100}, {1'000'000, 1'000},
  };
  for (const auto& [total, stride] : cases) {
    EXPECT_EQ(scan_progress_stride(total), stride) << total;
    EXPECT_LE(total / scan_progress_stride(total), 1'000u) << total;
  }
}

// The manifest is written in the order it always was: that of a table
// sized for every file and filled in the order of a depth-first walk that
// takes each folder's entries as the file system lists them. The folders
// are read in parallel; the order must not show it.
TEST(ManifestGeneration, EntriesAreWrittenInWalkOrder) {
  TempDir tmp("vyr-manifest");
  fs::path src = tmp.path() / "build";
  for (int d = 0; d < 12; ++d)
    for (int i = 0; i < 25; ++i)
      put(src / ("d" + std::to_string(d)) / ("s" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".bin"),
          std::string(static_cast<std::size_t>(i * 37 + d), 'x'));
  put(src / "top.exe", "top");
  put(src / "Logs" / "skipped.txt", "skipped");
  fs::create_directories(src / "empty" / "inner");
  auto r = run(src);
  ASSERT_TRUE(r.manifest.ok()) << r.manifest.error();
  const FileManifest& got = r.manifest.value();

  std::vector<std::string> walk;
  for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it)
    if (it->symlink_status().type() == fs::file_type::regular) {
      std::string rel = it->path().lexically_relative(src).generic_string();
      if (rel.find("Logs/") == std::string::npos) walk.push_back(rel);
    }
  FileManifest want;
  want.version = got.version;
  want.total_size = got.total_size;
  want.files.reserve(walk.size());
  for (const auto& rel : walk) want.files.insert_or_assign(rel, got.files.at(rel));
  EXPECT_EQ(json::write_indented(got), json::write_indented(want));
}

// Walks that cannot give the whole build fail with the path and the
// system's text, and no manifest (an empty one least of all) comes out.
TEST(ManifestGeneration, WalksThatCannotListTheBuildFail) {
  TempDir tmp("vyr-manifest");
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative paths put into the folder
    const char* locked;              // a subfolder made mode 000, or nullptr
    std::string error;               // the whole text; "<src>" is the folder
  };
  const std::vector<Case> cases = {
      {"empty", {}, nullptr, "No files to put into the manifest in <src>"},
      {"only skipped",
       {"Logs/a.txt", "x.log", "Interface/ui.lua"},
       nullptr,
       "No files to put into the manifest in <src>"},
      // Readable files before and after it in the walk must not hide it.
      {"locked subfolder",
       {"a.bin", "Data/b.bin", "zz/c.bin", "Locked/d.bin"},
       "Locked",
       "Error walking directory: <src>/Locked: Permission denied"},
      {"locked nested",
       {"a.bin", "Data/deep/d.bin", "Data/e.bin"},
       "Data/deep",
       "Error walking directory: <src>/Data/deep: Permission denied"},
  };
  for (const auto& c : cases) {
    fs::path src = tmp.path() / c.name;
    fs::create_directories(src);
    for (const auto& f : c.files) put(src / f, f);
    if (c.locked) fs::permissions(src / c.locked, fs::perms::none);
    std::string want = c.error;
    want.replace(want.find("<src>"), 5, src.string());
    {
      vyr::test_support::NoReadOverride guard;
      ASSERT_TRUE(guard.ok());
      // The folders are read on the worker pool, whose threads keep their
      // rights; one worker means the calling thread, which has none.
      tbb::task_arena one(1);
      auto r = one.execute([&] { return run(src); });
      ASSERT_FALSE(r.manifest.ok()) << c.name;
      EXPECT_EQ(r.manifest.error(), want) << c.name;
      EXPECT_TRUE(r.events.empty()) << c.name;
      EXPECT_EQ(r.log.find("Manifest generation complete"), std::string::npos) << c.name;
    }
    if (c.locked) fs::permissions(src / c.locked, fs::perms::owner_all);
  }
}

// A file the walk lists but cannot read fails with its path, as before.
TEST(ManifestGeneration, UnreadableFileFailsWithItsPath) {
  TempDir tmp("vyr-manifest");
  fs::path src = tmp.path() / "build";
  put(src / "a.bin", "a");
  put(src / "secret.bin", "s");
  fs::permissions(src / "secret.bin", fs::perms::none);
  vyr::test_support::NoReadOverride guard;
  ASSERT_TRUE(guard.ok());
  // Hashing runs on the worker pool, whose threads keep their rights; one
  // worker means the calling thread, which has none.
  tbb::task_arena one(1);
  auto r = one.execute([&] { return run(src); });
  ASSERT_FALSE(r.manifest.ok());
  EXPECT_EQ(r.manifest.error().rfind("Failed to hash file " + (src / "secret.bin").string() + ": ", 0), 0u)
      << r.manifest.error();
}

TEST(ManifestGeneration, TrailingSlashOfTheAddressIsKept) {
  TempDir tmp("vyr-manifest");
  put(tmp.path() / "b" / "a.txt", "a");
  auto r = run(tmp.path() / "b", "https://cdn.test/");
  ASSERT_TRUE(r.manifest.ok());
  EXPECT_EQ(r.manifest.value().files.at("a.txt").url, "https://cdn.test//a.txt");
}

TEST(ManifestGeneration, RefusedSourcesAndNames) {
  TempDir tmp("vyr-manifest");
  put(tmp.path() / "plain.bin", "one file");
  struct Case {
    std::string source;
    std::string bad_name;  // put into the source folder first when set
    std::string error_has;
  };
  const std::vector<Case> cases = {
      {(tmp.path() / "missing").string(), "", "Source directory does not exist"},
      // A plain file would become an entry under an empty key.
      {(tmp.path() / "plain.bin").string(), "", "Source path is not a directory"},
      {(tmp.path() / "bs").string(), "Data\\patch.MPQ", "holds a backslash: Data\\patch.MPQ"},
      {(tmp.path() / "latin1").string(), "caf\xe9.txt", "is not UTF-8: caf"},
      {(tmp.path() / "ctl").string(), "bad\x01name", "Cannot put a file into the manifest: bad\\x01name"},
  };
  for (const auto& c : cases) {
    if (!c.bad_name.empty()) {
      put(fs::path(c.source) / "fine.txt", "ok");
      put(fs::path(c.source) / c.bad_name, "x");
    }
    auto r = run(c.source);
    ASSERT_FALSE(r.manifest.ok()) << c.source;
    EXPECT_NE(r.manifest.error().find(c.error_has), std::string::npos) << r.manifest.error();
    EXPECT_TRUE(r.events.empty()) << c.source;
  }
}

// The skip test comes before the name checks: a skipped file with a name
// that could never be a manifest key does not stop the build.
TEST(ManifestGeneration, SkippedFilesWithOddNamesDoNotFail) {
  TempDir tmp("vyr-manifest");
  fs::path src = tmp.path() / "build";
  const char* odd[] = {
      "Logs/caf\xe9.txt",           // not UTF-8
      "Data/Logs\\old.txt",         // a backslash, which reads as "Logs/"
      "Interface/bad\x01name.lua",  // a control character
      "crash\\dump.log",
  };
  for (const char* p : odd) put(src / p, "x");
  put(src / "Data" / "patch.MPQ", "kept");
  auto r = run(src);
  ASSERT_TRUE(r.manifest.ok()) << r.manifest.error();
  ASSERT_EQ(r.manifest.value().files.size(), 1u);
  EXPECT_TRUE(r.manifest.value().files.count("Data/patch.MPQ"));
  std::size_t skipped = 0;
  for (std::size_t at = r.log.find("Skipping file: "); at != std::string::npos;
       at = r.log.find("Skipping file: ", at + 1))
    ++skipped;
  EXPECT_EQ(skipped, std::size(odd)) << r.log;
  EXPECT_NE(r.log.find("(matches pattern: Logs/)"), std::string::npos) << r.log;
}

TEST(ManifestWriter, SavedThenReadBackEqual) {
  TempDir tmp("vyr-manifest");
  FileManifest m;
  m.version = "2.0.0";
  for (int i = 0; i < 40; ++i) {
    std::string k = "Data/file" + std::to_string(i) + ".MPQ";
    m.files[k] =
        FileInfo{std::string(64, 'a' + i % 6), static_cast<std::uint64_t>(i * 1000), k, "https://cdn.test/" + k};
  }
  m.total_size = 780000;
  fs::path out = tmp.path() / "manifest.json";
  // A longer old file: nothing of it may survive.
  put(out, std::string(1 << 20, 'Z'));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(write_manifest_file(m, out.string()).ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Manifest saved to: " + out.string() + "\n");
  std::string text = slurp(out);
  EXPECT_EQ(text.find('Z'), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\n  \"files\": {\n", 0), 0u) << text.substr(0, 40);
  auto back = json::read<FileManifest>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), m);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  FileManifest empty;
  empty.version = "x";
  empty.total_size = 7;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(write_manifest_file(empty, out.string()).ok());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp(out), "{\n  \"files\": {},\n  \"version\": \"x\",\n  \"total_size\": 7\n}");
}

TEST(ManifestWriter, AFailedFlushFailsTheWriteAndKeepsTheOldFile) {
  TempDir tmp("vyr-manifest");
  fs::path out = tmp.path() / "manifest.json";
  put(out, "old");
  auto open_files = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const auto before = open_files();
  shell::Status s;
  {
    test_support::ScopedFlushFault fault([&](const fs::path& p) { return p.parent_path() == tmp.path(); });
    s = write_manifest_file(FileManifest{}, out.string());
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to write manifest file: Input/output error");
  EXPECT_EQ(slurp(out), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1) << "a temporary file left";
  EXPECT_EQ(open_files(), before) << "the temporary file's descriptor left open";
}

TEST(ManifestWriter, MissingFolderFailsAndCreatesNothing) {
  TempDir tmp("vyr-manifest");
  fs::path out = tmp.path() / "nope" / "manifest.json";
  auto s = write_manifest_file(FileManifest{}, out.string());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to write manifest file: No such file or directory");
  EXPECT_FALSE(fs::exists(tmp.path() / "nope"));
}

}  // namespace
}  // namespace vyr::game_manager
