// Fast validation of a 100,000-entry manifest against its folder, beside
// `find DIR -type f -printf '%s %p\n'` listing the same folder, warm cache,
// best of several runs each.
//
//   game_validation_bench [entries] [work-dir]
//
// The folder is made under work-dir (default: the system's temporary
// folder) and removed at the end. Prints both times and our time over
// find's (target: at most 1.5).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game_manager/game_manager.hpp"
#include "shell/testing/fake_shell.hpp"

namespace fs = std::filesystem;

template <class F>
double best_seconds(int reps, F&& f) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  std::string base = argc > 2 ? argv[2] : fs::temp_directory_path().string();
  std::string tmpl = base + "/vyr-validation-bench-XXXXXX";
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

  // A build-like tree: 100 top folders of 10 sub-folders, files of 0 to 63
  // bytes (the sizes matter, not the bytes).
  vyr::FileManifest m;
  m.version = "bench";
  m.files.reserve(entries);
  const std::string bytes(64, 'x');
  for (std::size_t i = 0; i < entries; ++i) {
    std::string rel = "Data/Archive" + std::to_string(i % 100) + "/sub" + std::to_string((i / 100) % 10) + "/file_" +
                      std::to_string(i) + (i % 3 ? ".pak" : ".dat");
    fs::path p = root / "game" / rel;
    if (i < 1000) fs::create_directories(p.parent_path());
    std::size_t size = i % 64;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    m.files.emplace(rel, vyr::FileInfo{std::string(64, '0'), size, rel, "https://cdn.example/" + rel});
    m.total_size += size;
  }
  const std::string game = (root / "game").string();

  vyr::shell::testing::FakeShell shell;
  bool valid = false;
  std::FILE* devnull = std::fopen("/dev/null", "w");
  int saved = ::dup(1);
  auto quiet = [&](auto&& f) {  // the validation's summary lines stay out of the figures
    std::fflush(stdout);
    ::dup2(::fileno(devnull), 1);
    f();
    std::fflush(stdout);
    ::dup2(saved, 1);
  };
  quiet([&] { vyr::game_manager::fast_validate_files(game, m, shell); });  // warm the cache
  double ours = best_seconds(7, [&] {
    quiet([&] {
      shell.clear_events();
      valid = vyr::game_manager::fast_validate_files(game, m, shell).valid;
    });
  });
  const std::string find_cmd = "find '" + game + "' -type f -printf '%s %p\\n' > /dev/null";
  if (std::system(find_cmd.c_str()) != 0) {
    std::fprintf(stderr, "find failed\n");
    return 1;
  }
  double peer = best_seconds(7, [&] { (void)std::system(find_cmd.c_str()); });
  if (!valid) {
    std::fprintf(stderr, "the folder did not validate\n");
    return 1;
  }
  std::printf("fast validation, %zu entries: ours %.1f ms, find %.1f ms, ratio ours/find %.2f (target <= 1.5)\n",
              entries, ours * 1e3, peer * 1e3, ours / peer);
  return 0;
}
