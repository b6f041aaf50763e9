// The asynchronous runtime: a Boost.Asio thread pool on which every command
// runs as its own task, plus a second pool for blocking work (file dialogs
// waiting for the user, blocking library calls), so a task never holds a
// worker thread while it waits on something slow.
//
// Tasks are C++20 coroutines (`asio::awaitable<T>`). From a task:
//   co_await vyr::rt::sleep_for(100ms);
//   auto v = co_await vyr::rt::spawn_blocking([] { return slow_call(); });
// From a thread that is not a worker (the GUI thread), wait for a task with
// `block_on(runtime, awaitable)`.
#pragma once

#include <utility>  // before asio: Boost 1.74's awaitable.hpp relies on it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <type_traits>

namespace vyr::rt {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // workers == 0: one per hardware thread (at least 2).
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 32);
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type executor() { return tasks_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }
  asio::thread_pool& tasks() { return tasks_; }
  asio::thread_pool& blocking() { return blocking_; }
  unsigned worker_count() const { return workers_; }

  // True on a thread of the task pool.
  bool in_worker() { return tasks_.get_executor().running_in_this_thread(); }

  // Starts a detached task on the task pool. After shutdown() the task is
  // dropped unstarted (its frame, and whatever it owns, is released here).
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    if (stopped_.load()) return;
    asio::co_spawn(tasks_, std::forward<Awaitable>(task), asio::detached);
  }

  // Posts a plain job (a function object) to the task pool. After shutdown()
  // the job is dropped unrun.
  template <class Job>
  void post(Job&& job) {
    if (stopped_.load()) return;
    asio::post(tasks_, std::forward<Job>(job));
  }

  // A call whose payload or reply is at least this large is a large call:
  // after it the memory it freed is given back (release_memory_after).
  static constexpr std::size_t kLargeCallBytes = 1024 * 1024;

  // Gives the memory the process has freed back to the system, soon: the C
  // allocator keeps freed pages in its arenas, so after a large call the
  // process would go on holding its peak. One trim runs on the blocking pool
  // once no request has come for a moment (kTrimQuiet; frees that follow a
  // request, on any thread, are caught too), and at the latest kTrimLatest
  // after the first request of a burst; requests made before it has started
  // share it. Cheap to call; does nothing after shutdown().
  void release_memory_soon();
  // The same, after a call of `bytes` (payload or reply), when it is large.
  void release_memory_after(std::size_t bytes) {
    if (bytes >= kLargeCallBytes) release_memory_soon();
  }
  static constexpr std::chrono::milliseconds kTrimQuiet{250};
  static constexpr std::chrono::milliseconds kTrimLatest{2000};

  // Stops accepting work and joins the pools (the destructor does this too).
  void shutdown();

  // The runtime of the process; set while one exists (the most recent).
  static Runtime* current();

 private:
  unsigned workers_;
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
  Runtime* previous_ = nullptr;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> trim_pending_{false};
  std::atomic<std::uint64_t> trim_requests_{0};
};

// Waits on the calling thread for a task run on the runtime's pool. For the
// GUI thread (setup step, close hook); never call it from a worker of the
// same pool. Exceptions of the task are rethrown here.
template <class T>
T block_on(Runtime& rt, Task<T> task) {
  auto fut = asio::co_spawn(rt.tasks(), std::move(task), asio::use_future);
  return fut.get();
}

// Suspends the current task for `d` without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {

// g++ 12 destroys a closure or an aggregate twice when one is passed by
// value to a coroutine (also to co_spawn's entry, which takes the function
// object by value); a capture that owns memory then frees it twice. So the
// work travels as a unique_ptr and runs through a class with a constructor.
// Drops the work when the call ends, result or exception.
template <class F>
class Release {
 public:
  explicit Release(std::unique_ptr<F>& fn) : fn_(fn) {}
  ~Release() { fn_.reset(); }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

 private:
  std::unique_ptr<F>& fn_;
};

template <class F, class R>
class BlockingCall {
 public:
  explicit BlockingCall(std::unique_ptr<F> fn) : fn_(std::move(fn)) {}
  BlockingCall(BlockingCall&&) noexcept = default;
  BlockingCall& operator=(BlockingCall&&) noexcept = default;

  // The completion carries a default-constructed value slot; optional gives
  // every R one. The work and its captures go on this thread, before the
  // awaiting task resumes: the caller may count on them being gone.
  Task<std::optional<R>> operator()() {
    Release<F> done(fn_);
    co_return std::optional<R>((*fn_)());
  }

 private:
  std::unique_ptr<F> fn_;
};

template <class F>
class BlockingCall<F, void> {
 public:
  explicit BlockingCall(std::unique_ptr<F> fn) : fn_(std::move(fn)) {}
  BlockingCall(BlockingCall&&) noexcept = default;
  BlockingCall& operator=(BlockingCall&&) noexcept = default;

  Task<void> operator()() {
    Release<F> done(fn_);
    (*fn_)();
    co_return;
  }

 private:
  std::unique_ptr<F> fn_;
};

template <class F, class R>
Task<R> run_blocking(std::unique_ptr<F> fn) {
  Runtime* rt = Runtime::current();
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(rt->blocking(), BlockingCall<F, R>(std::move(fn)), asio::use_awaitable);
  } else {
    std::optional<R> out =
        co_await asio::co_spawn(rt->blocking(), BlockingCall<F, R>(std::move(fn)), asio::use_awaitable);
    co_return std::move(*out);
  }
}

}  // namespace detail

// Runs `fn` on the blocking pool of the current runtime and resumes the
// task with its result (or its exception).
// Any result type works, also one without a default constructor, and `fn`
// may own what it captures (see detail::BlockingCall for why this is a plain
// function and not a coroutine). One rule remains for callers: g++ 12 also
// destroys a capturing lambda twice when it is a temporary inside the
// co_await expression itself. Capture only trivially destructible values
// there (pointers, numbers), or bind the task first:
//   auto job = spawn_blocking([s = std::move(text)] { ... });
//   auto v = co_await std::move(job);
template <class Fn, class F = std::decay_t<Fn>>
auto spawn_blocking(Fn&& fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return detail::run_blocking<F, R>(std::make_unique<F>(std::forward<Fn>(fn)));
}

}  // namespace vyr::rt
