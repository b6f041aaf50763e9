// The process table: the naming rule, and the /proc table on real child
// processes whose program names are longer than the kernel's short name.
#include "platform/process_table/process_table.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

namespace vyr::platform {
namespace {

using namespace std::string_literals;

TEST(ProcessName, FirstWordsBasename) {
  struct Case {
    std::string cmdline;
    std::string name;
  };
  const Case cases[] = {
      {"/opt/game/Brimvale-VyR.exe\0-windowed\0"s, "Brimvale-VyR.exe"},
      {"Brimvale-VyR.exe\0"s, "Brimvale-VyR.exe"},
      {"C:\\Games\\Torvanis\\Brimvale-VyR.exe\0"s, "Brimvale-VyR.exe"},
      {"Z:\\home\\p\\VyR.exe"s, "VyR.exe"},  // no terminating NUL
      {"/usr/bin/\0x\0"s, "bin"},
      {"python3 -m http.server"s, "python3 -m http.server"},  // a rewritten argv keeps its blanks
      {""s, ""},
      {"\0\0"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(program_name_from_cmdline(c.cmdline), c.name);
  }
}

TEST(ProcessName, TheProgramAnInterpreterRuns) {
  struct Case {
    std::string cmdline;
    std::string program;
  };
  const Case cases[] = {
      {"/bin/sh\0./Brimvale-VyR.exe\0"s, "Brimvale-VyR.exe"},
      {"/bin/sh\0-e\0/opt/game/Brimvale-VyR.exe\0-windowed\0"s, "Brimvale-VyR.exe"},
      {"/usr/bin/python3.11\0-u\0VyR.exe\0"s, "VyR.exe"},
      {"bash\0Z:\\Games\\Vyr.exe"s, "Vyr.exe"},
      {"/usr/bin/env\0WINEPREFIX=/p\0wine64\0C:\\Games\\Brimvale-VyR.exe\0"s, "Brimvale-VyR.exe"},
      {"wine64-preloader\0C:\\Games\\VyR.exe\0"s, "VyR.exe"},
      // A command given as text names no file; an interpreter alone runs nothing.
      {"/bin/sh\0-c\0exec ./Brimvale-VyR.exe\0"s, ""},
      {"/bin/bash\0"s, ""},
      // Any other program runs no one else's.
      {"/usr/bin/tail\0-f\0Brimvale-VyR.exe.log\0"s, ""},
      {"/opt/game/Brimvale-VyR.exe\0-windowed\0"s, ""},
      {""s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmdline);
    EXPECT_EQ(interpreted_program_from_cmdline(c.cmdline), c.program);
  }
}

// A child under the program name `argv0`, returned once it runs: a shell
// that says so on a pipe and then waits on a pipe that nobody writes (it
// ends when it is killed). posix_spawn returns before the new program's
// command line is in place; the child's own line comes after it.
pid_t spawn_ready(const char* path, char* const argv[]) {
  int ready[2], hold[2];
  EXPECT_EQ(pipe(ready), 0);
  EXPECT_EQ(pipe(hold), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, hold[0], 0);
  posix_spawn_file_actions_adddup2(&fa, ready[1], 1);
  posix_spawn_file_actions_addclose(&fa, ready[0]);
  posix_spawn_file_actions_addclose(&fa, hold[1]);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, path, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(ready[1]);
  close(hold[0]);
  char buf[6] = {};
  EXPECT_EQ(read(ready[0], buf, 6), 6);
  close(ready[0]);
  // hold[1] stays open: the child waits on it until it is killed.
  return pid;
}

pid_t spawn_named(const char* argv0) {
  char* argv[] = {const_cast<char*>(argv0), const_cast<char*>("-c"), const_cast<char*>("echo ready; exec >&-; read x"),
                  nullptr};
  return spawn_ready("/bin/sh", argv);
}

std::optional<std::string> listed(ProcessTable& t, pid_t pid) {
  for (const auto& p : t.processes())
    if (p.pid == static_cast<std::uint32_t>(pid)) return p.name;
  return std::nullopt;
}

TEST(ProcTable, ListsChildrenByTheirFullProgramName) {
  auto table = make_system_process_table();
  ASSERT_TRUE(listed(*table, getpid()));  // the first snapshot is taken at once
  const pid_t a = spawn_named("/tmp/somewhere/Brimvale-VyR.exe");
  const pid_t b = spawn_named("Z:\\Games\\VyR.exe");
  // The kernel's own name of the child is cut at 15 bytes; the table's is not.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  table->refresh();
  EXPECT_EQ(listed(*table, a), "Brimvale-VyR.exe");
  EXPECT_EQ(listed(*table, b), "VyR.exe");
  EXPECT_EQ(table->running_name(a), "Brimvale-VyR.exe");

  // Ended but not reaped (a zombie): no longer running, not listed by name.
  kill(a, SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(table->running_name(a), std::nullopt);
  int status = 0;
  waitpid(a, &status, 0);
  table->refresh();
  EXPECT_EQ(listed(*table, a), std::nullopt);
  EXPECT_EQ(table->running_name(a), std::nullopt);
  kill(b, SIGKILL);
  waitpid(b, &status, 0);
  table->refresh();
  EXPECT_EQ(listed(*table, b), std::nullopt);
}

// A game that is a script: the kernel runs its interpreter, whose command
// line names the script. The table lists the interpreter with the program it
// runs and the process that started it.
TEST(ProcTable, AScriptIsListedWithItsInterpreterTheProgramAndItsParent) {
  char dir[] = "/tmp/vyr-script-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/Brimvale-VyR.exe";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\necho ready; exec >&-; read x\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  char* argv[] = {const_cast<char*>(script.c_str()), nullptr};
  const pid_t pid = spawn_ready(script.c_str(), argv);
  auto table = make_system_process_table();
  table->refresh();
  std::optional<ProcessEntry> seen;
  for (const auto& p : table->processes())
    if (p.pid == static_cast<std::uint32_t>(pid)) seen = p;
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (ProcessEntry{static_cast<std::uint32_t>(pid), "sh", static_cast<std::uint32_t>(getpid()),
                                 "Brimvale-VyR.exe"}));
  EXPECT_EQ(table->running(pid), seen);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  std::remove(script.c_str());
  rmdir(dir);
}

// A game that has ended but that its parent has not reaped yet is a zombie
// (state Z): it must not count as running, whether the table knew it alive
// before or sees it first as a zombie.
TEST(ProcTable, AZombieIsNotListed) {
  auto table = make_system_process_table();
  const pid_t known = spawn_named("/opt/game/Brimvale-VyR.exe");
  table->refresh();
  ASSERT_EQ(listed(*table, known), "Brimvale-VyR.exe");
  const pid_t unseen = spawn_named("/opt/game/VyR.exe");

  for (pid_t pid : {known, unseen}) {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Waits until the child has ended and leaves it unreaped.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  }
  table->refresh();
  EXPECT_EQ(listed(*table, known), std::nullopt);
  EXPECT_EQ(listed(*table, unseen), std::nullopt);
  EXPECT_TRUE(listed(*table, getpid()));
  EXPECT_EQ(table->running_name(known), std::nullopt);

  for (pid_t pid : {known, unseen}) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

TEST(ProcTable, FollowsAProcessThatExecsIntoAnotherProgram) {
  // A start script that replaces itself with the game keeps its pid. The
  // script execs only once told to (a line on its standard input), so the
  // test waits on that step, not on the machine's pace.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, go[0], 0);
  posix_spawn_file_actions_addclose(&actions, go[1]);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("-c"),
                  const_cast<char*>("read -r _; exec -a Brimvale-VyR.exe /bin/sleep 30"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(go[0]);
  auto table = make_system_process_table();
  table->refresh();
  EXPECT_EQ(listed(*table, pid), "bash");
  ASSERT_EQ(::write(go[1], "\n", 1), 1);
  ::close(go[1]);
  // The exec follows the line at once; the bound only ends a broken run.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<std::string> name;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    table->refresh();
    name = listed(*table, pid);
  } while (name == "bash" && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(name, "Brimvale-VyR.exe");
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(FakeTable, RefreshTakesTheScriptedList) {
  FakeProcessTable t({{1, "init"}});
  t.set_processes({{1, "init"}, {2, "VyR.exe"}});
  EXPECT_EQ(t.processes().size(), 1u);
  EXPECT_EQ(t.running_name(2), "VyR.exe");  // live now, before the refresh
  t.refresh();
  EXPECT_EQ(t.processes(), (std::vector<ProcessEntry>{{1, "init"}, {2, "VyR.exe"}}));
  EXPECT_EQ(t.refresh_count(), 1);
}

}  // namespace
}  // namespace vyr::platform
