// SHA-256 of a 2 GiB folder of mixed file sizes, warm cache, beside
// `sha256sum` and `openssl dgst -sha256` over the same files, one process
// each, best of three runs each; the three take turns, so that a busy
// moment of a shared machine falls on all of them alike. The digests of all
// three must agree.
//
//   game_digest_bench [MiB] [work-dir]
//
// The files are made under work-dir (default: the system's temporary
// folder) and removed at the end. Prints the times and the peers' time over
// ours (target: openssl's at least 1.0).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../summary_row.hpp"
#include "game_manager/file_digest.hpp"

namespace fs = std::filesystem;

namespace {

template <class F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "hex  path" or "hex *path" lines into path -> hex.
std::map<std::string, std::string> read_listing(const fs::path& p) {
  std::map<std::string, std::string> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 66) continue;
    std::string path = line.substr(65);
    if (!path.empty() && (path[0] == '*' || path[0] == ' ')) path = path.substr(1);
    out[path] = line.substr(0, 64);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  std::string base = argc > 2 ? argv[2] : fs::temp_directory_path().string();
  std::string tmpl = base + "/vyr-digest-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{root};

  // Mixed sizes, in shares of the total: 9/16 in three large files, 1/4 in
  // 32 MiB files, 1/8 in 1 MiB files, 1/16 in 64 KiB files.
  const std::uint64_t total = mib << 20;
  struct Share {
    std::uint64_t bytes, size;
  };
  const Share shares[] = {{total * 9 / 16, total * 3 / 16},
                          {total / 4, 32u << 20},
                          {total / 8, 1u << 20},
                          {total / 16, 64u << 10}};
  std::vector<std::string> files;
  std::string block(1 << 20, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& c : block) c = static_cast<char>((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  std::uint64_t made = 0;
  for (const auto& s : shares) {
    if (s.size == 0) continue;
    for (std::uint64_t n = 0; n < s.bytes / s.size; ++n) {
      std::string name = "f" + std::to_string(files.size()) + "-" + std::to_string(s.size) + ".bin";
      fs::path p = root / name;
      std::ofstream out(p, std::ios::binary);
      for (std::uint64_t left = s.size; left > 0;) {
        std::uint64_t step = std::min<std::uint64_t>(left, block.size());
        block[files.size() % block.size()] ^= 1;  // no two files alike
        out.write(block.data(), static_cast<std::streamsize>(step));
        left -= step;
      }
      made += s.size;
      files.push_back(name);
    }
  }
  fs::path list = root / "files.txt";
  {
    std::ofstream l(list);
    for (auto& f : files) l << f << ' ';
  }

  std::map<std::string, std::string> ours;
  auto hash_all = [&] {
    for (auto& f : files) {
      auto d = vyr::game_manager::hash_file_hex((root / f).string());
      if (!d) {
        std::fprintf(stderr, "%s: %s\n", f.c_str(), d.error().c_str());
        std::exit(1);
      }
      ours[f] = *d;
    }
  };
  hash_all();  // warm the cache
  auto run_peer = [&](const std::string& tool, const fs::path& out) {
    // One process over every file: the names are short enough for one
    // command line.
    std::string cmd = "cd '" + root.string() + "' && " + tool + " $(cat files.txt) > '" + out.string() + "'";
    return seconds([&] {
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", tool.c_str());
        std::exit(1);
      }
    });
  };
  double t_ours = 1e300, t_sum = 1e300, t_ossl = 1e300;
  for (int round = 0; round < 3; ++round) {
    t_ours = std::min(t_ours, seconds(hash_all));
    t_sum = std::min(t_sum, run_peer("sha256sum", root / "sha256sum.txt"));
    t_ossl = std::min(t_ossl, run_peer("openssl dgst -sha256 -r", root / "openssl.txt"));
  }
  bool same = read_listing(root / "sha256sum.txt") == ours && read_listing(root / "openssl.txt") == ours;
  double gib = static_cast<double>(made) / (1u << 30);
  std::printf(
      "SHA-256 of %zu files, %.2f GiB, warm cache: ours %.2f s (%.0f MiB/s), sha256sum %.2f s, openssl dgst %.2f s\n",
      files.size(), gib, t_ours, made / 1048576.0 / t_ours, t_sum, t_ossl);
  std::printf("  ratio sha256sum/ours %.2f, openssl/ours %.2f (target >= 1.0), digests %s\n", t_sum / t_ours,
              t_ossl / t_ours, same ? "equal" : "DIFFER");
  if (same) {
    char work[64];
    std::snprintf(work, sizeof work, "SHA-256 of %.2f GiB, warm cache (time)", gib);
    vyr::bench::summary_row(work, "openssl dgst -sha256", t_ours / t_ossl, "<= 1.0");
    vyr::bench::summary_row(work, "sha256sum", t_ours / t_sum, "<= 1.0");
  }
  return same ? 0 : 1;
}
