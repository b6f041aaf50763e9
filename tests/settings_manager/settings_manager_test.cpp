/*
 * Exercises loading and saving the settings record against a temporary folder, and the close
 * handling that depends on the record. The fixture combines a fake shell that names the data
 * folder, a disk layer whose calls can fail or block, and a callback that records start-at-login
 * changes. A test usually prepares files, builds and loads a manager, saves through it, then
 * compares three things: the record in memory, the bytes on disk and the captured log lines.
 * Faults set on the shared disk object reach a manager already built, but replacing the object
 * works only before the manager is made.
 */
#include "support/flush_fault.hpp"
#include "support/temp_dir.hpp"
#include "settings_manager/settings_manager.hpp"
#include "window_close/window_close.hpp"

#include "shell/testing/fake_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr::settings {
namespace {

namespace fs = std::filesystem;
using shell::testing::FakeShell;

class TempDir : public vyr::test_support::TempDir {
 public:
  TempDir() : vyr::test_support::TempDir("vyr-settings") {}
};

using vyr::test_support::read_all;

// Truncates an existing file but keeps its mode, and follows a symlink to its target. The stream
// closes on return, so the bytes can be read by the next step. A missing parent folder makes the
// open fail without a report, so callers create the folder first.
void write_all(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// The exact bytes a successful save has to leave in the file.
std::string pretty(const AppSettings& s) { return app_settings_to_pretty_json(s); }

// The disk, with chosen calls made to fail or to wait.
class FaultyFiles : public DiskFiles {
 public:
  std::optional<std::string> write_error;  // every atomic write fails with this
  std::optional<std::string> mkdir_error;
  std::function<void(const fs::path&)> before_write;  // runs inside every write

  // The error is returned before the real call, so a simulated failure leaves the disk as it was.
  shell::Status create_directories(const fs::path& dir) override {
    if (mkdir_error) return shell::Err(*mkdir_error);
    return DiskFiles::create_directories(dir);
  }
  // The hook runs first, even if the write is then made to fail. The simulated error comes before
  // the real write, so the target keeps its former content. Copies of damaged files pass through
  // here as well, which lets one fault cover both.
  shell::Status write_atomically(const fs::path& file, std::string_view bytes) override {
    if (before_write) before_write(file);
    if (write_error) return shell::Err(*write_error);
    return DiskFiles::write_atomically(file, bytes);
  }
};

struct Captured {
  std::string out, err;
};

// Redirects the standard streams of the whole process while f runs, so output from other threads
// is collected too. GoogleTest allows one capture per stream at a time, so calls must not nest or
// overlap. An ASSERT inside f leaves only f; the test itself goes on after it.
template <class F>
Captured capture(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  Captured c;
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not created yet: the store makes the folder itself.
    data_dir = tmp.path() / "xdg-data" / "com.brimvale.vyr-launcher";
    shell.set_app_data_dir(data_dir);
    // A fresh object without faults. Tests keep this pointer to switch faults on and off while a
    // manager is using the same object.
    files = std::make_shared<FaultyFiles>();
  }

  // Builds a manager without loading anything. Its callback captures the fixture, so the manager
  // must not be used after the fixture is gone. The callback records the request before returning,
  // so a call that reports an error is recorded as well; an empty result means success.
  std::unique_ptr<SettingsManager> make() {
    return std::make_unique<SettingsManager>(shell, default_settings(), files, [this](bool on) {
      std::lock_guard lock(auto_start_mu);  // saves may run at once
      auto_start_calls.push_back(on);
      return auto_start_error;
    });
  }
  // Stands for one process start: builds a manager and loads the file. The log lines are captured
  // even when the caller passes no place for them.
  std::unique_ptr<SettingsManager> loaded(Captured* logs = nullptr) {
    auto m = make();
    auto c = capture([&] { m->load_settings_file(); });
    if (logs) *logs = c;
    return m;
  }
  fs::path file() const { return data_dir / "settings.json"; }
  fs::path corrupt() const { return data_dir / "settings.json.corrupt"; }

  TempDir tmp;
  fs::path data_dir;
  FakeShell shell;
  std::shared_ptr<FaultyFiles> files;
  std::mutex auto_start_mu;
  std::vector<bool> auto_start_calls;
  std::optional<std::string> auto_start_error;
};

TEST_F(SettingsStore, FirstStartWithoutFileUsesDefaultsAndWritesNothing) {
  Captured logs;
  auto m = loaded(&logs);
  EXPECT_EQ(logs.out, "Settings file not found, using defaults\n");
  EXPECT_EQ(logs.err, "");
  EXPECT_EQ(m->get_settings_blocking(), default_settings());
  EXPECT_FALSE(m->get_settings_blocking().game_path);
  // Loading creates the folder but not the file; the file first appears with a save.
  EXPECT_TRUE(fs::is_directory(data_dir));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(auto_start_calls.empty());  // loading never touches start at login
}

TEST_F(SettingsStore, GoodFileIsTakenAsItStandsWithoutDefaults) {
  fs::create_directories(data_dir);
  // close_to_tray is true in the defaults, so a null here shows that a file which parses is not
  // filled up from them. The unknown member is skipped.
  write_all(file(), "{\n  \"theme\": \"light\",\n  \"close_to_tray\": null,\n  \"unknown\": [1, {\"a\": 2}]\n}");
  Captured logs;
  auto m = loaded(&logs);
  EXPECT_EQ(logs.out, "Settings loaded from: " + file().string() + "\n");
  AppSettings want{};
  want.theme = "light";
  EXPECT_EQ(m->get_settings_blocking(), want);  // every other field stays absent
  EXPECT_TRUE(auto_start_calls.empty());
}

// Covers three kinds of damage. Bytes that are not UTF-8 are logged like a missing file and not as
// a parse failure, yet in all three cases the defaults are used and a copy of the file is kept.
TEST_F(SettingsStore, BrokenFileGivesDefaultsAndIsKeptAsCorrupt) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string out_line, err_prefix;
  };
  const Case cases[] = {
      {"syntax error", "{\n  \"theme\": \"light\",\n  oops\n}", "", "Failed to parse settings file: "},
      {"wrong type", "{\"auto_start\": \"yes\"}", "", "Failed to parse settings file: invalid type: "},
      {"not UTF-8", std::string("{\"theme\": \"\xFF\"}"), "Settings file not found, using defaults\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the copy kept in the previous round; otherwise the next damaged file would get a
    // numbered name and corrupt() would hold the wrong bytes.
    fs::remove_all(data_dir);
    fs::create_directories(data_dir);
    write_all(file(), c.bytes);
    Captured logs;
    auto m = loaded(&logs);
    EXPECT_EQ(m->get_settings_blocking(), default_settings());
    if (!c.out_line.empty()) {
      EXPECT_EQ(logs.out, c.out_line);
    }
    if (!c.err_prefix.empty()) {
      // rfind with position 0 is a test for a prefix. The log goes on with the parser's message
      // and the line about the kept copy.
      EXPECT_EQ(logs.err.rfind(c.err_prefix, 0), 0u) << logs.err;
      EXPECT_NE(logs.err.find(" at line "), std::string::npos) << logs.err;  // with its position
    }
    EXPECT_NE(logs.err.find("Kept unreadable settings file as: " + corrupt().string() + "\n"), std::string::npos)
        << logs.err;
    // The broken file itself is untouched until a save replaces it...
    EXPECT_EQ(read_all(file()), c.bytes);
    EXPECT_EQ(read_all(corrupt()), c.bytes);
    // ...and the copy outlives that save.
    ASSERT_TRUE(capture([&] { EXPECT_TRUE(m->save_settings(default_settings()).ok()); }).err.empty());
    EXPECT_EQ(read_all(file()), pretty(default_settings()));
    EXPECT_EQ(read_all(corrupt()), c.bytes);
  }
}

// Copies are told apart by content: the same bytes at a second start add nothing, while different
// bytes go to the next name, settings.json.2.corrupt, and leave the first copy alone.
TEST_F(SettingsStore, EachDamagedFileKeepsACopyOfItsOwnAndTheSameDamageIsKeptOnce) {
  fs::create_directories(data_dir);
  write_all(file(), "{first");
  loaded();
  loaded();  // the same broken file at the next start: no second copy
  EXPECT_EQ(read_all(corrupt()), "{first");
  EXPECT_FALSE(fs::exists(data_dir / "settings.json.2.corrupt"));

  write_all(file(), "{second");
  Captured logs;
  loaded(&logs);
  EXPECT_EQ(read_all(corrupt()), "{first");  // the earlier copy is never overwritten
  EXPECT_EQ(read_all(data_dir / "settings.json.2.corrupt"), "{second");
  EXPECT_NE(logs.err.find("Kept unreadable settings file as: " + (data_dir / "settings.json.2.corrupt").string()),
            std::string::npos)
      << logs.err;
}

// The copy fails at load, but the damaged file is still in place. The next save must copy it
// before replacing it, or its bytes would be lost.
TEST_F(SettingsStore, CopyThatCouldNotBeKeptAtLoadIsKeptBeforeTheFirstSave) {
  fs::create_directories(data_dir);
  write_all(file(), "{not json");
  files->write_error = "No space left on device (os error 28)";
  Captured logs;
  auto m = loaded(&logs);
  EXPECT_NE(logs.err.find("Failed to keep unreadable settings file as " + corrupt().string() +
                          ": No space left on device (os error 28)\n"),
            std::string::npos)
      << logs.err;
  // The manager shares this object, so the disk works again for the save below without a new
  // manager.
  files->write_error.reset();
  capture([&] { EXPECT_TRUE(m->save_settings(default_settings()).ok()); });
  EXPECT_EQ(read_all(corrupt()), "{not json");
  EXPECT_EQ(read_all(file()), pretty(default_settings()));
}

TEST_F(SettingsStore, SaveThenLoadGivesTheRecordBackAbsentFieldsIncluded) {
  auto m = loaded();
  AppSettings s = default_settings();
  s.game_path = "/home/player/Games/Torvanis \"EU\"";
  s.voice_input_device.reset();
  s.theme = "light";
  s.launch_parameters = "";
  s.max_download_speed = 4294967295u;
  s.close_to_tray.reset();
  Captured logs = capture([&] { EXPECT_TRUE(m->save_settings(s).ok()); });
  EXPECT_EQ(logs.out, "Settings saved to: " + file().string() + "\n");
  EXPECT_EQ(m->get_settings_blocking(), s);

  const std::string text = read_all(file());
  EXPECT_EQ(text, pretty(s));
  EXPECT_NE(text.back(), '\n');
  // Absent fields are written as null lines, so the count stays at 40 even though two fields were
  // reset.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 40);

  // A second process start reads the same record.
  auto again = loaded();
  EXPECT_EQ(again->get_settings_blocking(), s);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(data_dir)) ++entries;
  // The one entry is settings.json itself.
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsStore, SaveAppliesAutoStartOnlyWhenPresentAndNeverFailsForIt) {
  auto m = loaded();
  AppSettings on{};
  on.auto_start = true;
  capture([&] { EXPECT_TRUE(m->save_settings(on).ok()); });
  capture([&] { EXPECT_TRUE(m->save_settings(on).ok()); });  // again, though nothing changed
  AppSettings theme_only{};
  theme_only.theme = "light";
  capture([&] { EXPECT_TRUE(m->save_settings(theme_only).ok()); });
  // Three saves give two calls: the repeated true is applied again without comparing it with the
  // former record, and the record without auto_start makes no call.
  EXPECT_EQ(auto_start_calls, (std::vector<bool>{true, true}));
  EXPECT_EQ(m->get_settings_blocking(), theme_only);  // replaced whole, no merge

  // The callback now reports a failure. Its text is logged behind a prefix, while the save still
  // succeeds and both memory and file hold the new record.
  auto_start_error = "Failed to disable auto-start: Permission denied (os error 13)";
  AppSettings off{};
  off.auto_start = false;
  Captured logs = capture([&] { EXPECT_TRUE(m->save_settings(off).ok()); });
  EXPECT_NE(logs.err.find(
                "Failed to update auto-start setting: Failed to disable auto-start: Permission denied (os error 13)\n"),
            std::string::npos);
  EXPECT_EQ(m->get_settings_blocking(), off);
  EXPECT_EQ(read_all(file()), pretty(off));
}

// A failed save is rejected with the system's text, logged, and never
// reported as saved, while memory holds the new record: a failed write
// leaves the former file; a failed flush of the folder after the rename
// (the new name may not last) fails the save all the same.
TEST_F(SettingsStore, FailedWriteIsRejectedWithTheLoggedTextAndKeepsTheFormerFile) {
  for (bool at_flush : {false, true}) {
    SCOPED_TRACE(at_flush ? "the folder's flush fails" : "the write fails");
    // A new object drops the write error of the previous round. It has to be in place before
    // loaded(), because the manager is given the pointer when it is built.
    files = std::make_shared<FaultyFiles>();
    auto m = loaded();
    AppSettings first = default_settings();
    capture([&] { ASSERT_TRUE(m->save_settings(first).ok()); });

    AppSettings second = default_settings();
    second.theme = "light";
    std::optional<test_support::ScopedFlushFault> fault;
    // Set after the first save, so that save succeeds, and matched to the data folder alone, so
    // other flushes are unaffected. The fault ends with the round, when the optional is destroyed.
    if (at_flush) fault.emplace([&](const fs::path& p) { return p == data_dir; });
    else files->write_error = "Input/output error (os error 5)";
    shell::Status st;
    Captured logs = capture([&] { st = m->save_settings(second); });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failed to write settings file: Input/output error (os error 5)");
    EXPECT_EQ(logs.err, st.error() + "\n");
    EXPECT_EQ(logs.out.find("Settings saved to"), std::string::npos);
    EXPECT_EQ(m->get_settings_blocking(), second);  // memory has the new record
    // The file its former content, or the new one whose name may not last.
    EXPECT_EQ(read_all(file()), pretty(at_flush ? second : first));
  }
}

TEST_F(SettingsStore, WriteOverAFolderFailsOnTheRealDiskAndLeavesNoTemporaryFile) {
  files = std::make_shared<FaultyFiles>();
  auto m = loaded();
  // Made after loading, so only the save meets the folder. No fault is set, and the error comes
  // from the real file system.
  fs::create_directories(file());  // settings.json is a folder: rename over it fails, even as root
  shell::Status st;
  Captured logs = capture([&] { st = m->save_settings(default_settings()); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to write settings file: ", 0), 0u) << st.error();
  // Error 21 on Linux is EISDIR, the target being a directory.
  EXPECT_NE(st.error().find("(os error 21)"), std::string::npos) << st.error();
  EXPECT_EQ(logs.err, st.error() + "\n");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(data_dir)) ++entries;
  EXPECT_EQ(entries, 1);
}

// A folder that cannot be created does not stop loading: the error is logged and the defaults are
// used. A save then fails with the same text, but the record in memory has already been replaced.
TEST_F(SettingsStore, FolderThatCannotBeCreated) {
  files->mkdir_error = "Permission denied (os error 13)";
  Captured logs;
  auto m = loaded(&logs);
  EXPECT_EQ(logs.err, "Failed to create app data directory: Permission denied (os error 13)\n");
  EXPECT_EQ(logs.out, "Settings file not found, using defaults\n");
  EXPECT_EQ(m->get_settings_blocking(), default_settings());

  AppSettings s{};
  s.theme = "auto";
  shell::Status st;
  logs = capture([&] { st = m->save_settings(s); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to create app data directory: Permission denied (os error 13)");
  EXPECT_EQ(m->get_settings_blocking(), s);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStore, WithoutAnAppDataFolderTheWorkingDirectoryServes) {
  shell.set_app_data_dir(std::nullopt);
  const fs::path old = fs::current_path();
  // The working directory belongs to the whole process, and the settings path is relative to it
  // here. It must stay unchanged until the save and the checks are done, and is then restored.
  fs::current_path(tmp.path());
  auto m = loaded();
  capture([&] { EXPECT_TRUE(m->save_settings(default_settings()).ok()); });
  EXPECT_TRUE(fs::exists(tmp.path() / "settings.json"));
  EXPECT_EQ(m->settings_file_path(), fs::path(".") / "settings.json");
  fs::current_path(old);
}

// Eight threads save 25 records each while a reader keeps parsing the file. The checks are that no
// read finds a partial file, and that the last record on disk is the one in memory, which would
// break if saves replaced memory and wrote the file in different orders.
TEST_F(SettingsStore, ConcurrentSavesLeaveAFileThatParsesAndEqualsMemory) {
  auto m = loaded();
  constexpr int kThreads = 8, kRounds = 25;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  // A reader never sees half a file while the saves run.
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(file(), std::ios::binary);
      // A missing file is no failure, as the reader may start before the first save. An existing
      // but empty file would count as one, since empty text does not parse.
      if (!in) continue;
      std::stringstream ss;
      ss << in.rdbuf();
      if (!app_settings_from_json(ss.str())) ++bad_reads;
    }
  });
  std::vector<AppSettings> written;
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) {
      AppSettings s = default_settings();
      s.game_path = "path-" + std::to_string(t) + "-" + std::to_string(r);
      s.parallel_downloads = static_cast<std::uint32_t>(t);
      written.push_back(s);
    }
  // One capture surrounds all the savers, because separate captures in the threads would overlap.
  // The threads are joined inside it, so none writes after it ends.
  capture([&] {
    std::vector<std::thread> savers;
    for (int t = 0; t < kThreads; ++t)
      savers.emplace_back([&, t] {
        // The records lie in one flat list, 25 per thread: thread 3 in round 4 saves index 3 * 25
        // + 4 = 79.
        for (int r = 0; r < kRounds; ++r) EXPECT_TRUE(m->save_settings(written[t * kRounds + r]).ok());
      });
    for (auto& s : savers) s.join();
  });
  // Stops the reader only after the savers have finished, so it covers the whole run; bad_reads is
  // final once it is joined.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);

  auto parsed = app_settings_from_json(read_all(file()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, m->get_settings_blocking());
  EXPECT_NE(std::find(written.begin(), written.end(), *parsed), written.end());
}

// What the user set on settings.json holds across a save.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(SettingsStore, SaveKeepsTheFilesModeAndWritesThroughASymlink) {
  auto m = loaded();
  AppSettings s = default_settings();
  s.theme = "light";

  // Mode: a private file stays private, a shared one stays shared.
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
    write_all(file(), "{}");
    // Sets the mode explicitly, so the umask has no influence on what the save must preserve.
    ASSERT_EQ(::chmod(file().c_str(), mode), 0);
    capture([&] { ASSERT_TRUE(m->save_settings(s).ok()); });
    EXPECT_EQ(mode_of(file()), mode) << std::oct << mode;
    EXPECT_EQ(read_all(file()), pretty(s));
  }
  fs::remove(file());
  capture([&] { ASSERT_TRUE(m->save_settings(s).ok()); });
  EXPECT_EQ(mode_of(file()), mode_t(0644));  // a new file

  // A symlink, relative or absolute, is written through and stays a link;
  // a dangling one makes its target.
  const fs::path elsewhere = tmp.path() / "dotfiles";
  fs::create_directories(elsewhere);
  struct Link {
    fs::path to;
    bool target_exists;
  } links[] = {{elsewhere / "vyr-settings.json", true},
               {fs::path("..") / ".." / "dotfiles" / "relative.json", true},
               {elsewhere / "not-yet.json", false}};
  for (const auto& l : links) {
    SCOPED_TRACE(l.to.string());
    // A relative link target is resolved from the folder that holds the link, not from the working
    // directory. From the data folder two steps up lead to the temporary folder, so
    // ../../dotfiles/relative.json lies in elsewhere.
    const fs::path resolved = l.to.is_absolute() ? l.to : data_dir / l.to;
    if (l.target_exists) {
      write_all(resolved, "{}");
      // 0600 differs from the 0644 of a new file, so the later check can tell a kept mode from a
      // fresh one.
      ASSERT_EQ(::chmod(resolved.c_str(), 0600), 0);
    }
    // Removes the link of the previous round and not its target, as fs::remove does not follow
    // links.
    fs::remove(file());
    fs::create_symlink(l.to, file());
    s.theme = l.target_exists ? "dark" : "auto";
    capture([&] { ASSERT_TRUE(m->save_settings(s).ok()); });
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), l.to);
    EXPECT_EQ(read_all(resolved), pretty(s));
    if (l.target_exists) {
      EXPECT_EQ(mode_of(resolved), mode_t(0600));
    }
  }
  // No temporary file is left beside the link or its target.
  for (const fs::path& dir : {data_dir, elsewhere})
    for (auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Replacing a file by rename needs write permission on the folder and not on the file, so a
// read-only file would not stop it by itself. The save has to refuse, directly and through a link,
// and leave content, mode and link as they were.
TEST_F(SettingsStore, ReadOnlySettingsFileIsNotReplaced) {
  auto m = loaded();
  const fs::path real = tmp.path() / "real.json";
  for (bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "through a symlink" : "the file itself");
    fs::remove(file());
    const fs::path target = through_link ? real : file();
    write_all(target, "{\"theme\": \"dark\"}");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    if (through_link) fs::create_symlink(real, file());

    AppSettings s = default_settings();
    s.theme = "light";
    shell::Status st;
    Captured logs = capture([&] { st = m->save_settings(s); });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failed to write settings file: Permission denied (os error 13)");
    EXPECT_EQ(logs.err, st.error() + "\n");
    EXPECT_EQ(read_all(target), "{\"theme\": \"dark\"}");
    EXPECT_EQ(mode_of(target), mode_t(0444));
    EXPECT_EQ(m->get_settings_blocking(), s);  // memory holds the new record
    EXPECT_EQ(through_link, fs::is_symlink(file()));
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  }
}

TEST_F(SettingsStore, StartRemovesOnlyTheStoresOwnStaleTemporaries) {
  fs::create_directories(data_dir);
  write_all(file(), "{\"theme\": \"light\"}");
  const fs::path outside = tmp.path() / "outside.txt";
  write_all(outside, "keep");
  // A temporary's name is a dot, the name of the file being written, .tmp- and six letters or
  // digits. Those of the corrupt copy belong to the store too.
  const std::vector<std::string> stale = {".settings.json.tmp-Ab12Cd", ".settings.json.tmp-000000",
                                          ".settings.json.corrupt.tmp-zZ9yX8"};
  // Near misses of that pattern: five characters, seven, an underscore among the six, no leading
  // dot, another file's name, and two names without the .tmp- part.
  const std::vector<std::string> kept = {
      ".settings.json.tmp-Ab12C", ".settings.json.tmp-Ab12Cd7", ".settings.json.tmp-Ab_2Cd", "settings.json.tmp-Ab12Cd",
      ".other.json.tmp-Ab12Cd",   ".settings.json.bak",         "settings.json.corrupt",
  };
  for (const auto& n : stale) write_all(data_dir / n, "{\"theme\": \"da");
  for (const auto& n : kept) write_all(data_dir / n, "x");
  // The names of this folder and of the link below do match the pattern, but neither is a regular
  // file, so both must stay, as must the file the link points to.
  fs::create_directory(data_dir / ".settings.json.tmp-DIR123");
  fs::create_symlink(outside, data_dir / ".settings.json.tmp-LNK123");

  Captured logs;
  auto m = loaded(&logs);
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(data_dir / n)) << n;
  for (const auto& n : kept) EXPECT_EQ(read_all(data_dir / n), "x") << n;
  EXPECT_TRUE(fs::is_directory(data_dir / ".settings.json.tmp-DIR123"));
  EXPECT_TRUE(fs::is_symlink(data_dir / ".settings.json.tmp-LNK123"));
  EXPECT_EQ(read_all(outside), "keep");
  EXPECT_EQ(m->get_settings_blocking().theme, std::optional<std::string>("light"));
  EXPECT_EQ(logs.out, "Settings loaded from: " + file().string() + "\n");

  // Through a symlinked settings.json, the stale files beside its target go too.
  const fs::path elsewhere = tmp.path() / "dotfiles";
  fs::create_directories(elsewhere);
  write_all(elsewhere / "vyr.json", "{}");
  // Beside a link's target the pattern is built from the target's own name, vyr.json, and not from
  // settings.json.
  write_all(elsewhere / ".vyr.json.tmp-Qw3Er4", "{");
  write_all(elsewhere / ".other.tmp-Qw3Er4", "x");
  fs::remove(file());
  fs::create_symlink(elsewhere / "vyr.json", file());
  loaded();
  EXPECT_FALSE(fs::exists(elsewhere / ".vyr.json.tmp-Qw3Er4"));
  EXPECT_TRUE(fs::exists(elsewhere / ".other.tmp-Qw3Er4"));
  EXPECT_TRUE(fs::exists(elsewhere / "vyr.json"));
}

// --- closing windows to the background ------------------------------------

class CloseToBackground : public SettingsStore {
 protected:
  // Routes close requests from the fixture's shell to the handler and ignores other window events.
  // The manager is captured by reference, so it must live as long as windows are being closed.
  void install(SettingsManager& m) {
    shell::Builder b;
    b.on_window_event = [&m](shell::Shell&, const shell::WindowEvent& ev) {
      if (ev.kind == shell::WindowEvent::Kind::CloseRequested)
        window_close::handle_close_to_tray(m, *ev.window, *ev.close);
    };
    shell.install(std::move(b));
  }
};

TEST_F(CloseToBackground, OnlyTrueHidesAndKeepsTheWindow) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no settings.json
    bool kept;
  };
  // No file and an empty object differ: without a file the defaults apply, and they keep the
  // window, while a file that parses is taken without defaults, so a missing key lets the window
  // close.
  const Case cases[] = {
      {"defaults (no file)", std::nullopt, true},
      {"true", "{\"close_to_tray\": true}", true},
      {"false", "{\"close_to_tray\": false}", false},
      {"null", "{\"close_to_tray\": null}", false},
      {"key missing", "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A shell for each case, so that windows and handlers of the former case do not carry over.
    // The manager and the event hook below are therefore built by hand and not through the
    // fixture.
    FakeShell sh;
    sh.set_app_data_dir(data_dir);
    fs::remove_all(data_dir);
    if (c.file) {
      fs::create_directories(data_dir);
      write_all(file(), *c.file);
    }
    SettingsManager m(sh, default_settings(), files, [](bool) { return std::nullopt; });
    capture([&] { m.load_settings_file(); });
    shell::Builder b;
    b.on_window_event = [&m](shell::Shell&, const shell::WindowEvent& ev) {
      if (ev.kind == shell::WindowEvent::Kind::CloseRequested)
        window_close::handle_close_to_tray(m, *ev.window, *ev.close);
    };
    sh.install(std::move(b));
    auto main = sh.add_window("main");
    auto splash = sh.add_window("splashscreen");
    Captured logs = capture([&] {
      // user_close returns true when the window was kept and false when the close went through.
      EXPECT_EQ(sh.user_close("main"), c.kept);
      EXPECT_EQ(sh.user_close("splashscreen"), c.kept);  // every window alike
    });
    EXPECT_EQ(logs.out + logs.err, "");  // nothing logged on either path
    EXPECT_EQ(main->destroyed(), !c.kept);
    EXPECT_EQ(splash->destroyed(), !c.kept);
    if (c.kept) {
      EXPECT_FALSE(main->snapshot().visible);
      // The hidden window is still registered under its label, as the same object.
      EXPECT_EQ(sh.get_window("main"), main);
    }
  }
}

// The handler reads the record at the moment of each close. The splash window is closed under the
// default true and hidden; after the save the same handler lets the main window go.
TEST_F(CloseToBackground, ASavedChangeTakesEffectAtTheNextClose) {
  auto m = loaded();
  install(*m);
  auto main = shell.add_window("main");
  auto splash = shell.add_window("splashscreen");
  EXPECT_TRUE(shell.user_close("splashscreen"));
  AppSettings s = default_settings();
  s.close_to_tray = false;
  capture([&] { ASSERT_TRUE(m->save_settings(s).ok()); });
  EXPECT_FALSE(shell.user_close("main"));
  EXPECT_TRUE(main->destroyed());
  EXPECT_FALSE(splash->destroyed());  // the hidden splash window lives on
}

TEST_F(CloseToBackground, CloseDuringASlowWriteDoesNotWaitForTheDisk) {
  auto m = loaded();
  install(*m);
  auto main = shell.add_window("main");
  std::mutex mu;
  std::condition_variable cv;
  bool in_write = false, release = false;
  // Holds the save inside its write: the hook announces that it has started, then waits for
  // release. Waiting gives up the mutex, so the main thread can take it; the predicate guards
  // against early wakeups.
  files->before_write = [&](const fs::path&) {
    std::unique_lock lock(mu);
    in_write = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  AppSettings s = default_settings();
  s.close_to_tray = false;
  std::thread saver([&] { capture([&] { (void)m->save_settings(s); }); });
  {
    std::unique_lock lock(mu);
    // Without this wait the close could come before the save has replaced the record, and the
    // window would be kept under the default.
    cv.wait(lock, [&] { return in_write; });
  }
  // The record is already replaced; the write is still blocked.
  EXPECT_FALSE(shell.user_close("main"));
  {
    // Set only after the close has returned. If the close needed a lock held during the write, the
    // test would hang above and not get here.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The hook refers to the mutex, the condition variable and the flags of this test, so the thread
  // must end before they go out of scope.
  saver.join();
  EXPECT_TRUE(main->destroyed());
}

}  // namespace
}  // namespace vyr::settings
