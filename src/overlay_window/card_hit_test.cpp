/*
 * Decides whether an overlay window ignores the mouse, and keeps the flag last applied to each
 * window so that a pass sends a request only on a change. Cards come in through set_card and
 * click-through requests through apply_click_through; step combines both with fresh cursor and
 * window positions. One mutex guards this state and is held while the callbacks run, so a callback
 * that calls back into the tester would deadlock.
 */
#include "overlay_window/card_hit_test.hpp"

namespace vyr::overlay {

bool cursor_over_card(platform::ScreenPoint cursor, platform::ScreenPoint origin, const CardRect& card) {
  if (card.empty()) return false;
  // 64-bit sums: a card far out on a large desktop must not wrap.
  const std::int64_t left = std::int64_t{origin.x} + card.x;
  const std::int64_t top = std::int64_t{origin.y} + card.y;
  // With origin.x 100, card.x 20 and width 50, left is 120: x from 120 to 169 is inside, 170 is
  // not.
  return cursor.x >= left && cursor.x < left + card.width && cursor.y >= top && cursor.y < top + card.height;
}

bool wanted_ignore_flag(bool click_through, const std::optional<CardRect>& card,
                        std::optional<platform::ScreenPoint> cursor, std::optional<platform::ScreenPoint> origin) {
  if (!click_through) return false;
  if (!card || card->empty() || !cursor || !origin) return true;
  return !cursor_over_card(*cursor, *origin, *card);
}

CardHitTester::CardHitTester(std::shared_ptr<platform::WindowQueries> queries) : queries_(std::move(queries)) {}

platform::WindowQueries& CardHitTester::queries() {
  std::lock_guard lock(mu_);
  if (!queries_) queries_ = platform::make_system_window_queries();
  return *queries_;
}

bool CardHitTester::set_card(const std::string& id, CardRect card) {
  std::lock_guard lock(mu_);
  State& s = states_[id];
  if (!card.empty()) {
    s.card = card;
    return false;
  }
  s.card.reset();
  // An applied flag that was never set does not equal false, so only a window known to take input
  // answers true.
  return s.click_through && s.applied == false;
}

shell::Status CardHitTester::apply_click_through(const std::string& id, bool click_through,
                                                 const std::function<shell::Status()>& request) {
  std::lock_guard lock(mu_);
  auto st = request();
  // A failed request leaves the recorded state as it was, still matching the window.
  if (st) {
    State& s = states_[id];
    s.click_through = click_through;
    s.applied = click_through;
  }
  return st;
}

bool CardHitTester::step(const std::string& id, std::optional<std::uint64_t> handle,
                         const std::function<shell::Status(bool)>& set_ignore) {
  std::optional<platform::ScreenPoint> origin, cursor;
  if (handle) {
    // Queried before the lock is taken, because queries() locks the same non-recursive mutex.
    auto& q = queries();
    origin = q.client_origin(*handle);
    cursor = q.cursor_position();
  }
  std::lock_guard lock(mu_);
  auto it = states_.find(id);
  // Gone, or no longer click-through since the queries: nothing to do.
  if (it == states_.end() || !it->second.card || !it->second.click_through) return false;
  const bool want = wanted_ignore_flag(true, it->second.card, cursor, origin);
  if (it->second.applied == want) return false;
  // On failure the applied flag stays unchanged, so the next pass tries again.
  if (!set_ignore(want)) return false;
  it->second.applied = want;
  return true;
}

std::vector<std::string> CardHitTester::ids_with_card() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, s] : states_)
    if (s.card) out.push_back(id);
  return out;
}

bool CardHitTester::start() {
  std::lock_guard lock(mu_);
  if (running_) return false;
  for (const auto& [id, s] : states_)
    if (s.card) return running_ = true;
  return false;
}

bool CardHitTester::finish() {
  std::lock_guard lock(mu_);
  for (const auto& [id, s] : states_)
    if (s.card) return false;
  // Checked and cleared under one lock: a card set earlier keeps the loop going, and one set later
  // makes start() answer true.
  running_ = false;
  return true;
}

void CardHitTester::clear() {
  std::lock_guard lock(mu_);
  states_.clear();
}

}  // namespace vyr::overlay
