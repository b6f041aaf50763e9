// Manifest generation on four corpora, beside
//   find SRC -type f -print0 | xargs -0 -P"$(nproc)" -n 64 sha256sum
// measured in the same run, warm cache (each side runs once unmeasured
// first). Prints the time of each side, the ratio (the peer's time over
// ours), whether the digests agree, how many "scan_progress" events were
// sent, how long the first one took and how much memory the generation took
// beyond what the process held before it (its peak resident set, reset just
// before the run; the manifest it answers with is part of it).
//
// Corpora are made under /tmp one at a time, each removed after its run:
//   small  50,000 files of 4 to 64 KiB
//   many   100,000 files of about 4 KiB in 1,000 folders (a summary row:
//          our time over the peer's, target 1.5)
//   large  16 files of LARGE_MIN to LARGE_MAX MiB (default 32 to 64; set
//          VYR_BENCH_LARGE_MIB=256:512 for full-size files)
//   mixed  a game-like tree: a few big archives, many middling and small files
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../summary_row.hpp"
#include "game_manager/manifest_builder.hpp"
#include "shell/testing/fake_shell.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void write_random(const fs::path& p, std::uint64_t size, std::mt19937_64& rng) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 14);
  while (size > 0) {
    std::uint64_t n = std::min<std::uint64_t>(size, block.size() * 8);
    for (std::size_t k = 0; k < (n + 7) / 8; ++k) block[k] = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// The peer's digests by relative path; false when the pipeline did not run
// to its end.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `cpu` gets the CPU time of the pipeline's processes (all of them are
// waited for, so they count as this process's children).
bool peer_digests(const fs::path& root, double& seconds, std::map<std::string, std::string>& out, double& cpu) {
  std::string cmd = "cd '" + root.string() + "' && find . -type f -print0 | xargs -0 -P\"$(nproc)\" -n 64 sha256sum";
  out.clear();
  const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  auto t0 = Clock::now();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[8192];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.size() > 68) out[s.substr(68)] = s.substr(0, 64);
  }
  int rc = ::pclose(p);
  seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
  return rc == 0;
}

// A shell that counts the events and keeps the time of the first one, and
// drops them: the bridge's own queue is not what is measured here.
class CountingShell : public vyr::shell::testing::FakeShell {
 public:
  explicit CountingShell(Clock::time_point start) : start_(start) {}
  vyr::shell::Status emit(std::string_view, std::string) override {
    if (count_.fetch_add(1) == 0) first_ = std::chrono::duration<double>(Clock::now() - start_).count();
    return {};
  }
  double first() const { return first_; }

 private:
  Clock::time_point start_;
  std::atomic<std::uint64_t> count_{0};
  double first_ = -1;
};

// The resident set now, and the peak since the last reset, in bytes.
std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Ours {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;
  double first_event = -1;  // seconds from the call to the first "scan_progress"
  double extra_mib = 0;     // peak resident set during the call beyond the one before it
  std::uint64_t events = 0;
  vyr::FileManifest manifest;
};

Ours ours(const fs::path& root) {
  Ours o;
  // Heap freed by an earlier run goes back to the system first, so that
  // what this run takes shows in the resident set rather than being reused.
  ::malloc_trim(0);
  reset_peak();
  const std::uint64_t before = status_kib("VmRSS:");
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  auto t0 = Clock::now();
  CountingShell app(t0);
  auto m = vyr::game_manager::generate_build_manifest(root.string(), "bench", "https://cdn.bench", app, &o.events);
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  o.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  const std::uint64_t peak = status_kib("VmHWM:");
  o.extra_mib = peak > before ? double(peak - before) / 1024.0 : 0.0;
  o.first_event = app.first();
  if (!m) {
    std::fprintf(stderr, "generation failed: %s\n", m.error().c_str());
    return o;
  }
  o.ok = true;
  o.manifest = std::move(m).value();
  return o;
}

// `score`, when set, names the summary row of this corpus: our time over
// the peer's, written only when both sides ran and agree.
bool run_corpus(const char* name, const fs::path& root, const char* score = nullptr) {
  // Warm both sides' caches, then measure. Our log lines go to /dev/null.
  std::fflush(stdout);
  int saved = ::dup(1);
  FILE* null = std::freopen("/dev/null", "w", stdout);
  (void)null;
  ours(root);
  Ours o = ours(root);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  double peer_s = 0, peer_cpu = 0;
  std::map<std::string, std::string> peer;
  peer_digests(root, peer_s, peer, peer_cpu);
  const bool peer_ran = peer_digests(root, peer_s, peer, peer_cpu);
  if (!o.ok || !peer_ran) {
    std::printf("%-6s did not run (%s)\n", name, !o.ok ? "our generation failed" : "the sha256sum pipeline failed");
    return false;
  }
  bool same = peer.size() == o.manifest.files.size();
  for (const auto& [rel, digest] : peer) {
    auto it = o.manifest.files.find(rel);
    if (it == o.manifest.files.end() || it->second.hash != digest) same = false;
  }
  const std::size_t files = o.manifest.files.size();
  std::printf(
      "%-6s files=%zu bytes=%llu  ours=%.3fs  sha256sum=%.3fs  ratio=%.2fx  cpu ours=%.2fs sha256sum=%.2fs  "
      "digests_equal=%s  events=%llu  first_event=%.3fs  memory=+%.1f MiB (%.2f MiB per 10,000 files)\n",
      name, files, static_cast<unsigned long long>(o.manifest.total_size), o.seconds, peer_s, peer_s / o.seconds, o.cpu,
      peer_cpu, same ? "yes" : "NO", static_cast<unsigned long long>(o.events), o.first_event, o.extra_mib,
      files ? o.extra_mib * 10000.0 / double(files) : 0.0);
  std::fflush(stdout);
  if (score && same) vyr::bench::summary_row(score, "find | xargs -P sha256sum", o.seconds / peer_s, "<= 1.5");
  return same;
}

}  // namespace

int main() {
  unsigned lo = 32, hi = 64;
  if (const char* v = std::getenv("VYR_BENCH_LARGE_MIB")) std::sscanf(v, "%u:%u", &lo, &hi);
  char tmpl[] = "/tmp/vyr-manifest-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  fs::path base = tmpl;
  std::mt19937_64 rng(42);
  std::printf("logical processors: %u; large files %u to %u MiB\n", std::thread::hardware_concurrency(), lo, hi);

  // Each corpus is made just before it is measured and removed after, so
  // the benchmark needs room for the largest one only.
  auto corpus = [&](const char* name, const char* score, auto make) {
    fs::path root = base / name;
    make(root);
    bool same = run_corpus(name, root, score);
    fs::remove_all(root);
    return same;
  };
  bool ok = corpus("small", nullptr, [&](const fs::path& root) {
    for (int i = 0; i < 50'000; ++i)
      write_random(root / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".dat"),
                   4096 + rng() % (60 * 1024 + 1), rng);
  });
  ok &=
      corpus("many", "Manifest generation, 100,000 files of 4 KiB in 1,000 folders (time)", [&](const fs::path& root) {
        for (int d = 0; d < 1000; ++d)
          for (int i = 0; i < 100; ++i)
            write_random(root / ("folder" + std::to_string(d)) / ("file" + std::to_string(i) + ".dat"),
                         3584 + rng() % 1025, rng);
      });
  ok &= corpus("large", nullptr, [&](const fs::path& root) {
    for (int i = 0; i < 16; ++i)
      write_random(root / ("archive" + std::to_string(i) + ".MPQ"),
                   (std::uint64_t(lo) << 20) + rng() % ((std::uint64_t(hi - lo) << 20) + 1), rng);
  });
  ok &= corpus("mixed", nullptr, [&](const fs::path& root) {
    for (int i = 0; i < 4; ++i)
      write_random(root / "Data" / ("common-" + std::to_string(i) + ".MPQ"), (std::uint64_t(lo) << 20), rng);
    for (int i = 0; i < 300; ++i)
      write_random(root / "Data" / "enUS" / ("patch-" + std::to_string(i) + ".bin"), (256 << 10) + rng() % (4 << 20),
                   rng);
    for (int i = 0; i < 5000; ++i)
      write_random(root / "Assets" / ("a" + std::to_string(i % 50)) / ("x" + std::to_string(i) + ".blp"),
                   1 + rng() % (64 << 10), rng);
  });
  fs::remove_all(base);
  return ok ? 0 : 1;
}
