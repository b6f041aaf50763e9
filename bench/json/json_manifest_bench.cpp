// Reads and writes a 100,000-entry build manifest and compares the times with
// Python's C-accelerated json module doing the same work in the same run, and
// with RapidJSON's document parse as the C++ yardstick.
//
//   json_manifest_bench [entries] [python]
//
// Prints one line per operation with both times and the ratio (Python time
// divided by ours; above 1 means we are faster), then RapidJSON's times and
// ours against them. Exits non-zero only when the benchmark itself cannot run.
#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_map>

#include "../summary_row.hpp"
#include "json/json.hpp"

#if defined(VYR_BENCH_RAPIDJSON)
#include <rapidjson/document.h>
#endif

namespace bench {

// Builds a synthetic manifest, turns it into one compact and one indented text, and times typed
// reads, generic parses and writes of them. Those two strings are the shared input: the C++ runs
// use them from memory, while a Python child process reads them from files in a temporary folder.
// The C++ timings finish before the child starts, so the two never compete for the machine. The
// child reports its figures as name and seconds on standard output, and main matches them by name
// with its own when it prints the tables.
struct FileInfo {
  std::string hash;
  std::uint64_t size = 0;
  std::string path;
  std::string url;
};
VYR_JSON_RECORD(FileInfo, hash, size, path, url)

struct FileManifest {
  // Keyed by the same string as the entry's own path field, so every path appears twice in the
  // JSON text.
  std::unordered_map<std::string, FileInfo> files;
  std::string version;
  // Sum of the entries' sizes. At 100,000 entries of just under 50,000,000 it can near 5e12, which
  // needs 64 bits.
  std::uint64_t total_size = 0;
};
VYR_JSON_RECORD(FileManifest, files, version, total_size)

FileManifest make_manifest(std::size_t entries) {
  static constexpr char hex[] = "0123456789abcdef";
  FileManifest m;
  m.version = "1.4.2-build.7781";
  m.files.reserve(entries);
  // The fixed seed gives the same manifest on each run, so figures from different runs compare. It
  // must not be zero: the shifts and xors below would then return zero for ever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (std::size_t i = 0; i < entries; ++i) {
    FileInfo f;
    f.hash.resize(64);
    // The low four bits give an index from 0 to 15, which stays inside the sixteen digits and
    // never reaches the string's closing null.
    for (auto& c : f.hash) c = hex[next() & 15];
    f.size = next() % 50'000'000;
    // The index in the file name keeps paths unique, so no entry is lost as a duplicate key. For i
    // = 100 the remainders are 3, 9 and 1, giving Data/Archive3/sub9/file_100.pak.
    f.path = "Data/Archive" + std::to_string(i % 97) + "/sub" + std::to_string(i % 13) + "/file_" + std::to_string(i) +
             (i % 3 ? ".pak" : ".dat");
    f.url = "https://cdn.brimvale.example/torvanis/builds/1.4.2/" + f.path;
    m.total_size += f.size;
    // The map's pair builds its key first, so the path is copied before the record holding it is
    // moved from.
    m.files.emplace(f.path, std::move(f));
  }
  return m;
}

// The process's CPU time (user and system, so page faults count), which the
// other processes of a busy machine do not stretch; Python is timed the same
// way.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Returns the least time of reps calls, since interference only adds time. Whatever f creates
// locally is also destroyed inside the timed span, so freeing a parsed result counts towards its
// figure. With reps at zero the 1e300 start value comes back.
template <class F>
double best_seconds(int reps, F&& f) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    double t0 = cpu_seconds();
    f();
    best = std::min(best, cpu_seconds() - t0);
  }
  return best;
}

}  // namespace bench

int main(int argc, char** argv) {
  using namespace vyr;
  const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  std::string python = argc > 2 ? argv[2] : "";
  // The fallback is a bare name, which the shell started by popen looks up in PATH.
  if (python.empty()) python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const int reps = 7;

  ::bench::FileManifest m = ::bench::make_manifest(entries);
  std::string compact = json::write_compact(m);
  std::string indented = json::write_indented(m);

  // Collects a size from each timed run and decides the exit code at the end, so the compiler
  // cannot drop the work as unused.
  std::size_t sink = 0;
  double t_read = ::bench::best_seconds(reps, [&] {
    auto r = json::read<::bench::FileManifest>(compact);
    // A failed read would give a short, meaningless time, so the benchmark stops here with its own
    // exit code.
    if (!r) {
      std::fprintf(stderr, "read failed: %s\n", r.error().display().c_str());
      std::exit(2);
    }
    sink += r->files.size();
  });
  double t_read_indented = ::bench::best_seconds(reps, [&] {
    auto r = json::read<::bench::FileManifest>(indented);
    sink += r ? r->files.size() : 0;
  });
  double t_parse_value = ::bench::best_seconds(reps, [&] {
    auto v = json::parse(compact);
    sink += v ? v->size() : 0;
  });
  double t_parse_value_indented = ::bench::best_seconds(reps, [&] {
    auto v = json::parse(indented);
    sink += v ? v->size() : 0;
  });
#if defined(VYR_BENCH_RAPIDJSON)
  // Builds a fresh document per run, so allocation and release are timed as they are for the other
  // parsers. Parse leaves the text untouched, which lets every repetition use the same string.
  auto rapid = [&](const std::string& text) {
    return ::bench::best_seconds(reps, [&] {
      rapidjson::Document d;
      d.Parse(text.data(), text.size());
      if (d.HasParseError()) {
        std::fprintf(stderr, "rapidjson failed to parse\n");
        std::exit(2);
      }
      sink += d.MemberCount();
    });
  };
  double t_rapid = rapid(compact), t_rapid_indented = rapid(indented);
#endif
  double t_write = ::bench::best_seconds(reps, [&] { sink += json::write_compact(m).size(); });
  double t_write_indented = ::bench::best_seconds(reps, [&] { sink += json::write_indented(m).size(); });

  // The same work in Python, on the same texts.
  char dir_template[] = "/tmp/vyr-json-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, hence a writable array and not a string
  // literal.
  if (!mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dir_template;
  {
    // Each stream is a temporary that closes at the end of its statement, so the files are fully
    // flushed before Python opens them.
    std::ofstream(dir + "/compact.json", std::ios::binary) << compact;
    std::ofstream(dir + "/indented.json", std::ios::binary) << indented;
  }
  // The script prints one "name seconds" line per operation, and those names are the keys looked
  // up in the table below. It loads the texts before timing, so file reading is not counted.
  // Without the C accelerator it prints a marker and exits with 3.
  std::ofstream(dir + "/peer.py") << R"(import json, json.decoder, json.encoder, sys, time
if json.decoder.c_scanstring is None or json.encoder.c_make_encoder is None:
    print("NO_C_ACCELERATION"); sys.exit(3)
d = sys.argv[1]; reps = int(sys.argv[2])
compact = open(d + "/compact.json", encoding="utf-8").read()
indented = open(d + "/indented.json", encoding="utf-8").read()
def best(f):
    b = 1e300
    for _ in range(reps):
        t = time.process_time(); f(); b = min(b, time.process_time() - t)
    return b
obj = json.loads(compact)
print("read", best(lambda: json.loads(compact)))
print("read_indented", best(lambda: json.loads(indented)))
print("write", best(lambda: json.dumps(obj, separators=(",", ":"), ensure_ascii=False)))
print("write_indented", best(lambda: json.dumps(obj, indent=2, ensure_ascii=False)))
)";
  // Passing reps on makes both sides take the best of the same number of runs.
  std::string cmd = "'" + python + "' " + dir + "/peer.py " + dir + " " + std::to_string(reps);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    std::perror("popen");
    return 1;
  }
  std::unordered_map<std::string, double> peer;
  char line[256];
  bool no_accel = false;
  while (std::fgets(line, sizeof line, p)) {
    char name[64];
    double secs;
    // The width of 63 leaves room for the null in name. The marker line has no number after it, so
    // it yields one field and is not stored.
    if (std::sscanf(line, "%63s %lf", name, &secs) == 2) peer[name] = secs;
    if (std::string(line).rfind("NO_C_ACCELERATION", 0) == 0) no_accel = true;
  }
  // Waits for the child to end, so its input files can be removed afterwards; the folder goes last
  // because rmdir needs it empty.
  int status = pclose(p);
  std::remove((dir + "/compact.json").c_str());
  std::remove((dir + "/indented.json").c_str());
  std::remove((dir + "/peer.py").c_str());
  rmdir(dir.c_str());
  // Without its peer the Python table is not printed, and the run fails;
  // the RapidJSON rows below do not need it.
  int rc = 0;
  // Tested first because the script's exit code of 3 also makes status non-zero, and the general
  // message would hide the real cause.
  if (no_accel) {
    std::fprintf(stderr, "%s has no C-accelerated json module; no fair peer\n", python.c_str());
    rc = 1;
  } else if (status != 0 || peer.size() < 4) {
    std::fprintf(stderr, "the Python peer failed (%s)\n", cmd.c_str());
    rc = 1;
  }

  std::printf("JSON manifest benchmark: %zu entries, compact %.1f MB, indented %.1f MB, best of %d (CPU time)\n",
              entries, compact.size() / 1e6, indented.size() / 1e6, reps);
  if (rc == 0) std::printf("peer: %s json (C accelerated)\n", python.c_str());
  std::printf("%-34s %10s %10s %8s\n", "operation", "vyr ms", "python ms", "ratio");
  // Prints nothing once the peer has failed, so the lookup is not made for a missing key. Times of
  // 10 ms for ours and 40 ms for Python print as 4.00x.
  auto row = [&](const char* what, double ours, const char* key) {
    if (rc != 0) return;
    double theirs = peer[key];
    std::printf("%-34s %10.1f %10.1f %7.2fx\n", what, ours * 1e3, theirs * 1e3, theirs / ours);
  };
  row("read compact text -> records", t_read, "read");
  row("read indented text -> records", t_read_indented, "read_indented");
  // json.loads builds generic objects in either case, so the parse rows reuse the Python read
  // times.
  row("parse compact text -> Value", t_parse_value, "read");
  row("parse indented text -> Value", t_parse_value_indented, "read_indented");
  row("write compact", t_write, "write");
  row("write indented (python: indent=2)", t_write_indented, "write_indented");
  if (rc == 0) std::printf("(ratio = python time / vyr time; target at least 2x for reading and writing)\n");
  // The four read paths join scripts/bench.sh's summary against RapidJSON.
  const char* read_paths[] = {"JSON read, compact text -> records", "JSON read, indented text -> records",
                              "JSON parse, compact text -> Value", "JSON parse, indented text -> Value"};
#if defined(VYR_BENCH_RAPIDJSON)
  std::printf("yardstick: RapidJSON document parse (C++, its own pool allocator)\n");
  std::printf("%-34s %10s %10s %8s\n", "operation", "vyr ms", "rapid ms", "ratio");
  auto rrow = [&](const char* what, double ours, double theirs) {
    std::printf("%-34s %10.1f %10.1f %7.2fx\n", what, ours * 1e3, theirs * 1e3, theirs / ours);
  };
  rrow("read compact text -> records", t_read, t_rapid);
  rrow("read indented text -> records", t_read_indented, t_rapid_indented);
  rrow("parse compact text -> Value", t_parse_value, t_rapid);
  rrow("parse indented text -> Value", t_parse_value_indented, t_rapid_indented);
  std::printf("(ratio = RapidJSON time / vyr time; target at least 0.5)\n");
  const double ours_paths[] = {t_read, t_read_indented, t_parse_value, t_parse_value_indented};
  // RapidJSON has one time per text, so each appears twice: against our typed read and against our
  // generic parse.
  const double rapid_paths[] = {t_rapid, t_rapid_indented, t_rapid, t_rapid_indented};
  for (int i = 0; i < 4; ++i)
    vyr::bench::summary_ratio(read_paths[i], "RapidJSON", {ours_paths[i], ""}, {rapid_paths[i], ""}, ">= 0.5", true);
#else
  std::printf("RapidJSON not found at build time (rapidjson-dev): no C++ yardstick\n");
  // The same four names are still reported, so the summary shows them as not run instead of
  // lacking them.
  for (const char* what : read_paths)
    vyr::bench::summary_not_run(what, "RapidJSON", ">= 0.5", "RapidJSON was not found at build time (rapidjson-dev)");
#endif
  return sink == 0 ? 1 : rc;
}
