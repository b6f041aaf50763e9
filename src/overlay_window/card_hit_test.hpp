// The voice overlay's card stays usable while the rest of its window lets
// the mouse through: the page reports the card's rectangle, and while the
// window is click-through a pass every few milliseconds compares the cursor
// with that rectangle and lets the window take mouse input only while the
// cursor is over the card (the way a hit test answers "client" there and
// "transparent" elsewhere).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_query/window_query.hpp"
#include "shell/result.hpp"

namespace vyr::overlay {

// The card in the window's physical pixels, from the top-left corner of its
// client area.
struct CardRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const CardRect&) const = default;
};

// Whether the cursor is over the card; the left and top edges are inside,
// the right and bottom edges outside.
bool cursor_over_card(platform::ScreenPoint cursor, platform::ScreenPoint origin, const CardRect& card);

// The ignore-cursor-events flag a window should have. Not click-through: it
// takes input everywhere. Click-through without a card, or without knowing
// where the cursor or the window is: input passes everywhere. Otherwise it
// takes input exactly over the card.
bool wanted_ignore_flag(bool click_through, const std::optional<CardRect>& card,
                        std::optional<platform::ScreenPoint> cursor, std::optional<platform::ScreenPoint> origin);

// The per-overlay state of the hit test. Every change of a window's flag
// goes through apply(), under one lock, so a page's own request (a drag that
// turns click-through off) and a pass never overtake each other.
class CardHitTester {
 public:
  // Without queries, the system's window queries are made on first use.
  explicit CardHitTester(std::shared_ptr<platform::WindowQueries> queries = nullptr);

  platform::WindowQueries& queries();

  // Records the card (an empty one clears it). Answers whether the window
  // must be made click-through again now: a card cleared while the window
  // was taking input over it.
  bool set_card(const std::string& id, CardRect card);
  // Applies the page's click-through request with `request` and records it.
  shell::Status apply_click_through(const std::string& id, bool click_through,
                                    const std::function<shell::Status()>& request);

  // One overlay's step of a pass: with its window's handle and the request
  // that sets the flag, decides and applies; answers whether the flag changed.
  bool step(const std::string& id, std::optional<std::uint64_t> handle,
            const std::function<shell::Status(bool)>& set_ignore);

  // Overlays that have a card.
  std::vector<std::string> ids_with_card() const;
  // The loop runs while some overlay has a card: start() answers true when
  // the caller is to start it, finish() whether the loop is to end now.
  bool start();
  bool finish();
  void clear();

 private:
  struct State {
    bool click_through = false;
    std::optional<CardRect> card;
    std::optional<bool> applied;
  };
  mutable std::mutex mu_;
  std::shared_ptr<platform::WindowQueries> queries_;
  std::map<std::string, State> states_;
  bool running_ = false;
};

}  // namespace vyr::overlay
