/*
 * Checks that auto-start can be turned on, turned off and asked for, over two stores: an in-memory
 * registry, and desktop entry files in temporary folders. The same apply_auto_start and
 * query_auto_start run on both; apply gives nullopt or an error text, query gives a Result<bool>.
 * Most tests pass in the store and the executable path, while one calls the short overloads and so
 * depends on the process environment and on /proc/self/exe. Environment changes are undone by
 * scope, and stdout is captured around the calls whose log line is checked. Two pure text helpers,
 * the lossy UTF-8 repair and the Exec quoting, are pinned by tables.
 */
#include "support/temp_dir.hpp"
#include "platform/autostart/autostart.hpp"
#include "platform/autostart/registry.hpp"
#include "platform/autostart/xdg_autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vyr::platform {
namespace {

namespace fs = std::filesystem;
using Op = InMemoryRegistry::Op;

const std::string kExe = "C:\\Program Files\\VyR Launcher\\vyr-launcher.exe";

// The lambda holds its own copy of the path, so the returned function stays valid after the
// argument is gone, and it can be called more than once with the same result.
ExecutablePathFn fixed_exe(std::string path) {
  return [path] { return Result<std::string>(path); };
}

// The expected Run value in full: C:\a.exe becomes "C:\a.exe" in quotes, followed by one blank.
// Tests compare whole RegValues with it, so type, quoting and terminator are checked together.
RegValue run_value_for(const std::string& exe) { return reg_sz("\"" + exe + "\" "); }

// Takes ints so that tables can mix numbers and character literals without a cast at each one; a
// value is cut to its low 8 bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> b) {
  std::vector<std::uint8_t> v;
  for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
  return v;
}

// Starts with both keys present and no values in them. GoogleTest builds a new fixture for each
// test, so a removed key or a stored value does not reach the next one.
class RegistryAutoStart : public ::testing::Test {
 protected:
  // The keys have to be made by hand: without the approval key, enabling writes the Run value
  // alone, and tests that look for the mark would find none.
  void SetUp() override {
    reg.create_key(kRunKey);
    reg.create_key(kApprovedRunKey);
  }
  Status apply(bool on) { return apply_auto_start(on, store, fixed_exe(kExe)); }
  Result<bool> query() { return query_auto_start(store, fixed_exe(kExe)); }

  // Declared before the store because members are built in this order and the store is built from
  // it.
  InMemoryRegistry reg;
  RegistryStartupStore store{reg};
};

TEST_F(RegistryAutoStart, EnableWritesQuotedPathWithOneBlankAndApprovalMark) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(apply(true), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Auto-start enabled for: VyR Launcher\n");

  auto run = reg.find(kRunKey, "VyR Launcher");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->type, RegType::Sz);
  // The blanks inside the path stay as they are, inside the quotes.
  EXPECT_EQ(*run, run_value_for(kExe));
  // The mark is 12 bytes: a lead byte of 2 and eleven zeros. Its last 8 bytes are zero, which the
  // query below reads as approved.
  auto mark = reg.find(kApprovedRunKey, "VyR Launcher");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->type, RegType::Binary);
  EXPECT_EQ(mark->data, bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  auto state = query();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state.value());
}

// Worked example for the surrogate pair: 0x1F3AE less 0x10000 is 0xF3AE; its upper ten bits, 0x3C,
// give D83C and its lower ten, 0x3AE, give DFAE. Low byte first, that is 3C D8 AE DF, then two
// zero bytes for the NUL.
TEST_F(RegistryAutoStart, RegSzIsUtf16LittleEndianWithTerminatingNul) {
  // Four characters make 8 bytes and the NUL two more, so the data is 10 bytes long; the
  // terminator counts as part of the value.
  EXPECT_EQ(reg_sz("\"a\" ").data, bytes({'"', 0, 'a', 0, '"', 0, ' ', 0, 0, 0}));
  // Non-ASCII: U+00E9 and U+1F3AE (a surrogate pair).
  EXPECT_EQ(reg_sz("\xC3\xA9\xF0\x9F\x8E\xAE").data, bytes({0xE9, 0, 0x3C, 0xD8, 0xAE, 0xDF, 0, 0}));
}

// With a text Run value present, the state is off when the approval data has at least 8 bytes and
// its last 8 are not all zero. The lead byte does not decide: 6 with eight trailing zeros is on,
// and 0 with a trailing 9 is off. Seven bytes are too few to judge, so they leave it on.
TEST_F(RegistryAutoStart, ApprovalValueDecidesAsTheSystemDoes) {
  struct Case {
    const char* what;
    // nullopt means that no approval value is stored, which differs from storing an empty one.
    std::optional<std::vector<std::uint8_t>> approval;
    bool expected;
  };
  const Case cases[] = {
      {"approved mark", approved_mark(), true},
      {"no approval value", std::nullopt, true},
      {"shorter than 8 bytes", bytes({3, 0, 0, 0, 1, 2, 3}), true},
      {"last 8 bytes zero, other lead byte", bytes({6, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}), true},
      {"disabled with a time stamp", bytes({3, 0, 0, 0, 0x10, 0x2A, 0, 0, 0, 0, 0, 1}), false},
      {"exactly 8 bytes, not zero", bytes({0, 0, 0, 0, 0, 0, 0, 9}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A registry of its own per row: the row without an approval value would otherwise still see
    // the mark of the row before it.
    InMemoryRegistry r;
    r.create_key(kRunKey);
    r.create_key(kApprovedRunKey);
    r.put(kRunKey, "VyR Launcher", run_value_for(kExe));
    if (c.approval) r.put(kApprovedRunKey, "VyR Launcher", RegValue{RegType::Binary, *c.approval});
    RegistryStartupStore s(r);
    auto state = query_auto_start(s, fixed_exe(kExe));
    ASSERT_TRUE(state);
    EXPECT_EQ(state.value(), c.expected);
  }
}

// Enabling has to write both values. Had it left the old mark, whose last 8 bytes are all 1, the
// entry would still read as disabled after a successful enable.
TEST_F(RegistryAutoStart, EnablingAgainReplacesADisabledMark) {
  reg.put(kRunKey, "VyR Launcher", run_value_for("C:\\old\\path.exe"));
  reg.put(kApprovedRunKey, "VyR Launcher", RegValue{RegType::Binary, bytes({3, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1})});
  // Makes sure that the starting state is really off; otherwise the check after enabling would
  // prove nothing.
  ASSERT_FALSE(query().value());
  ASSERT_EQ(apply(true), std::nullopt);
  EXPECT_TRUE(query().value());
  EXPECT_EQ(*reg.find(kRunKey, "VyR Launcher"), run_value_for(kExe));
}

// No approval value exists here, so the type of the Run value alone decides. The three number and
// binary types count as no entry, the three text types as one.
TEST_F(RegistryAutoStart, RunValueMustBeText) {
  for (RegType t : {RegType::Dword, RegType::Binary, RegType::Qword}) {
    reg.put(kRunKey, "VyR Launcher", RegValue{t, bytes({1, 0, 0, 0})});
    EXPECT_FALSE(query().value());
  }
  for (RegType t : {RegType::Sz, RegType::ExpandSz, RegType::MultiSz}) {
    // The bytes are the same for all three types, so a difference could only come from the type
    // tag.
    reg.put(kRunKey, "VyR Launcher", RegValue{t, run_value_for(kExe).data});
    EXPECT_TRUE(query().value());
  }
}

// A missing approval key is not an error for either operation. A key that exists but refuses the
// write is one, as the failure test further down shows.
TEST_F(RegistryAutoStart, WithoutApprovalKeyOnlyTheRunValueIsWritten) {
  reg.remove_key(kApprovedRunKey);
  ASSERT_EQ(apply(true), std::nullopt);
  EXPECT_TRUE(reg.find(kRunKey, "VyR Launcher"));
  EXPECT_TRUE(query().value());
}

TEST_F(RegistryAutoStart, DisableRemovesOnlyTheRunValueAndAMissingEntryIsNoError) {
  ASSERT_EQ(apply(true), std::nullopt);
  testing::internal::CaptureStdout();
  EXPECT_EQ(apply(false), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Auto-start disabled for: VyR Launcher\n");
  EXPECT_FALSE(reg.find(kRunKey, "VyR Launcher"));
  EXPECT_TRUE(reg.find(kApprovedRunKey, "VyR Launcher"));  // stale until the next enable
  // The mark left behind still reads as approved, so this result comes from the missing Run value.
  EXPECT_FALSE(query().value());

  // Already removed: nothing to do, and saying so as a failure on every
  // save of a machine that never enabled it would be noise.
  EXPECT_EQ(apply(false), std::nullopt);
}

TEST_F(RegistryAutoStart, FailuresCarryTheStepAndTheSystemsDescription) {
  // Both parts reach the caller: the text first, then the number in the form "(os error 5)".
  const SysError denied{5, "Access is denied."};
  {
    // Each block uses a fresh registry, so an injected failure stays within its block.
    InMemoryRegistry r;
    r.create_key(kRunKey);
    // Enabling, disabling and querying all need this key, so one injected failure shows the three
    // different prefixes.
    r.fail(Op::Open, kRunKey, denied);
    RegistryStartupStore s(r);
    EXPECT_EQ(apply_auto_start(true, s, fixed_exe(kExe)),
              "Failed to enable auto-start: Access is denied. (os error 5)");
    EXPECT_EQ(apply_auto_start(false, s, fixed_exe(kExe)),
              "Failed to disable auto-start: Access is denied. (os error 5)");
    auto q = query_auto_start(s, fixed_exe(kExe));
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error(), "Failed to check auto-start status: Access is denied. (os error 5)");
  }
  {
    // The Run value stays written when the approval value cannot be.
    InMemoryRegistry r;
    r.create_key(kRunKey);
    r.create_key(kApprovedRunKey);
    // The key exists, so the write is tried and fails. This is what separates the case from a
    // missing approval key, which is passed over.
    r.fail(Op::Set, kApprovedRunKey, denied);
    RegistryStartupStore s(r);
    testing::internal::CaptureStdout();
    EXPECT_EQ(apply_auto_start(true, s, fixed_exe(kExe)),
              "Failed to enable auto-start: Access is denied. (os error 5)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing logged on failure
    EXPECT_TRUE(r.find(kRunKey, "VyR Launcher"));
  }
  {
    InMemoryRegistry r;
    r.create_key(kRunKey);
    // No Run value was stored, yet the result is an error: a refused delete must not be mistaken
    // for an entry that is already gone.
    r.fail(Op::Delete, kRunKey, denied);
    RegistryStartupStore s(r);
    EXPECT_EQ(apply_auto_start(false, s, fixed_exe(kExe)),
              "Failed to disable auto-start: Access is denied. (os error 5)");
  }
  {
    // A failed read of the approval value leaves the Run value to decide.
    InMemoryRegistry r;
    r.create_key(kRunKey);
    r.create_key(kApprovedRunKey);
    r.put(kRunKey, "VyR Launcher", run_value_for(kExe));
    // Differs from the Run key, where a failure makes the whole query fail. Here the unreadable
    // value is treated as if it were absent.
    r.fail(Op::Get, kApprovedRunKey, denied);
    RegistryStartupStore s(r);
    EXPECT_TRUE(query_auto_start(s, fixed_exe(kExe)).value());
  }
}

TEST_F(RegistryAutoStart, ExecutablePathFailureIsReportedByBothOperations) {
  ExecutablePathFn broken = [] { return Result<std::string>::failure("No such file or directory (os error 2)"); };
  EXPECT_EQ(apply_auto_start(true, store, broken),
            "Failed to get current executable path: No such file or directory (os error 2)");
  auto q = query_auto_start(store, broken);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "Failed to get current executable path: No such file or directory (os error 2)");
  // The failed enable must not leave a value behind, since there was no path to write.
  EXPECT_FALSE(reg.find(kRunKey, "VyR Launcher"));
}

// A broken stretch gives one replacement for as much as could still have begun a valid character.
// E2 82 is a good start cut short, so it gives one; in ED A0 80 the A0 may not follow ED, so all
// three bytes are replaced one by one.
TEST(Utf8Lossy, KeepsValidTextAndReplacesBrokenSequences) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD, the replacement character, in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  // The literal with \xFF is split in two because b is a hex digit and would otherwise be read as
  // part of the escape.
  const Case cases[] = {
      {"/opt/vyr", "/opt/vyr"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC0\xAF", R + R},          // overlong
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xE2\x82", R},              // cut short at the end
      {"\xE2\x82x", R + "x"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

// --- XDG autostart ------------------------------------------------------------

class TempDir : public vyr::test_support::TempDir {
 public:
  TempDir() : vyr::test_support::TempDir("vyr-autostart") {}
};

// Sets a variable, or clears it for nullopt, and puts the earlier state back at the end of the
// scope. The environment belongs to the whole process, so without this a test would change what
// later ones see.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied before the change, because setenv and unsetenv may invalidate the text that getenv
    // points to. If the variable was not set, old_ stays empty.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again rather than set to an empty text, which getenv
    // would report as present.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the guard; the callers here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A file that cannot be opened gives an empty string, so a missing entry shows up as a failed
// comparison or search.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Two levels apply in turn: quoting puts a backslash before a quote, backtick, dollar sign or
// backslash, then string escaping doubles the backslashes. So a"b becomes a\"b and then a\\"b. A
// percent sign is doubled because it starts a field code, and a real tab becomes the two
// characters \t.
TEST(DesktopExec, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    std::string program, exec;
  };
  const Case cases[] = {
      {"/usr/bin/vyr-launcher", R"("/usr/bin/vyr-launcher")"},
      {"/opt/My Games/VyR Launcher/vyr", R"("/opt/My Games/VyR Launcher/vyr")"},
      {"/opt/a\"b", R"("/opt/a\\"b")"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
      // A literal backslash takes four: one quoting level, one string level.
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/100%/vyr", R"("/opt/100%%/vyr")"},
      {"/opt/tab\there", R"("/opt/tab\there")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.program, {}), c.exec) << c.program;
}

// The blocks keep the cases apart: each guard restores its variable before the next case starts.
TEST(XdgAutoStart, FolderComesFromTheEnvironment) {
  {
    ScopedEnv x("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(xdg_autostart_dir(), fs::path("/tmp/cfg/autostart"));
  }
  {
    ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv h("HOME", "/home/player");
    EXPECT_EQ(xdg_autostart_dir(), fs::path("/home/player/.config/autostart"));
  }
  {
    // Relative values are invalid by the base-directory rules and ignored.
    ScopedEnv x("XDG_CONFIG_HOME", "relative/cfg");
    ScopedEnv h("HOME", "/home/player");
    EXPECT_EQ(xdg_autostart_dir(), fs::path("/home/player/.config/autostart"));
  }
}

// Uses the overloads without a store or path, so the folder lookup, the path of the running
// program and the file handling are exercised together.
TEST(XdgAutoStart, EntryIsWrittenReadAndRemovedForReal) {
  TempDir tmp;
  // Keeps the test away from the real autostart folder of the user who runs it.
  ScopedEnv x("XDG_CONFIG_HOME", tmp.path().string());
  const fs::path file = tmp.path() / "autostart" / std::string(kAutoStartFileName);

  // The autostart folder does not exist yet; that has to read as off, not as an error.
  auto before = query_auto_start();
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before.value());

  testing::internal::CaptureStdout();
  ASSERT_EQ(apply_auto_start(true), std::nullopt);  // creates the missing folder too
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Auto-start enabled for: VyR Launcher\n");

  // With no path given, the entry must name the running program, which here is the test binary
  // itself.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string text = read_all(file);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The leading line break ties the key to the start of a line, so a longer key that ends in the
  // same letters cannot match.
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=VyR Launcher\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + desktop_exec_value(exe, {}) + "\n"), std::string::npos) << text;
  // The mode is 0644. The mask leaves out the set-id and sticky bits, which are not part of this
  // check.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(query_auto_start().value());

  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++files;
  EXPECT_EQ(files, 1);

  testing::internal::CaptureStdout();
  ASSERT_EQ(apply_auto_start(false), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Auto-start disabled for: VyR Launcher\n");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(query_auto_start().value());

  // Removing an entry that is not there succeeds, folder or no folder.
  EXPECT_EQ(apply_auto_start(false), std::nullopt);
  // Takes the folder away as well, so the last call meets a missing folder and not just a missing
  // file.
  fs::remove_all(tmp.path() / "autostart");
  EXPECT_EQ(apply_auto_start(false), std::nullopt);
}

// Either line turns an otherwise complete entry off. Enabling has to rewrite the file, as a mark
// that survived would keep it off.
TEST(XdgAutoStart, HiddenOrTurnedOffEntriesAreNotApprovedUntilEnabledAgain) {
  const char* marks[] = {"Hidden=true", "X-GNOME-Autostart-enabled=false"};
  for (const char* mark : marks) {
    SCOPED_TRACE(mark);
    TempDir tmp;
    XdgStartupStore store(tmp.path());
    {
      // The inner block closes the stream, so the text is in the file before the query reads it.
      std::ofstream out(store.file());
      out << "[Desktop Entry]\nType=Application\nName=VyR Launcher\nExec=\"/old/vyr\"\n" << mark << "\n";
    }
    EXPECT_FALSE(query_auto_start(store, fixed_exe("/opt/vyr")).value());
    ASSERT_EQ(apply_auto_start(true, store, fixed_exe("/opt/vyr")), std::nullopt);
    EXPECT_TRUE(query_auto_start(store, fixed_exe("/opt/vyr")).value());
    EXPECT_NE(read_all(store.file()).find("Exec=\"/opt/vyr\"\n"), std::string::npos);
  }
}

// The file does hold an Exec line, but under another group, and the [Desktop Entry] group has
// none. A search for Exec that ignored groups would wrongly report an entry.
TEST(XdgAutoStart, FileWithoutExecOrOutsideTheGroupIsNoEntry) {
  TempDir tmp;
  XdgStartupStore store(tmp.path());
  {
    std::ofstream out(store.file());
    out << "# not ours\n[Other Group]\nExec=/usr/bin/true\n[Desktop Entry]\nName=VyR Launcher\n";
  }
  EXPECT_FALSE(query_auto_start(store, fixed_exe("/opt/vyr")).value());
}

TEST(XdgAutoStart, UnwritableFolderFailsWithTheSystemsDescription) {
  TempDir tmp;
  // A file where the folder should be: fails even as root.
  { std::ofstream(tmp.path() / "autostart") << "x"; }
  XdgStartupStore store(tmp.path() / "autostart");
  auto err = apply_auto_start(true, store, fixed_exe("/opt/vyr"));
  ASSERT_TRUE(err);
  // rfind from position 0 matches at the start or not at all, so this is a test for the prefix.
  // The error number itself is left open.
  EXPECT_EQ(err->rfind("Failed to enable auto-start: ", 0), 0u) << *err;
  EXPECT_NE(err->find("(os error "), std::string::npos) << *err;
}

}  // namespace
}  // namespace vyr::platform
