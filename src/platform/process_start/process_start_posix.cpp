// posix_spawn with a working-folder action and a close-from action: the
// child gets descriptors 0 to 2 and nothing else, whether or not the
// launcher's own descriptors were opened close-on-exec.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process_start/process_start.hpp"

extern char** environ;

namespace vyr::platform {

namespace {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Both spawn objects are destroyed on every road out.
struct SpawnObjects {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false, have_attr = false;
  ~SpawnObjects() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

StartOutcome failed(int err) { return StartOutcome{false, 0, os_error(err)}; }

}  // namespace

StartOutcome start_process(const ProcessStart& spec) {
  if (auto why = process_start_problem(spec)) return StartOutcome{false, 0, *why};
  const std::string program = spec.program.string();
  const std::string dir = spec.working_dir.string();

  SpawnObjects o;
  if (int e = posix_spawn_file_actions_init(&o.actions)) return failed(e);
  o.have_actions = true;
  if (int e = posix_spawnattr_init(&o.attr)) return failed(e);
  o.have_attr = true;
  if (int e = posix_spawn_file_actions_addchdir_np(&o.actions, dir.c_str())) return failed(e);
  if (int e = posix_spawn_file_actions_addclosefrom_np(&o.actions, 3)) return failed(e);

  // Ignored signals and a blocked mask would otherwise pass into the game.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int e = posix_spawnattr_setsigmask(&o.attr, &none)) return failed(e);
  if (int e = posix_spawnattr_setsigdefault(&o.attr, &all)) return failed(e);
  if (int e = posix_spawnattr_setflags(&o.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) return failed(e);

  std::vector<char*> argv;
  argv.reserve(spec.arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : spec.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int e = posix_spawn(&pid, program.c_str(), &o.actions, &o.attr, argv.data(), environ)) return failed(e);

  // Nobody waits for the game; collecting its exit here keeps it from
  // lingering as a zombie for the launcher's lifetime.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return StartOutcome{true, static_cast<std::int64_t>(pid), {}};
}

}  // namespace vyr::platform
