// Asynchronous locks for state shared between tasks.
//
// A task that waits for one of these yields instead of blocking a worker
// thread: its continuation is queued and resumed on its own executor when
// the lock is handed to it. Locks are granted in arrival order. The GUI
// thread, which must wait (the close hook reads the settings), takes the
// same lock with lock_blocking(); it then waits in line like a task.
//
//   rt::Mutex<AppSettings> settings{default_settings()};
//   { auto g = co_await settings.lock(); copy = *g; }   // in a task
//   { auto g = settings.lock_blocking(); copy = *g; }   // on the GUI thread
//
//   rt::RwLock<Map> windows;
//   { auto r = co_await windows.read(); ... }            // readers share
//   { auto w = co_await windows.write(); ... }           // a writer excludes all
#pragma once

#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "runtime/runtime.hpp"
#include "runtime/waiter.hpp"

namespace vyr::rt {

namespace detail {

// FIFO lock with shared and exclusive holders. An exclusive request waits
// for every earlier holder; a shared request arriving while a writer waits
// queues behind it, so writers are not starved.
class LockCore {
 public:
  template <class Token>
  auto async_acquire(bool exclusive, Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this, exclusive](auto handler) {
          using H = std::decay_t<decltype(handler)>;
          std::unique_lock lock(mu_);
          if (can_take_now(exclusive)) {
            take(exclusive);
            lock.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          queue_.push_back({std::make_unique<HandlerWaiter<H>>(std::move(handler)), exclusive});
        },
        token);
  }

  void acquire_blocking(bool exclusive);
  bool try_acquire(bool exclusive);
  void release(bool exclusive);

 private:
  bool can_take_now(bool exclusive) const {
    if (!queue_.empty() || writer_) return false;
    return exclusive ? readers_ == 0 : true;
  }
  void take(bool exclusive) {
    if (exclusive) writer_ = true;
    else ++readers_;
  }

  std::mutex mu_;
  bool writer_ = false;
  std::size_t readers_ = 0;
  struct Queued {
    std::unique_ptr<Waiter> waiter;
    bool exclusive;
  };
  std::deque<Queued> queue_;
};

}  // namespace detail

// Guard of a held lock; releases it when destroyed. Movable.
template <class T, bool Exclusive>
class LockGuard {
 public:
  LockGuard() = default;
  LockGuard(detail::LockCore* core, T* value) : core_(core), value_(value) {}
  LockGuard(LockGuard&& o) noexcept : core_(std::exchange(o.core_, nullptr)), value_(o.value_) {}
  LockGuard& operator=(LockGuard&& o) noexcept {
    if (this != &o) {
      unlock();
      core_ = std::exchange(o.core_, nullptr);
      value_ = o.value_;
    }
    return *this;
  }
  ~LockGuard() { unlock(); }

  void unlock() {
    if (core_) std::exchange(core_, nullptr)->release(Exclusive);
  }
  bool owns_lock() const { return core_ != nullptr; }

  using Ref = std::conditional_t<Exclusive, T&, const T&>;
  Ref operator*() const { return *value_; }
  auto* operator->() const { return static_cast<std::conditional_t<Exclusive, T*, const T*>>(value_); }

 private:
  detail::LockCore* core_ = nullptr;
  T* value_ = nullptr;
};

// An asynchronous mutex over one value.
template <class T>
class Mutex {
 public:
  using Guard = LockGuard<T, true>;

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Task<Guard> lock() {
    co_await core_.async_acquire(true, asio::use_awaitable);
    co_return Guard(&core_, &value_);
  }
  Guard lock_blocking() {
    core_.acquire_blocking(true);
    return Guard(&core_, &value_);
  }
  // An empty guard (owns_lock() false) when the lock is taken.
  Guard try_lock() { return core_.try_acquire(true) ? Guard(&core_, &value_) : Guard(); }

 private:
  detail::LockCore core_;
  T value_{};
};

// An asynchronous readers-writer lock over one value.
template <class T>
class RwLock {
 public:
  using ReadGuard = LockGuard<T, false>;
  using WriteGuard = LockGuard<T, true>;

  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  Task<ReadGuard> read() {
    co_await core_.async_acquire(false, asio::use_awaitable);
    co_return ReadGuard(&core_, &value_);
  }
  Task<WriteGuard> write() {
    co_await core_.async_acquire(true, asio::use_awaitable);
    co_return WriteGuard(&core_, &value_);
  }
  ReadGuard read_blocking() {
    core_.acquire_blocking(false);
    return ReadGuard(&core_, &value_);
  }
  WriteGuard write_blocking() {
    core_.acquire_blocking(true);
    return WriteGuard(&core_, &value_);
  }
  ReadGuard try_read() { return core_.try_acquire(false) ? ReadGuard(&core_, &value_) : ReadGuard(); }
  WriteGuard try_write() { return core_.try_acquire(true) ? WriteGuard(&core_, &value_) : WriteGuard(); }

 private:
  detail::LockCore core_;
  T value_{};
};

}  // namespace vyr::rt
