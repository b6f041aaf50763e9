// Manifest generation on three corpora, beside
//   find SRC -type f -print0 | xargs -0 -P"$(nproc)" -n 64 sha256sum
// measured in the same run, warm cache (each side runs once unmeasured
// first). Prints the time of each side, the ratio, whether the digests agree
// and how many "scan_progress" events were sent.
//
// Corpora are made under /tmp at start and removed at the end:
//   small  50,000 files of 4 to 64 KiB
//   large  16 files of LARGE_MIN to LARGE_MAX MiB (default 32 to 64; set
//          VYR_BENCH_LARGE_MIB=256:512 for full-size files)
//   mixed  a game-like tree: a few big archives, many middling and small files
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
    for (auto& w : block) w = rng();
    std::uint64_t n = std::min<std::uint64_t>(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

std::map<std::string, std::string> peer_digests(const fs::path& root, double& seconds) {
  std::string cmd = "cd '" + root.string() + "' && find . -type f -print0 | xargs -0 -P\"$(nproc)\" -n 64 sha256sum";
  auto t0 = Clock::now();
  FILE* p = ::popen(cmd.c_str(), "r");
  std::map<std::string, std::string> out;
  char line[8192];
  while (p && std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.size() > 68) out[s.substr(68)] = s.substr(0, 64);
  }
  if (p) ::pclose(p);
  seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return out;
}

struct Ours {
  double seconds = 0;
  std::uint64_t events = 0;
  vyr::FileManifest manifest;
};

Ours ours(const fs::path& root) {
  vyr::shell::testing::FakeShell app;
  Ours o;
  auto t0 = Clock::now();
  auto m = vyr::game_manager::generate_build_manifest(root.string(), "bench", "https://cdn.bench", app, &o.events);
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!m) {
    std::fprintf(stderr, "generation failed: %s\n", m.error().c_str());
    std::exit(1);
  }
  o.manifest = std::move(m).value();
  return o;
}

bool run_corpus(const char* name, const fs::path& root) {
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
  double peer_s = 0;
  peer_digests(root, peer_s);
  auto peer = peer_digests(root, peer_s);
  bool same = peer.size() == o.manifest.files.size();
  for (const auto& [rel, digest] : peer) {
    auto it = o.manifest.files.find(rel);
    if (it == o.manifest.files.end() || it->second.hash != digest) same = false;
  }
  std::printf("%-6s files=%zu bytes=%llu  ours=%.3fs  sha256sum=%.3fs  ratio=%.2fx  digests_equal=%s  events=%llu\n",
              name, o.manifest.files.size(), static_cast<unsigned long long>(o.manifest.total_size), o.seconds, peer_s,
              peer_s / o.seconds, same ? "yes" : "NO", static_cast<unsigned long long>(o.events));
  std::fflush(stdout);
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

  fs::path small = base / "small";
  for (int i = 0; i < 50'000; ++i)
    write_random(small / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".dat"),
                 4096 + rng() % (60 * 1024 + 1), rng);
  fs::path large = base / "large";
  for (int i = 0; i < 16; ++i)
    write_random(large / ("archive" + std::to_string(i) + ".MPQ"),
                 (std::uint64_t(lo) << 20) + rng() % ((std::uint64_t(hi - lo) << 20) + 1), rng);
  fs::path mixed = base / "mixed";
  for (int i = 0; i < 4; ++i)
    write_random(mixed / "Data" / ("common-" + std::to_string(i) + ".MPQ"), (std::uint64_t(lo) << 20), rng);
  for (int i = 0; i < 300; ++i)
    write_random(mixed / "Data" / "enUS" / ("patch-" + std::to_string(i) + ".bin"), (256 << 10) + rng() % (4 << 20),
                 rng);
  for (int i = 0; i < 5000; ++i)
    write_random(mixed / "Assets" / ("a" + std::to_string(i % 50)) / ("x" + std::to_string(i) + ".blp"),
                 1 + rng() % (64 << 10), rng);

  bool ok = run_corpus("small", small) & run_corpus("large", large) & run_corpus("mixed", mixed);
  fs::remove_all(base);
  return ok ? 0 : 1;
}
