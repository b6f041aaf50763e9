// An in-process broadcast channel of game states with a bounded backlog per
// receiver. The monitor offers every changed state on it; a send with no
// receiver alive fails with "channel closed".
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process_monitor/game_state.hpp"

namespace vyr::monitor {

class StateChannel {
 public:
  class Receiver {
   public:
    // The oldest state not yet taken; a receiver that fell more than the
    // capacity behind has lost the oldest ones.
    std::optional<GameState> try_recv();

   private:
    friend class StateChannel;
    std::mutex mu_;
    std::deque<GameState> queue_;
  };

  explicit StateChannel(std::size_t capacity) : capacity_(capacity) {}

  // A new receiver; it sees states sent from now on, while it is kept.
  std::shared_ptr<Receiver> subscribe();
  // nullopt when sent, else the error text.
  std::optional<std::string> send(const GameState& state);

 private:
  std::size_t capacity_;
  std::mutex mu_;
  std::vector<std::weak_ptr<Receiver>> receivers_;
};

}  // namespace vyr::monitor
