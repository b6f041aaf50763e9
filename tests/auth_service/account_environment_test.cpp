// The local account passwords are read once and leave the environment:
// the game client, started afterwards, never sees them. The read happens
// once per process, so the check runs in a child process of its own.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth_service/local_accounts.hpp"
#include "platform/process_start/process_start.hpp"

extern char** environ;

namespace vyr {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The child half, run by the test below in a process of its own (the test
// starts its own executable with the variables set); its exit code is the
// outcome.
int child_half(const fs::path& dir) {
  const auth::EnvReader& env = auth::account_environment();
  std::ofstream(dir / "read.txt") << env("LOCAL_ADMIN_PASSWORD").value_or("<none>") << "\n"
                                  << env("DEFAULT_ADMIN_USER").value_or("<none>") << "\n"
                                  << env("DEFAULT_ADMIN_PASSWORD").value_or("<none>") << "\n"
                                  << (std::getenv("LOCAL_ADMIN_PASSWORD") ? "still set" : "gone") << "\n";
  // The stand-in game client writes the environment it was given.
  fs::path game = dir / "Brimvale-VyR.exe";
  std::ofstream(game) << "#!/bin/sh\nenv > env.tmp && mv env.tmp env.txt\n";
  fs::permissions(game, fs::perms::owner_all);
  auto started = platform::start_process({game, {}, dir});
  if (!started.started) return 2;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(dir / "env.txt") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(dir / "env.txt") ? 0 : 3;
}

TEST(AccountEnvironment, PasswordsAreReadOnceAndNoChildInheritsThem) {
  if (const char* child_dir = std::getenv("VYR_CHILD_DIR")) std::_Exit(child_half(child_dir));
  fs::path dir = fs::temp_directory_path() / ("vyr-accenv-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  env_store.push_back("VYR_CHILD_DIR=" + dir.string());
  env_store.push_back("LOCAL_ADMIN_PASSWORD=first-Secret-1");
  env_store.push_back("DEFAULT_ADMIN_USER=ops");
  env_store.push_back("DEFAULT_ADMIN_PASSWORD=second-Secret-2");
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=AccountEnvironment.PasswordsAreReadOnceAndNoChildInheritsThem";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(read_all(dir / "read.txt"), "first-Secret-1\nops\nsecond-Secret-2\ngone\n");
  std::string given = read_all(dir / "env.txt");
  EXPECT_NE(given.find("DEFAULT_ADMIN_USER=ops"), std::string::npos) << given;
  EXPECT_EQ(given.find("LOCAL_ADMIN_PASSWORD"), std::string::npos) << given;
  EXPECT_EQ(given.find("DEFAULT_ADMIN_PASSWORD"), std::string::npos) << given;
  EXPECT_EQ(given.find("Secret"), std::string::npos) << given;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vyr
