// The cost of one command call through the dispatcher, beside the cost of
// the JSON work any bridge must do for the same call (parse the arguments,
// write the result). The difference is the dispatcher's own overhead:
// lookup, task frame, typed decoding, settling the responder.
//
//   bare_json          parse the payload + write an equal result
//   dispatch_inline    the whole call on one thread (no thread hop)
//   dispatch_pool      calls posted to the task pool, 256 in flight, as the
//                      GUI thread does; calls per second across the pool
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>

#include <boost/asio/io_context.hpp>

#include "app/dispatch/dispatcher.hpp"
#include "shell/testing/fake_shell.hpp"

using namespace vyr;
using namespace vyr::app;

namespace {

const std::string kPayload =
    R"({"gamePath":"/home/player/Games/Torvanis","launchParameters":"-windowed -fps 144","limit":50,"x":12.5})";

void register_echo(CommandTable& t) {
  using namespace args;
  t.add("echo",
        [](AppState&, std::string path, std::string params, std::optional<std::int64_t> limit, double x) {
          return json::Value::object({{"gamePath", std::move(path)},
                                      {"launchParameters", std::move(params)},
                                      {"limit", limit ? json::Value(*limit) : json::Value()},
                                      {"x", x}});
        },
        state(), sent<std::string>("gamePath"), sent<std::string>("launchParameters"),
        optional<std::int64_t>("limit"), sent<double>("x"));
}

void bare_json(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(kPayload);
    std::string out = json::write_compact(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bare_json);

shell::Invocation make_invocation(std::atomic<std::size_t>& settled, std::atomic<std::size_t>& bytes) {
  shell::Invocation inv;
  inv.command = "echo";
  inv.payload = kPayload;
  inv.window_label = "main";
  inv.responder = shell::Responder("echo", [&settled, &bytes](bool ok, std::string text) {
    bytes.fetch_add(ok ? text.size() : 0, std::memory_order_relaxed);
    settled.fetch_add(1, std::memory_order_release);
  });
  return inv;
}

void dispatch_inline(benchmark::State& state) {
  shell::testing::FakeShell sh;
  sh.state().manage<AppState>(std::make_shared<AppState>());
  CommandTable table;
  register_echo(table);
  rt::Runtime runtime(1, 1);  // for CallInfo only; the calls run on `io` below
  boost::asio::io_context io;
  std::atomic<std::size_t> settled{0};
  std::atomic<std::size_t> bytes{0};
  for (auto _ : state) {
    const Command* cmd = table.find("echo");
    boost::asio::co_spawn(io, run_invocation(*cmd, sh, runtime, make_invocation(settled, bytes)),
                          boost::asio::detached);
    io.run();
    io.restart();
  }
  if (settled.load() != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a call did not settle");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(dispatch_inline);

void dispatch_pool(benchmark::State& state) {
  shell::testing::FakeShell sh;
  sh.state().manage<AppState>(std::make_shared<AppState>());
  CommandTable table;
  register_echo(table);
  rt::Runtime runtime(static_cast<unsigned>(state.range(0)), 1);
  Dispatcher dispatcher(table, runtime);
  std::atomic<std::size_t> settled{0};
  std::atomic<std::size_t> bytes{0};
  const std::size_t batch = 256;
  std::size_t started = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      auto inv = make_invocation(settled, bytes);
      dispatcher.dispatch(sh, inv);
    }
    started += batch;
    while (settled.load(std::memory_order_acquire) < started) {
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}
BENCHMARK(dispatch_pool)->Arg(1)->Arg(4)->UseRealTime();

// Keeps the per-call times so the summary can set them side by side.
class Summary : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns_per_item;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end() && it->second.value > 0)
        ns_per_item[r.benchmark_name()] = 1e9 / it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  auto get = [&](const char* n) {
    auto it = summary.ns_per_item.find(n);
    return it == summary.ns_per_item.end() ? 0.0 : it->second;
  };
  double bare = get("bare_json"), in = get("dispatch_inline");
  if (bare > 0 && in > 0) {
    std::printf("\nbare JSON parse+write: %.0f ns/call (%.0f calls/s)\n", bare, 1e9 / bare);
    std::printf("dispatch, one thread:  %.0f ns/call (%.0f calls/s), %.2fx the bare JSON work, +%.0f ns\n", in,
                1e9 / in, in / bare, in - bare);
    for (const char* n : {"dispatch_pool/1/real_time", "dispatch_pool/4/real_time"}) {
      double p = get(n);
      if (p > 0) std::printf("%-22s %.0f ns/call (%.0f calls/s), %.2fx the bare JSON work\n", n, p, 1e9 / p, p / bare);
    }
  }
  benchmark::Shutdown();
  return 0;
}
