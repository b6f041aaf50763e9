/*
 * Hands each published event to the sinks subscribed at that moment, using a mutex-guarded list of
 * numbered sinks.
 */
#include "core/events.hpp"

#include <algorithm>
#include <memory>

namespace vyr::devserver {

int EventBus::subscribe(Sink sink) {
  std::lock_guard lock(mutex_);
  const int id = next_id_++;
  sinks_.emplace_back(id, std::make_shared<Sink>(std::move(sink)));
  return id;
}

void EventBus::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [id](const auto& s) { return s.first == id; });
}

void EventBus::publish(const Event& event) {
  // Sharing ownership keeps a sink alive if it is unsubscribed during delivery; it may still
  // receive this event.
  std::vector<std::shared_ptr<Sink>> copy;
  {
    std::lock_guard lock(mutex_);
    copy.reserve(sinks_.size());
    for (const auto& s : sinks_) copy.push_back(s.second);
  }
  // Outside the lock, so a sink may subscribe, unsubscribe or publish.
  for (const auto& sink : copy) (*sink)(event);
}

EventBus& events() {
  static EventBus bus;
  return bus;
}

}  // namespace vyr::devserver
