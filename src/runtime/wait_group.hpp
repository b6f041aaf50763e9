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

// Counts running workers; one task waits until the count is back at zero.
class WaitGroup {
 public:
  void add() {
    std::lock_guard l(mu_);
    ++count_;
  }
  void done() {
    std::unique_ptr<detail::Waiter> w;
    {
      std::lock_guard l(mu_);
      if (--count_ == 0) w = std::move(waiter_);
    }
    if (w) w->grant();
  }
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          using H = std::decay_t<decltype(handler)>;
          std::unique_lock l(mu_);
          if (count_ == 0) {
            l.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          waiter_ = std::make_unique<detail::HandlerWaiter<H>>(std::move(handler));
        },
        token);
  }

 private:
  std::mutex mu_;
  int count_ = 0;
  std::unique_ptr<detail::Waiter> waiter_;
};

// Opens once; any number of tasks wait for it. What is written before
// open() is seen by every waiter after its wait.
class Latch {
 public:
  void open() {
    std::vector<std::unique_ptr<detail::Waiter>> ws;
    {
      std::lock_guard l(mu_);
      open_ = true;
      ws.swap(waiters_);
    }
    for (auto& w : ws) w->grant();
  }
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          using H = std::decay_t<decltype(handler)>;
          std::unique_lock l(mu_);
          if (open_) {
            l.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          waiters_.push_back(std::make_unique<detail::HandlerWaiter<H>>(std::move(handler)));
        },
        token);
  }

 private:
  std::mutex mu_;
  bool open_ = false;
  std::vector<std::unique_ptr<detail::Waiter>> waiters_;
};

}  // namespace vyr::rt
