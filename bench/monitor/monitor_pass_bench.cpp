// One pass of the process monitor (process table refresh and scan, the
// foreground test and the game-window search) at a given number of running
// processes, beside the tools that answer the same questions: `ps -e -o
// pid=,args=` for the process list and `xdotool search --pid` for the game's
// window, timed in the same run on the same processes.
//
//   monitor_pass_bench COUNT [PASSES]
//
// Needs an X display with a window manager (bench/monitor/run.sh starts
// Xvfb and openbox). Spawns COUNT - 1 idle processes and one stand-in game
// (this program again, under the game's name, with a titled window); all of
// them end with this program (parent-death signal) and are killed and
// reaped before it exits.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "process_monitor/process_monitor.hpp"
#include "shell/testing/fake_shell.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxProcesses = 5000;

int game_window() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 640, 360, 0, 0, 0);
  long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XStoreName(d, w, "Torvanis");
  XMapWindow(d, w);
  XSync(d, False);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

pid_t spawn_child(const char* path, std::vector<const char*> argv) {
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(path, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  return pid;
}

double run_tool(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return -1;
  }
  int st = 0;
  waitpid(pid, &st, 0);
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
  double p50, p99, mean;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.99), sum / v.size()};
}

int count_processes() {
  auto t = vyr::platform::make_system_process_table();
  return static_cast<int>(t->processes().size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--game-window") == 0) return game_window();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COUNT [PASSES]\n", argv[0]);
    return 64;
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "monitor_pass_bench: no DISPLAY\n");
    return 1;
  }
  const std::size_t want = std::min<std::size_t>(std::strtoul(argv[1], nullptr, 10), kMaxProcesses);
  const int passes = argc >= 3 ? std::atoi(argv[2]) : 300;
  const int tool_runs = std::max(20, passes / 10);

  // Fill the table up to `want` processes; the game comes last, so the scan
  // walks the whole list before it finds it.
  std::vector<pid_t> children;
  const int already = count_processes();
  for (int i = already; i + 1 < static_cast<int>(want); ++i) {
    pid_t p = spawn_child("/bin/sleep", {"sleep", "900"});
    if (p > 0) children.push_back(p);
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  const pid_t game = spawn_child(self, {"Brimvale-VyR.exe", "--game-window"});
  children.push_back(game);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the window maps
  const int total = count_processes();

  vyr::shell::testing::FakeShell shell;
  vyr::rt::Runtime runtime(2);
  auto m = vyr::monitor::create_process_monitor();
  auto overlays = vyr::overlay::create_overlay_maps();
  auto gen =
      vyr::rt::block_on(runtime, [](std::shared_ptr<vyr::monitor::ProcessMonitor> m) -> vyr::rt::Task<std::uint64_t> {
        auto f = co_await m->is_monitoring->write();
        f->on = true;
        co_return ++f->generation;
      }(m));
  vyr::monitor::LoopContext cx(shell, *m, overlays, gen);

  std::vector<double> pass_ms;
  for (int i = 0; i < passes + 5; ++i) {
    const auto t0 = Clock::now();
    vyr::rt::block_on(runtime, vyr::monitor::monitor_pass(cx));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i >= 5) pass_ms.push_back(ms);  // the first ones warm the caches
  }
  auto state = vyr::rt::block_on(runtime, vyr::monitor::read_game_state(*m));
  const bool found = state.process && state.process->pid == static_cast<std::uint32_t>(game) &&
                     state.process->window_title.has_value();

  const std::string game_pid = std::to_string(game);
  std::vector<double> tool_ms;
  for (int i = 0; i < tool_runs; ++i) {
    const double ps = run_tool({"ps", "-e", "-o", "pid=,args="});
    const double xd = run_tool({"xdotool", "search", "--pid", game_pid.c_str()});
    tool_ms.push_back(ps + xd);
  }

  for (pid_t p : children) kill(p, SIGKILL);
  for (pid_t p : children) waitpid(p, nullptr, 0);

  const Stats a = stats(pass_ms), b = stats(tool_ms);
  std::printf("processes %d (asked %zu), game found with its window: %s\n", total, want, found ? "yes" : "NO");
  std::printf("  monitor pass        p50 %7.2f ms  p99 %7.2f ms  mean %7.2f ms  (%d passes)\n", a.p50, a.p99, a.mean,
              passes);
  std::printf("  ps + xdotool search p50 %7.2f ms  p99 %7.2f ms  mean %7.2f ms  (%d runs)\n", b.p50, b.p99, b.mean,
              tool_runs);
  std::printf("  ratio pass/tools    p50 %.3f  p99 %.3f\n", a.p50 / b.p50, a.p99 / b.p99);
  if (want == 1000)
    std::printf("  target (p99 < 25 ms and below the tools): %s\n", a.p99 < 25.0 && a.p99 < b.p99 ? "met" : "NOT met");
  return found ? 0 : 1;
}
