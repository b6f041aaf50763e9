#pragma once
// What the social route groups change, delivered to whoever is listening for
// an account (the /ws group forwards it to that account's sockets). Route
// groups stay independent files: they only meet here.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vyr::devserver {

struct Event {
  std::uint32_t to_account = 0;
  std::string event_type;  // "NewChatMessage", "FriendStatusChange", ...
  std::string data_json;   // the event's data, already JSON text
};

class EventBus {
 public:
  using Sink = std::function<void(const Event&)>;

  // Sinks run on the publishing thread, after the bus's lock is released.
  int subscribe(Sink sink);
  void unsubscribe(int id);
  void publish(const Event& event);

 private:
  std::mutex mutex_;
  int next_id_ = 1;
  std::vector<std::pair<int, std::shared_ptr<Sink>>> sinks_;
};

// The one bus of this server process.
EventBus& events();

}  // namespace vyr::devserver
