#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/memory/memory.hpp"

namespace vyr::rt {

namespace {
std::atomic<Runtime*> g_current{nullptr};

unsigned pick_workers(unsigned n) {
  if (n) return n;
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_((platform::fix_allocator_thresholds(), pick_workers(workers))),
      tasks_(workers_),
      blocking_(std::max(1u, blocking_threads)),
      previous_(g_current.exchange(this)) {}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  g_current.compare_exchange_strong(self, previous_);
}

void Runtime::shutdown() {
  if (stopped_.exchange(true)) return;
  tasks_.stop();
  blocking_.stop();
  tasks_.join();
  blocking_.join();
}

void Runtime::release_memory_soon() {
  trim_requests_.fetch_add(1);
  if (stopped_.load() || trim_pending_.exchange(true)) return;
  // A thread of the blocking pool waits the moment out itself: no timer
  // that would outlive the pools at shutdown.
  asio::post(blocking_, [this] {
    for (;;) {
      // Waits until the requests stop for a moment: a request is made when
      // a call has answered, and what else the call holds (its parsed
      // payload, the reply on its way to the page) is freed just after.
      const auto first = std::chrono::steady_clock::now();
      std::uint64_t seen;
      do {
        seen = trim_requests_.load();
        std::this_thread::sleep_for(kTrimQuiet);
      } while (trim_requests_.load() != seen && !stopped_.load() &&
               std::chrono::steady_clock::now() - first < kTrimLatest);
      trim_pending_.store(false);
      platform::release_free_memory();
      // A request that came while this one was finishing found it pending
      // and posted nothing: it is served here.
      if (trim_requests_.load() == seen || stopped_.load() || trim_pending_.exchange(true)) return;
    }
  });
}

Runtime* Runtime::current() { return g_current.load(); }

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vyr::rt
