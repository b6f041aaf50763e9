// Downloads from the devserver (HTTPS, 20 ms added to every reply) beside
// `curl --parallel --parallel-max 4` fetching the same URLs in the same run:
// 1,000 files of 64 KiB, then 8 files of 256 MiB, then one file of 1 GiB
// of which the first half is already on disk (our part file, curl's output
// with --continue-at -; our part once as our own cut transfers left it, with
// its digest state, once copied in without one). Prints both throughputs,
// ours over curl's (target: at least 0.9), and our resident memory before
// and at its highest while the large files stream. Best of two runs each,
// taken in turns, each after the page cache's writeback is flushed.
//
//   game_download_bench [large-MiB] [work-dir]
//
// The build, our copy and curl's copy are made under work-dir (default: the
// system's temporary folder); each copy is removed after its run, the rest
// at the end.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "game_manager/downloads.hpp"
#include "game_manager/game_manager.hpp"
#include "net/http_client.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/devserver_fixture.hpp"
#include "../process_memory.hpp"
#include "../summary_row.hpp"

namespace fs = std::filesystem;
using vyr::test_support::DevServer;

namespace {

template <class T>
vyr::rt::Task<std::optional<T>> settle(vyr::rt::Task<T> t) {
  co_return co_await std::move(t);
}

// CPU seconds of the calling thread alone.
double thread_cpu_seconds() {
  struct timespec t {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds (user + system) of this process or of its waited children.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// A command run through the shell (which execs it), with the CPU seconds
// and peak resident memory (KiB) of that process alone.
struct ChildRun {
  int status = -1;
  double cpu = 0;
  std::uint64_t peak_kib = 0;
};
ChildRun run_child(const std::string& cmd) {
  ChildRun r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  rusage u{};
  if (pid > 0 && ::wait4(pid, &st, 0, &u) == pid) {
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    r.peak_kib = static_cast<std::uint64_t>(u.ru_maxrss);
  }
  return r;
}

// Why curl's run does not count: its exit status, or the files it did not
// leave whole (a curl that ends at once, even with status 0, measured
// nothing). Empty when every file is there with its size.
std::string curl_failure(int status, const fs::path& dir, const std::vector<std::string>& keys,
                         const vyr::FileManifest& m) {
  if (status != 0) return "curl exited with status " + std::to_string(status);
  std::size_t whole = 0;
  for (const auto& k : keys) {
    std::error_code ec;
    if (fs::file_size(dir / k, ec) == m.files.at(k).size && !ec) ++whole;
  }
  if (whole != keys.size())
    return "curl left " + std::to_string(whole) + " of " + std::to_string(keys.size()) + " files whole";
  return "";
}

// The first failure of a side: later ones add nothing to the reason.
void note_failure(std::string& side, const std::string& why) {
  if (side.empty()) side = why.empty() ? "failed" : why;
}

using vyr::bench::Side;
using vyr::bench::summary_not_run;
using vyr::bench::summary_ratio;
using vyr::bench::peak_rss_kib;
using vyr::bench::reset_peak_rss;
using vyr::bench::rss_kib;

// Marks `dir` as the top of its own tree for ext4's allocator, so that each
// folder made in it lands in a block group of its own choosing rather than
// in the group of the temporary folder's other files. Without a journal,
// ext4 steps over every inode deleted there in the last minutes, one check
// each, for every file it creates: after another program (or this
// benchmark's last run) deleted thousands of files, whichever side created
// its files there paid two to three times the CPU. A group emptied just
// before is still favoured (it has the fewest folders), so a run right
// after a mass deletion can still pay: run it some minutes later. Other
// file systems refuse the flag or ignore it; nothing depends on it.
void spread_folders(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_TOPDIR_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

// What the install's own guarantees cost with nothing else around them:
// the same files written by a bare loop on 32 threads (as many as our
// flushers), each to a part name, flushed (fdatasync) and renamed, then
// every folder flushed. No network, no digest, no progress. Curl does none
// of the flushing, so its CPU is not the floor a durable install can reach
// on this disk; this loop is. The CPU its threads spend inside the flushes
// and renames themselves (their own CPU clocks around each call) is what
// curl's CPU lacks to leave the files as durably as ours: the kernel writes
// curl's files back later, on threads of its own. (The loop's CPU less that
// of the same loop without the flushes would not do: the flushed loop's
// threads, asleep in their flushes, spin less on the folders' locks.)
// Each run goes into a folder of its own, kept until the end (see `run_no`
// below), and the runs take turns with ours and curl's: a file system's
// state (recently deleted inodes the allocator steps over, on this disk for
// up to minutes) then weighs on every side alike. Best of the runs.
class FloorRuns {
 public:
  FloorRuns(fs::path top, const std::vector<std::string>& keys, const char* bytes, std::size_t size)
      : top_(std::move(top)), keys_(keys), bytes_(bytes), size_(size) {}

  // A set that takes a fraction of a second needs a few runs to settle.
  void run(int times = 1) {
    for (int i = 0; i < times; ++i) {
      const Loop l = loop(top_ / std::to_string(runs_++));
      if (l.cpu < 0) {
        failed_ = true;
        continue;
      }
      best_.seconds = std::min(best_.seconds, l.seconds);
      best_.cpu = std::min(best_.cpu, l.cpu);
      best_.guarantees = std::min(best_.guarantees, l.guarantees);
    }
  }

  void print(const std::string& work, const Side& ours, const Side& curl) const {
    const Side loop{best_.cpu, failed_ || runs_ == 0 ? "the bare loop's write, flush or rename failed" : ""};
    const Side modelled{curl.value + best_.guarantees, !curl.failure.empty() ? curl.failure : loop.failure};
    if (loop.failure.empty()) {
      const double cpu_ours = ours.value, cpu_curl = curl.value, durable_curl = modelled.value;
      std::printf(
          "  the same files written, flushed and renamed by a bare loop on 32 threads: %.2f s, CPU %.2f s "
          "(%.2fx curl's CPU); ours is %.2fx that CPU\n"
          "  of which the flushes and renames themselves: CPU %.2f s; curl's CPU with them (modelled) %.2f s; ours is "
          "%.2fx that\n",
          best_.seconds, best_.cpu, cpu_curl > 0 ? best_.cpu / cpu_curl : 0.0,
          best_.cpu > 0 ? cpu_ours / best_.cpu : 0.0, best_.guarantees, durable_curl,
          durable_curl > 0 ? cpu_ours / durable_curl : 0.0);
    } else {
      std::printf("  bare write, flush and rename of the same files failed\n");
    }
    // No target against the loop: it moves no byte over the network, and
    // for the 64 KiB files curl's transfer alone costs 1.5 to 2 times the
    // whole loop's CPU, so a ratio to it says how costly the transfer is,
    // not how lean the install around it is.
    summary_ratio(work + ", CPU", "bare write+fdatasync+rename", ours, loop, "none");
    // Not a measured peer: the sum of two best figures of two programs, so
    // it carries no target; the target stays on the plain curl row.
    summary_ratio(work + ", CPU", "modelled: curl --parallel's best CPU + the bare loop's best flush+rename CPU", ours,
                  modelled, "none");
  }

 private:
  struct Loop {
    double seconds = 1e300, cpu = 1e300, guarantees = 1e300;  // cpu < 0: a step failed
  };

  Loop loop(const fs::path& dir) const {
    std::vector<fs::path> folders;
    for (const auto& k : keys_) {
      fs::path f = (dir / k).parent_path();
      if (folders.empty() || folders.back() != f) folders.push_back(f);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    ::sync();
    const double c0 = cpu_seconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : folders) fs::create_directories(f);
    constexpr unsigned kThreads = 32;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<double> in_guarantees(kThreads, 0.0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        double spent = 0;
        for (std::size_t i = next++; i < keys_.size(); i = next++) {
          const fs::path to = dir / keys_[i];
          const fs::path part = fs::path(to).concat(".part");
          int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          bool good = fd >= 0 && ::write(fd, bytes_, size_) == static_cast<ssize_t>(size_);
          const double a = thread_cpu_seconds();
          good = good && ::fdatasync(fd) == 0;
          const double b = thread_cpu_seconds();
          if (fd >= 0) ::close(fd);
          const double c = thread_cpu_seconds();
          if (!good || ::rename(part.c_str(), to.c_str()) != 0) failed = true;
          spent += (b - a) + (thread_cpu_seconds() - c);
        }
        in_guarantees[t] = spent;
      });
    for (auto& t : threads) t.join();
    const double a = thread_cpu_seconds();
    for (const auto& f : folders) {
      int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) failed = true;
      if (fd >= 0) ::close(fd);
    }
    Loop l;
    l.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    l.guarantees = thread_cpu_seconds() - a;
    for (double g : in_guarantees) l.guarantees += g;
    l.cpu = failed ? -1.0 : cpu_seconds(RUSAGE_SELF) - c0;
    return l;
  }

  fs::path top_;
  const std::vector<std::string>& keys_;
  const char* bytes_;
  std::size_t size_;
  int runs_ = 0;
  bool failed_ = false;
  Loop best_;
};

struct Set {
  std::string name;
  std::vector<std::string> keys;
  std::uint64_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t large_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  // VYR_BENCH_DOWNLOAD_ROWS=sets, =many or =resume runs those rows alone (for profiling).
  const std::string only = std::getenv("VYR_BENCH_DOWNLOAD_ROWS") ? std::getenv("VYR_BENCH_DOWNLOAD_ROWS") : "";
  const bool sets_row = only.empty() || only == "sets", resume_row = only.empty() || only == "resume",
             many_row = only.empty() || only == "many";
  std::string base = argc > 2 ? argv[2] : fs::temp_directory_path().string();
  std::string tmpl = base + "/vyr-download-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  spread_folders(root);
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{root};

  // The build: small/NNNN.bin of 64 KiB and large/N.bin of large_mib MiB.
  Set small{"1000 x 64 KiB"}, large{"8 x " + std::to_string(large_mib) + " MiB"};
  std::string block(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (auto& c : block) c = static_cast<char>((x ^= x << 13, x ^= x >> 7, x ^= x << 17) >> 56);
  fs::create_directories(root / "build" / "small");
  fs::create_directories(root / "build" / "large");
  for (int i = 0; i < 1000; ++i) {
    std::string key = "small/" + std::to_string(10000 + i) + ".bin";
    block[i] ^= 1;
    std::ofstream(root / "build" / key, std::ios::binary).write(block.data(), 64 << 10);
    small.keys.push_back(key);
    small.bytes += 64 << 10;
  }
  for (int i = 0; i < (sets_row ? 8 : 0); ++i) {
    std::string key = "large/" + std::to_string(i) + ".bin";
    std::ofstream out(root / "build" / key, std::ios::binary);
    for (std::uint64_t m = 0; m < large_mib; ++m) {
      block[m % block.size()] ^= static_cast<char>(i + 1);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    large.keys.push_back(key);
    large.bytes += large_mib << 20;
  }

  // The resumed file: four large files' worth, half of it already there.
  const std::string resume_key = "resume/big.bin";
  const std::uint64_t resume_bytes = (4 * large_mib) << 20;
  fs::create_directories(root / "build" / "resume");
  if (resume_row) {
    std::ofstream out(root / "build" / resume_key, std::ios::binary);
    for (std::uint64_t m = 0; m < 4 * large_mib; ++m) {
      block[m % block.size()] ^= 0x5a;
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // The first `n` bytes of a build file as a file of its own.
  auto head_copy = [&](const fs::path& to, std::uint64_t n) {
    fs::create_directories(to.parent_path());
    std::ifstream in(root / "build" / resume_key, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buf(1 << 20);
    for (std::uint64_t done = 0; done < n;) {
      auto k = static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), n - done));
      in.read(buf.data(), k);
      out.write(buf.data(), k);
      done += static_cast<std::uint64_t>(k);
    }
  };

  DevServer srv({.build_dir = root / "build", .args = {"--latency-ms", "20"}});
  vyr::rt::Runtime runtime(4, 2);
  vyr::shell::testing::FakeShell shell;
  vyr::game_manager::GameManager gm;
  gm.cdn_base_url = srv.https_url();
  gm.client = vyr::net::HttpClient::create({.ca_file = DevServer::ca_file()});
  auto manifest = *vyr::rt::block_on(runtime, settle(vyr::game_manager::fetch_manifest(gm)));
  if (!manifest.ok()) {
    std::fprintf(stderr, "%s\n", manifest.error().c_str());
    return 1;
  }

  bool ok = true;
  // Small files' runs each write to a folder of their own, all kept until
  // the end: on this disk (ext4 without a journal) a run made right after
  // another run's thousands of files were deleted paid up to about twice
  // the CPU for making its own (the bare loop below most of all). A
  // player's install follows no such deletion.
  int run_no = 0;
  for (Set* set : {&small, &large}) {
    if (!sets_row) break;
    const bool keep = set == &small;
    double t_ours = 1e300, t_curl = 1e300, cpu_ours = 1e300, cpu_curl = 1e300;
    std::uint64_t rss_before = 0, rss_peak = 0;
    std::string ours_failed, curl_failed;
    auto run_ours = [&] {
      // Resident memory sampled every 20 ms. The sampler's own CPU is not
      // ours: it is taken off our CPU.
      const fs::path ours_dir = root / ("ours-" + std::to_string(run_no++));
      std::atomic<bool> running{true};
      rss_before = rss_kib();
      rss_peak = rss_before;
      double sampler_cpu = 0;
      std::thread sampler([&] {
        const double s0 = thread_cpu_seconds();
        while (running) {
          rss_peak = std::max(rss_peak, rss_kib());
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sampler_cpu = thread_cpu_seconds() - s0;
      });
      std::fflush(stdout);
      double c0 = cpu_seconds(RUSAGE_SELF);
      auto t0 = std::chrono::steady_clock::now();
      auto s = *vyr::rt::block_on(runtime, settle(vyr::game_manager::download_files(gm, ours_dir.string(), set->keys,
                                                                                    *manifest, shell)));
      t_ours = std::min(t_ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      running = false;
      sampler.join();
      cpu_ours = std::min(cpu_ours, cpu_seconds(RUSAGE_SELF) - c0 - sampler_cpu);
      shell.clear_events();
      if (!s.ok()) {
        std::fprintf(stderr, "our download failed: %s\n", s.error().substr(0, 300).c_str());
        note_failure(ours_failed, s.error().substr(0, 200));
        ok = false;
      }
      if (!keep) fs::remove_all(ours_dir);
    };
    auto run_curl = [&] {
      // One process for the whole set.
      const fs::path curl_dir = root / ("curl-" + std::to_string(run_no++));
      const fs::path cfg = root / "curl.cfg";
      {
        std::ofstream c(cfg);
        for (auto& k : set->keys)
          c << "url = \"" << manifest->files.at(k).url << "\"\noutput = \"" << (curl_dir / k).string() << "\"\n";
      }
      std::string cmd =
          "curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max 4 "
          "--create-dirs --cacert '" +
          DevServer::ca_file() + "' --config '" + cfg.string() + "'";
      double c0 = cpu_seconds(RUSAGE_CHILDREN);
      auto t0 = std::chrono::steady_clock::now();
      int rc = std::system(cmd.c_str());
      t_curl = std::min(t_curl, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      cpu_curl = std::min(cpu_curl, cpu_seconds(RUSAGE_CHILDREN) - c0);
      if (auto why = curl_failure(rc == -1 ? -1 : WEXITSTATUS(rc), curl_dir, set->keys, *manifest); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        note_failure(curl_failed, why);
        ok = false;
      }
      if (!keep) fs::remove_all(curl_dir);
    };
    // Best of two each, in turns (ours first, then curl first; the small
    // files' bare loop before them, then after them); the page cache's
    // writeback of the run before is flushed before each run.
    FloorRuns floor(root / "floor-small", set->keys, block.data(), 64 << 10);
    for (int round = 0; round < 2; ++round) {
      if (keep && round == 0) floor.run(6);
      ::sync();
      if (round == 0) run_ours();
      else run_curl();
      ::sync();
      if (round == 0) run_curl();
      else run_ours();
      if (keep && round == 1) floor.run(6);
    }
    double mib = static_cast<double>(set->bytes) / 1048576.0;
    std::printf(
        "downloads, %s, 20 ms latency: ours %.2f s (%.1f MiB/s), curl %.2f s (%.1f MiB/s), ratio %.2f (target >= 0.9)\n",
        set->name.c_str(), t_ours, mib / t_ours, t_curl, mib / t_curl, t_curl / t_ours);
    std::printf(
        "  our resident memory: %.1f MiB before, %.1f MiB at most during the run; CPU, best of two: ours %.2f s, curl %.2f s\n",
        rss_before / 1024.0, rss_peak / 1024.0, cpu_ours, cpu_curl);
    const std::string work = "download " + set->name;
    summary_ratio(work + ", throughput", "curl --parallel", {t_ours, ours_failed}, {t_curl, curl_failed}, ">= 0.9",
                  true);
    summary_ratio(work + ", CPU", "curl --parallel", {cpu_ours, ours_failed}, {cpu_curl, curl_failed}, "<= 1.5");
    if (set == &small) floor.print(work, {cpu_ours, ours_failed}, {cpu_curl, curl_failed});
    if (set == &large)
      summary_ratio(work + ", peak memory over start", "itself before the run",
                    {static_cast<double>(rss_peak), ours_failed}, {static_cast<double>(rss_before), ""}, "<= 1.1");
  }

  if (resume_row) {
    // A transfer resumed from about half way, against curl's --continue-at
    // on an output holding the same bytes, best of two each in turns. Our
    // part is what our own transfers left: three of them cut by the server
    // after a sixth of the file each (the part then holds its digest state);
    // a second row takes a part copied in without one (as after a kill),
    // whose kept bytes are read back and digested while the rest streams.
    const auto& info = manifest->files.at(resume_key);
    const std::uint64_t cut = resume_bytes / 6;
    const std::uint64_t kept = 3 * cut;
    const std::string url_path = info.url.substr(info.url.find('/', info.url.find("//") + 2));
    const fs::path part = root / "ours" / "resume" / vyr::game_manager::part_name_for("big.bin", info);
    std::string part_failed;  // ours did not start from the part it was meant to
    auto leave_part = [&](bool with_state) {
      if (!with_state) {
        head_copy(part, kept);
        return;
      }
      srv.set_faults(R"({"path":")" + url_path + R"(","latency_ms":20,"truncate_after_bytes":)" + std::to_string(cut) +
                     "}");
      const std::vector<std::string> keys{resume_key};
      auto s = *vyr::rt::block_on(runtime, settle(vyr::game_manager::download_files(gm, (root / "ours").string(), keys,
                                                                                    *manifest, shell)));
      srv.set_faults(R"({"path":")" + url_path + R"("})");
      shell.clear_events();
      if (s.ok() || !fs::exists(part) || fs::file_size(part) != kept) {
        std::fprintf(stderr, "the cut transfers did not leave the expected part\n");
        note_failure(part_failed, "the cut transfers did not leave the expected part");
        ok = false;
      }
    };
    for (bool with_state : {true, false}) {
      double t_ours = 1e300, t_curl = 1e300, cpu_ours = 0, cpu_curl = 0;
      std::string ours_failed, curl_failed;
      auto run_ours = [&] {
        const fs::path dir = root / "ours";
        leave_part(with_state);
        ::sync();
        double c0 = cpu_seconds(RUSAGE_SELF);
        auto t0 = std::chrono::steady_clock::now();
        const std::vector<std::string> keys{resume_key};
        auto s = *vyr::rt::block_on(runtime, settle(vyr::game_manager::download_files(gm, dir.string(), keys, *manifest,
                                                                                      shell)));
        t_ours = std::min(t_ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpu_ours = cpu_seconds(RUSAGE_SELF) - c0;
        shell.clear_events();
        if (!s.ok()) {
          std::fprintf(stderr, "our resumed download failed: %s\n", s.error().substr(0, 300).c_str());
          note_failure(ours_failed, s.error().substr(0, 200));
          ok = false;
        }
        fs::remove_all(dir);
      };
      auto run_curl = [&] {
        const fs::path out = root / "curl" / "resume" / "big.bin";
        head_copy(out, kept);
        ::sync();
        std::string cmd = "curl --silent --show-error --no-progress-meter --fail --continue-at - --cacert '" +
                          DevServer::ca_file() + "' --output '" + out.string() + "' '" + info.url + "'";
        double c0 = cpu_seconds(RUSAGE_CHILDREN);
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        t_curl = std::min(t_curl, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpu_curl = cpu_seconds(RUSAGE_CHILDREN) - c0;
        std::error_code ec;
        if (rc != 0 || fs::file_size(out, ec) != resume_bytes || ec) {
          std::fprintf(stderr, "curl's resumed download failed\n");
          note_failure(curl_failed, rc != 0
                                        ? "curl exited with status " + std::to_string(rc == -1 ? -1 : WEXITSTATUS(rc))
                                        : "curl did not leave the whole file");
          ok = false;
        }
        fs::remove_all(root / "curl");
      };
      for (int round = 0; round < 2; ++round) {
        if (round == 0) run_ours();
        else run_curl();
        if (round == 0) run_curl();
        else run_ours();
      }
      if (with_state && !part_failed.empty()) note_failure(ours_failed, part_failed);
      double mib = static_cast<double>(resume_bytes - kept) / 1048576.0;
      const char* how = with_state ? "part left by our cut transfers, with its digest state"
                                   : "part copied in, no digest state";
      std::printf(
          "downloads, resumed %llu MiB file (second half; %s), 20 ms latency: ours %.2f s (%.1f MiB/s), "
          "curl %.2f s (%.1f MiB/s), ratio %.2f (target >= 0.9)\n",
          static_cast<unsigned long long>(resume_bytes >> 20), how, t_ours, mib / t_ours, t_curl, mib / t_curl,
          t_curl / t_ours);
      std::printf("  CPU of the last run: ours %.2f s (%s), curl %.2f s\n", cpu_ours,
                  with_state ? "the kept half not read again"
                             : "the kept half read back and digested while the rest streams",
                  cpu_curl);
      summary_ratio("download, resumed " + std::to_string(resume_bytes >> 20) + " MiB file, throughput" +
                        (with_state ? "" : ", part without digest state"),
                    "curl --continue-at", {t_ours, ours_failed}, {t_curl, curl_failed}, ">= 0.9", true);
    }
  }

  if (many_row) {
    // Many small files from a loopback CDN without added latency, so the cost of
    // each file, not the network, sets the pace: ours against curl with the
    // same four transfers at a time, best of two each, in turns.
    const int many = std::getenv("VYR_BENCH_MANY_FILES") ? std::atoi(std::getenv("VYR_BENCH_MANY_FILES")) : 50000;
    const fs::path many_build = root / "build-many";
    std::vector<std::string> keys;
    for (int i = 0; i < many; ++i) {
      // 100 folders of 500 files, as a game's data folders hold them.
      std::string key = "data/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".bin";
      fs::create_directories((many_build / key).parent_path());
      block[i % 4096] ^= static_cast<char>(i);
      std::ofstream(many_build / key, std::ios::binary).write(block.data() + (i % 4096), 100);
      keys.push_back(key);
    }
    // Plain HTTP on loopback, for both sides: the row measures what each
    // file costs, not the encryption of 5 MB.
    DevServer many_srv({.cert = vyr::test_support::DevServerOptions::Cert::none,
                        .build_dir = many_build,
                        .start_limit = std::chrono::seconds(120)});
    vyr::game_manager::GameManager mgm;
    mgm.cdn_base_url = many_srv.http_url();
    mgm.client = vyr::net::HttpClient::create({.ca_file = DevServer::ca_file()});
    auto many_manifest = *vyr::rt::block_on(runtime, settle(vyr::game_manager::fetch_manifest(mgm)));
    if (!many_manifest.ok()) {
      std::fprintf(stderr, "%s\n", many_manifest.error().c_str());
      return 1;
    }
    double t_ours = 1e300, t_curl = 1e300, cpu_ours = 1e300, cpu_curl = 1e300;
    std::uint64_t ours_before = 0, ours_peak = 0, curl_peak = 0;
    std::string ours_failed, curl_failed;
    auto run_ours = [&] {
      const fs::path dir = root / ("many-ours-" + std::to_string(run_no++));
      ours_before = rss_kib();
      reset_peak_rss();
      double c0 = cpu_seconds(RUSAGE_SELF);
      auto t0 = std::chrono::steady_clock::now();
      auto s = *vyr::rt::block_on(runtime, settle(vyr::game_manager::download_files(mgm, dir.string(), keys,
                                                                                    *many_manifest, shell)));
      t_ours = std::min(t_ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      cpu_ours = std::min(cpu_ours, cpu_seconds(RUSAGE_SELF) - c0);
      ours_peak = peak_rss_kib();
      shell.clear_events();
      if (!s.ok()) {
        std::fprintf(stderr, "our download of many files failed: %s\n", s.error().substr(0, 300).c_str());
        note_failure(ours_failed, s.error().substr(0, 200));
        ok = false;
      }
    };
    auto run_curl = [&] {
      const fs::path dir = root / ("many-curl-" + std::to_string(run_no++));
      const fs::path cfg = root / "curl-many.cfg";
      {
        std::ofstream c(cfg);
        for (auto& k : keys)
          c << "url = \"" << many_manifest->files.at(k).url << "\"\noutput = \"" << (dir / k).string() << "\"\n";
      }
      auto r = run_child(
          "curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max 4 "
          "--create-dirs --cacert '" +
          DevServer::ca_file() + "' --config '" + cfg.string() + "'");
      if (auto why = curl_failure(r.status, dir, keys, *many_manifest); !why.empty()) {
        std::fprintf(stderr, "curl failed on many files: %s\n", why.c_str());
        note_failure(curl_failed, why);
        ok = false;
      }
      cpu_curl = std::min(cpu_curl, r.cpu);
      curl_peak = r.peak_kib;
    };
    // curl's time is taken around its own process.
    auto timed_curl = [&] {
      auto t0 = std::chrono::steady_clock::now();
      run_curl();
      t_curl = std::min(t_curl, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    };
    FloorRuns floor(root / "floor-many", keys, block.data(), 100);
    for (int round = 0; round < 2; ++round) {
      if (round == 0) floor.run();
      ::sync();
      if (round == 0) run_ours();
      else timed_curl();
      ::sync();
      if (round == 0) timed_curl();
      else run_ours();
      if (round == 1) floor.run();
    }
    const double ratio = t_ours / t_curl;
    std::printf(
        "downloads, %d x 100 B, no added latency: ours %.2f s, CPU %.2f s, peak RSS %.1f MiB (%.1f MiB before); "
        "curl %.2f s, CPU %.2f s, peak RSS %.1f MiB; ratio %.2f\n",
        many, t_ours, cpu_ours, ours_peak / 1024.0, ours_before / 1024.0, t_curl, cpu_curl, curl_peak / 1024.0, ratio);
    const std::string work = "download " + std::to_string(many) + " x 100 B";
    summary_ratio(work + ", time", "curl --parallel", {t_ours, ours_failed}, {t_curl, curl_failed}, "<= 1.1");
    summary_ratio(work + ", CPU", "curl --parallel", {cpu_ours, ours_failed}, {cpu_curl, curl_failed}, "<= 1.5");
    floor.print(work, {cpu_ours, ours_failed}, {cpu_curl, curl_failed});
  }
  return ok ? 0 : 1;
}
