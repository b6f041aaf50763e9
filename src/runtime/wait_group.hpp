// Waits for other work to end without holding a thread: the waiting task's
// continuation is parked and resumed on its own executor.
//
//   rt::WaitGroup workers;                      // counts running workers
//   workers.add();  ...  workers.done();        // in each worker
//   co_await workers.async_wait(asio::use_awaitable);   // back at zero
//
//   rt::Latch settled;                          // opens once
//   settled.open();                             // after publishing the outcome
//   co_await settled.async_wait(asio::use_awaitable);   // any number wait
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/waiter.hpp"

namespace vyr::rt {

namespace detail {

// Tasks parked until it is ready; a wait while it is ready returns at once.
class Parking {
 public:
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          using H = std::decay_t<decltype(handler)>;
          std::unique_lock l(mu_);
          if (ready_) {
            l.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          waiters_.push_back(std::make_unique<HandlerWaiter<H>>(std::move(handler)));
        },
        token);
  }

 protected:
  explicit Parking(bool ready) : ready_(ready) {}
  // Resumes every parked waiter; called with `l` held, which it releases.
  void release(std::unique_lock<std::mutex>& l) {
    ready_ = true;
    std::vector<std::unique_ptr<Waiter>> ws;
    ws.swap(waiters_);
    l.unlock();
    for (auto& w : ws) w->grant();
  }

  std::mutex mu_;
  bool ready_;
  std::vector<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace detail

// Counts running workers; waiting tasks resume once the count is back at zero.
class WaitGroup : public detail::Parking {
 public:
  WaitGroup() : Parking(true) {}
  void add() {
    std::lock_guard l(mu_);
    ++count_;
    ready_ = false;
  }
  void done() {
    std::unique_lock l(mu_);
    if (--count_ == 0) release(l);
  }

 private:
  int count_ = 0;
};

// Opens once; any number of tasks wait for it. What is written before
// open() is seen by every waiter after its wait.
class Latch : public detail::Parking {
 public:
  Latch() : Parking(false) {}
  void open() {
    std::unique_lock l(mu_);
    release(l);
  }
};

}  // namespace vyr::rt
