// Starting a program: the stand-in game client reports the arguments, the
// working folder and the descriptors it got; refused requests start nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process_start/process_start.hpp"
#include "support/temp_dir.hpp"

namespace vyr::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::TempDir;

// The record the stand-in writes once it has run, or "" after 10 s.
std::string wait_for_record(const fs::path& dir) {
  // The steady clock keeps the limit right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(dir / "launch-record.txt")) return read_all(dir / "launch-record.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

class ProcessStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game);
    fs::copy_file(VYR_GAME_STANDIN_BIN, exe);
  }
  TempDir tmp{"vyr-spawn"};
  // The blank in the folder name is deliberate test data. The three members build on one another,
  // so their order must stay.
  fs::path game = tmp.path() / "My Games" / "Torvanis";
  fs::path exe = game / "Brimvale-VyR.exe";
};

TEST_F(ProcessStartTest, TheProgramGetsEachArgumentWholeTheFolderAndOnlyTheStandardDescriptors) {
  // A descriptor the launcher holds open without close-on-exec.
  int leaky = ::open(exe.c_str(), O_RDONLY);
  // 0 to 2 are the standard descriptors; with 3 or more, a leak into the child would show in its
  // fds line.
  ASSERT_GE(leaky, 3);
  // A shell would split, expand or drop these. They must arrive unchanged, including the empty one
  // at the end, which is recorded as "arg=" alone.
  std::vector<std::string> args = {"-windowed", "C:\\My Games\\x y", "$HOME", "a;b|c", "`id`", "*", "\"q\"", ""};
  auto r = start_process({exe, args, game});
  ::close(leaky);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_GT(r.pid, 0);
  std::string want = "cwd=" + game.string() + "\n";
  for (const auto& a : args) want += "arg=" + a + "\n";
  want += "fds=0,1,2\n";
  EXPECT_EQ(wait_for_record(game), want);
}

TEST_F(ProcessStartTest, RefusedRequestsStartNothing) {
  struct Case {
    ProcessStart spec;
    std::string error;
  } cases[] = {
      {{"", {}, game}, "the program path is empty"},
      {{"Brimvale-VyR.exe", {}, game}, "the program path is not absolute: Brimvale-VyR.exe"},
      {{exe, {}, ""}, "the working folder path is empty"},
      {{exe, {}, "My Games/Torvanis"}, "the working folder path is not absolute: My Games/Torvanis"},
      {{exe, {std::string("a\0b", 3)}, game}, "an argument holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = start_process(c.spec);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, c.error);
  }
  // The record is written by another process, so its absence means something only after a wrongly
  // started program has had time to write it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(game / "launch-record.txt"));
}

TEST_F(ProcessStartTest, SystemFailuresComeBackAsTheSystemsText) {
  // All three execute bits go, because root may run a file as long as one of them is set.
  fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  auto denied = start_process({exe, {}, game});
  EXPECT_FALSE(denied.started);
  EXPECT_EQ(denied.error, "Permission denied (os error 13)");
  auto absent = start_process({game / "nothing.exe", {}, game});
  EXPECT_EQ(absent.error, "No such file or directory (os error 2)");
  // Makes the program runnable again, so the missing working folder is the one thing left that can
  // fail. Its text is the same as for a missing program.
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  auto no_folder = start_process({exe, {}, tmp.path() / "gone"});
  EXPECT_FALSE(no_folder.started);
  EXPECT_EQ(no_folder.error, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vyr::platform

namespace vyr::platform {
namespace {

// What the Windows C runtime reads back from each line is the argument as
// given: a quote is escaped, backslashes double only before a quote.
TEST(WindowsCommandLine, EachArgumentParsesBackWhole) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"-windowed", "-windowed"},
      {"", R"("")"},
      {"x y", R"("x y")"},
      {R"(C:\My Games\x y)", R"("C:\My Games\x y")"},
      {R"(C:\path\)", R"(C:\path\)"},
      {R"(C:\My Games\)", R"("C:\My Games\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"tab\there", "\"tab\there\""},
  };
  // The program path is quoted even without a blank in it, unlike the arguments.
  for (const auto& c : cases)
    EXPECT_EQ(windows_command_line(R"(C:\Games\VyR\Brimvale-VyR.exe)", {c.arg}),
              R"("C:\Games\VyR\Brimvale-VyR.exe" )" + c.quoted)
        << c.arg;
  EXPECT_EQ(windows_command_line(R"(C:\g.exe)", {"-a", "b c"}), R"("C:\g.exe" -a "b c")");
  // Without arguments, no blank follows the program.
  EXPECT_EQ(windows_command_line(R"(C:\g.exe)", {}), R"("C:\g.exe")");
}

}  // namespace
}  // namespace vyr::platform
