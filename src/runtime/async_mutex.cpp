#include "runtime/async_mutex.hpp"

#include <vector>

namespace vyr::rt::detail {

void LockCore::acquire_blocking(bool exclusive) {
  std::future<void> granted;
  {
    std::lock_guard lock(mu_);
    if (can_take_now(exclusive)) {
      take(exclusive);
      return;
    }
    auto w = std::make_unique<PromiseWaiter>();
    granted = w->promise.get_future();
    queue_.push_back({std::move(w), exclusive});
  }
  granted.wait();
}

bool LockCore::try_acquire(bool exclusive) {
  std::lock_guard lock(mu_);
  if (!can_take_now(exclusive)) return false;
  take(exclusive);
  return true;
}

void LockCore::release(bool exclusive) {
  std::vector<std::unique_ptr<Waiter>> granted;
  {
    std::lock_guard lock(mu_);
    if (exclusive) writer_ = false;
    else --readers_;
    // Hand the lock on in arrival order: one writer, or every reader up to
    // the next waiting writer. Ownership passes before the waiter resumes.
    while (!queue_.empty()) {
      if (queue_.front().exclusive) {
        if (writer_ || readers_ != 0) break;
        writer_ = true;
        granted.push_back(std::move(queue_.front().waiter));
        queue_.pop_front();
        break;
      }
      if (writer_) break;
      ++readers_;
      granted.push_back(std::move(queue_.front().waiter));
      queue_.pop_front();
    }
  }
  for (auto& w : granted) w->grant();
}

}  // namespace vyr::rt::detail
