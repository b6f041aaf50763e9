// Resident memory of the process before and after large calls, through the
// dispatcher and the runtime as the launcher runs them: ten calls with
// 10 MB payloads sent at once, as a hostile page could,
//   - five a 10 MB text under "text", which the command answers back whole
//     (a 10 MB reply),
//   - five a 10 MB array of small objects under "text", which the command
//     refuses (a string was expected): many small values to parse and free.
// Prints the resident memory before them (after a few small calls), the
// peak, and the resident memory once every call has settled and the process
// has had a moment (`settle_ms`, 3000 by default) to give memory back; the
// ratio after/before is the summary row (target at most 1.3).
//
//   call_memory_bench [settle_ms]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/dispatch/dispatcher.hpp"
#include "shell/testing/fake_shell.hpp"

using namespace vyr;
using namespace vyr::app;
using namespace vyr::shell;

namespace {

std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
  return 0;
}

struct Settled {
  std::atomic<int> count{0};
  std::atomic<std::size_t> reply_bytes{0};
};

void call(Dispatcher& d, shell::Shell& sh, Settled& settled, std::string payload) {
  shell::Invocation inv;
  inv.command = "echo_text";
  inv.payload = std::move(payload);
  inv.window_label = "main";
  inv.responder = shell::Responder("echo_text", [&settled](bool ok, std::string text) {
    if (ok) settled.reply_bytes += text.size();
    settled.count.fetch_add(1);
    settled.count.notify_one();
  });
  d.dispatch(sh, inv);
}

void wait_for(Settled& settled, int n) {
  for (int now = settled.count.load(); now < n; now = settled.count.load()) settled.count.wait(now);
}

std::string text_payload(std::size_t bytes, char fill) {
  std::string p = "{\"text\":\"";
  p.append(bytes, fill);
  p += "\"}";
  return p;
}

std::string objects_payload(std::size_t bytes) {
  std::string p = "{\"text\":[";
  while (p.size() < bytes) p += "{\"a\":12,\"b\":\"xy\"},";
  p.back() = ']';
  p += '}';
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int settle_ms = argc > 1 ? std::atoi(argv[1]) : 3000;
  constexpr std::size_t kPayload = 10'000'000;

  shell::testing::FakeShell sh;
  CommandTable table;
  table.add(
      "echo_text", args::returns<std::string>(), [](std::string text) { return json::Value(std::move(text)); },
      args::sent<std::string>("text"));
  rt::Runtime runtime;
  Dispatcher dispatcher(table, runtime);

  Settled settled;
  int sent = 0;
  for (int i = 0; i < 50; ++i, ++sent) call(dispatcher, sh, settled, text_payload(100, 'w'));
  wait_for(settled, sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint64_t before = status_kib("VmRSS");
  settled.reply_bytes = 0;

  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i, ++sent)
    call(dispatcher, sh, settled,
         i % 2 ? objects_payload(kPayload) : text_payload(kPayload, static_cast<char>('a' + i)));
  wait_for(settled, sent);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::uint64_t settled_rss = status_kib("VmRSS");
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  const std::uint64_t after = status_kib("VmRSS");
  const std::uint64_t peak = status_kib("VmHWM");

  const double ratio = before ? static_cast<double>(after) / static_cast<double>(before) : 0;
  std::printf("ten calls with 10 MB payloads (five answered with 10 MB, five refused) in %.2f s, %zu reply bytes\n",
              secs, settled.reply_bytes.load());
  std::printf("resident memory: before %.1f MB, peak %.1f MB, when settled %.1f MB, %d ms later %.1f MB\n",
              before / 1024.0, peak / 1024.0, settled_rss / 1024.0, settle_ms, after / 1024.0);
  std::printf("after against before: %.2fx (target at most 1.3x)\n", ratio);
  if (const char* rows = std::getenv("BENCH_SUMMARY")) {
    if (FILE* f = std::fopen(rows, "a")) {
      std::fprintf(f, "memory after ten 10 MB calls\tbefore them\t%.2f\t<= 1.3\n", ratio);
      std::fclose(f);
    }
  }
  return settled.reply_bytes.load() == 5 * (kPayload + 2) ? 0 : 1;
}
