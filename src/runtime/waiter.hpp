// A parked waiter of the runtime's locks and waits (async_mutex.hpp,
// wait_group.hpp): granting it resumes its owner, a task on its own
// executor or a thread blocked on a promise.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <utility>

#include "runtime/runtime.hpp"

namespace vyr::rt::detail {

struct Waiter {
  virtual ~Waiter() = default;
  virtual void grant() = 0;
};

template <class Handler>
struct HandlerWaiter final : Waiter {
  explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
  void grant() override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, std::move(handler));
  }
  Handler handler;
};

struct PromiseWaiter final : Waiter {
  std::promise<void> promise;
  void grant() override { promise.set_value(); }
};

}  // namespace vyr::rt::detail
