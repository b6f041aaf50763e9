#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vyr::rt {

namespace {
std::atomic<Runtime*> g_current{nullptr};

unsigned pick_workers(unsigned n) {
  if (n) return n;
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(pick_workers(workers)),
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
#if defined(__GLIBC__)
  if (stopped_.load() || trim_pending_.exchange(true)) return;
  // A thread of the blocking pool waits the moment out itself: no timer
  // that would outlive the pools at shutdown.
  asio::post(blocking_, [this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    trim_pending_.store(false);
    ::malloc_trim(0);
  });
#endif
}

Runtime* Runtime::current() { return g_current.load(); }

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vyr::rt
