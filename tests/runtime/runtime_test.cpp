#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "runtime/wait_group.hpp"

using namespace vyr::rt;
using namespace std::chrono_literals;

TEST(Runtime, BlockOnRunsOnAWorkerAndReturnsTheValue) {
  Runtime rt(2, 2);
  auto caller = std::this_thread::get_id();
  auto id = block_on(rt, [&]() -> Task<std::thread::id> {
    EXPECT_TRUE(rt.in_worker());
    co_return std::this_thread::get_id();
  }());
  EXPECT_NE(id, caller);
  EXPECT_FALSE(rt.in_worker());
}

TEST(Runtime, BlockingWorkRunsOffTheTaskPoolAndResumesTheTask) {
  Runtime rt(2, 2);
  auto r = block_on(rt, [&]() -> Task<std::string> {
    bool on_blocking = false;
    int v = co_await spawn_blocking([&] {
      on_blocking = rt.blocking_executor().running_in_this_thread() && !rt.in_worker();
      return 41;
    });
    EXPECT_TRUE(on_blocking);
    EXPECT_TRUE(rt.in_worker());
    co_return std::to_string(v + 1);
  }());
  EXPECT_EQ(r, "42");
}

TEST(Runtime, BlockingWorkMayReturnTypesWithoutADefault) {
  struct NoDefault {
    explicit NoDefault(int v) : v(v) {}
    int v;
  };
  Runtime rt(1, 1);
  auto r = block_on(rt, []() -> Task<int> {
    NoDefault n = co_await spawn_blocking([] { return NoDefault(5); });
    co_await spawn_blocking([] {});
    co_return n.v;
  }());
  EXPECT_EQ(r, 5);
}

TEST(Runtime, ExceptionsOfATaskReachTheWaiter) {
  Runtime rt(1, 1);
  EXPECT_THROW(block_on(rt,
                        []() -> Task<int> {
                          throw std::runtime_error("boom");
                          co_return 1;
                        }()),
               std::runtime_error);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrderWithoutHoldingWorkers) {
  // One worker only: if a waiting task held its thread, the holder could
  // never release and this would deadlock.
  Runtime rt(1, 1);
  Mutex<std::vector<int>> m;
  auto held = m.lock_blocking();  // taken by this (non-worker) thread
  std::atomic<int> started{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 5; ++i) {
    done.push_back(asio::co_spawn(
        rt.tasks(),
        [&, i]() -> Task<void> {
          ++started;
          auto g = co_await m.lock();
          g->push_back(i);
        },
        asio::use_future));
    while (started.load() != i + 1) std::this_thread::yield();  // fix arrival order
  }
  // All five are queued and the single worker is still free.
  auto free_worker = block_on(rt, []() -> Task<bool> { co_return true; }());
  EXPECT_TRUE(free_worker);
  EXPECT_TRUE(held->empty());
  held.unlock();
  for (auto& f : done) f.get();
  auto g = m.lock_blocking();
  EXPECT_EQ(*g, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, TryLockFailsWhileHeld) {
  Mutex<int> m(7);
  auto g = m.try_lock();
  ASSERT_TRUE(g.owns_lock());
  EXPECT_EQ(*g, 7);
  EXPECT_FALSE(m.try_lock().owns_lock());
  g.unlock();
  EXPECT_TRUE(m.try_lock().owns_lock());
}

TEST(AsyncRwLock, ReadersShareAndAWriterExcludesEveryone) {
  RwLock<int> l(0);
  auto r1 = l.try_read();
  auto r2 = l.try_read();
  EXPECT_TRUE(r1.owns_lock());
  EXPECT_TRUE(r2.owns_lock());
  EXPECT_FALSE(l.try_write().owns_lock());
  r1.unlock();
  r2.unlock();
  auto w = l.try_write();
  ASSERT_TRUE(w.owns_lock());
  EXPECT_FALSE(l.try_read().owns_lock());
  *w = 5;
  w.unlock();
  EXPECT_EQ(*l.try_read(), 5);
}

TEST(AsyncRwLock, AWaitingWriterIsNotStarvedByLaterReaders) {
  Runtime rt(2, 1);
  RwLock<std::vector<std::string>> l;
  auto reader = l.read_blocking();
  std::atomic<int> stage{0};
  auto writer = asio::co_spawn(
      rt.tasks(),
      [&]() -> Task<void> {
        stage = 1;
        auto w = co_await l.write();
        w->push_back("writer");
      },
      asio::use_future);
  // Once the writer is queued, a new reader is refused even though only
  // readers hold the lock.
  while (l.try_read().owns_lock()) std::this_thread::yield();
  auto late = asio::co_spawn(
      rt.tasks(),
      [&]() -> Task<void> {
        auto r = co_await l.read();
        EXPECT_EQ(r->size(), 1u);
      },
      asio::use_future);
  reader.unlock();
  writer.get();
  late.get();
}

TEST(WaitGroup, TheWaiterResumesOnlyOnceTheLastWorkerIsDone) {
  Runtime rt(1, 1);
  WaitGroup workers;
  workers.add();
  workers.add();
  auto waited = asio::co_spawn(
      rt.tasks(), [&]() -> Task<void> { co_await workers.async_wait(asio::use_awaitable); }, asio::use_future);
  workers.done();
  // The one worker is free (the waiter parked) and what it ran so far did
  // not resume the waiter.
  EXPECT_TRUE(block_on(rt, []() -> Task<bool> { co_return true; }()));
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  workers.done();
  waited.get();
  // At zero a wait returns at once.
  block_on(rt, [&]() -> Task<void> { co_await workers.async_wait(asio::use_awaitable); }());
}

TEST(Latch, EveryWaiterResumesWhenItOpensAndSeesWhatWasWrittenBefore) {
  Runtime rt(1, 1);
  Latch settled;
  int outcome = 0;
  std::vector<std::future<int>> seen;
  for (int i = 0; i < 3; ++i)
    seen.push_back(asio::co_spawn(
        rt.tasks(),
        [&]() -> Task<int> {
          co_await settled.async_wait(asio::use_awaitable);
          co_return outcome;
        },
        asio::use_future));
  EXPECT_TRUE(block_on(rt, []() -> Task<bool> { co_return true; }()));
  outcome = 42;
  settled.open();
  for (auto& f : seen) EXPECT_EQ(f.get(), 42);
  // Once open, a wait returns at once.
  block_on(rt, [&]() -> Task<void> { co_await settled.async_wait(asio::use_awaitable); }());
}

TEST(Runtime, SleepYieldsTheWorker) {
  Runtime rt(1, 1);
  std::atomic<bool> other_ran{false};
  auto a = asio::co_spawn(
      rt.tasks(),
      [&]() -> Task<bool> {
        co_await sleep_for(20ms);
        co_return other_ran.load();
      },
      asio::use_future);
  auto b = asio::co_spawn(
      rt.tasks(),
      [&]() -> Task<void> {
        other_ran = true;
        co_return;
      },
      asio::use_future);
  b.get();
  EXPECT_TRUE(a.get());
}

// Blocking work that owns what it captures (heap-held strings, a shared
// pointer) has it released exactly once when the task is bound before it is
// awaited, the form callers use for owning captures; and released before the
// awaiting task resumes, so a capture never outlives the await.
TEST(Runtime, BlockingWorkOwningItsCapturesReleasesThemOnce) {
  Runtime rt(2, 2);
  auto r = block_on(rt, []() -> Task<std::size_t> {
    std::size_t total = 0;
    auto shared = std::make_shared<std::string>(100, 'z');
    for (int i = 0; i < 200; ++i) {
      std::string owned(64 + i, 'x');
      auto job = spawn_blocking([s = std::move(owned), shared] { return s.size(); });
      total += co_await std::move(job);
      EXPECT_EQ(shared.use_count(), 1) << "round " << i;
      auto other = spawn_blocking([s = std::string(100, 'y')] { (void)s; });
      co_await std::move(other);
    }
    EXPECT_EQ(shared.use_count(), 1);
    co_return total;
  }());
  EXPECT_EQ(r, 200u * 64u + 199u * 200u / 2u);
}
