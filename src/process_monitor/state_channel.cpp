/*
 * Fans each state out by copy to one queue per live receiver, drained by polling. The channel's
 * mutex guards the receiver list and each receiver's mutex its own queue; the two are never held
 * together.
 */
#include "process_monitor/state_channel.hpp"

#include <algorithm>

namespace vyr::monitor {

std::optional<GameState> StateChannel::Receiver::try_recv() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  GameState s = std::move(queue_.front());
  queue_.pop_front();
  return s;
}

std::shared_ptr<StateChannel::Receiver> StateChannel::subscribe() {
  auto r = std::make_shared<Receiver>();
  std::lock_guard lock(mu_);
  receivers_.push_back(r);
  return r;
}

std::optional<std::string> StateChannel::send(const GameState& state) {
  std::vector<std::shared_ptr<Receiver>> live;
  {
    std::lock_guard lock(mu_);
    std::erase_if(receivers_, [](const std::weak_ptr<Receiver>& w) { return w.expired(); });
    // Locking the weak pointers keeps these receivers alive through the pushes below, after the
    // list is unlocked.
    for (auto& w : receivers_)
      if (auto r = w.lock()) live.push_back(std::move(r));
  }
  if (live.empty()) return std::string("channel closed");
  for (auto& r : live) {
    std::lock_guard lock(r->mu_);
    // With capacity 2 and states 1, 2 queued, sending 3 drops 1.
    if (r->queue_.size() >= capacity_) r->queue_.pop_front();
    r->queue_.push_back(state);
  }
  return std::nullopt;
}

}  // namespace vyr::monitor
