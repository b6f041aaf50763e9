/*
 * Keeps the registered overlay windows and the recorded settings of each overlay, and carries out
 * every request on them. A window operation copies the window's shared pointer out of the map,
 * lets the lock go, calls the window, and writes the new value into the settings once the window
 * has accepted it. So a refused call leaves the record as it was. The two maps are independent: an
 * overlay may have settings without a window, which is the state the creation commands leave
 * behind, or a window without settings. The card operations also go through the shared hit tester,
 * which decides when the window ignores the cursor.
 */
#include "overlay_window/overlay_registry.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "utils/diag_log/diag_log.hpp"

namespace vyr::overlay {

namespace {

std::string flag(bool b) { return b ? "true" : "false"; }

// The seed has to stay the same for the life of the process: if it changed, entries already stored
// would sit in buckets that a later lookup no longer visits. The static local is initialised once,
// even when several threads arrive together.
std::size_t process_seed() {
  static const std::size_t seed = [] {
    std::random_device rd;
    // The first draw fills the upper 32 bits and the second the lower 32.
    return (static_cast<std::size_t>(rd()) << 32) ^ rd();
  }();
  return seed;
}

shell::Err not_found(const std::string& id) { return shell::Err("Overlay '" + id + "' not found"); }

// Writes one field of an overlay's settings; an id without an entry is left
// alone (no entry is made).
template <class Apply>
rt::Task<void> change_settings(const OverlayRegistry& reg, const std::string& id, Apply apply) {
  // The write lock is held until this coroutine ends, so `apply` runs under it and must stay
  // short; the callers pass lambdas that assign one field. `id` and `reg` are references, which is
  // sound because the callers await this at once and keep both alive.
  auto g = co_await reg.settings->write();
  auto it = g->find(id);
  if (it != g->end()) apply(it->second);
}

// Without a registered window this ends in the `disabled` error even though the settings were
// recorded, so the error does not mean that nothing changed. The window lock is released before
// the settings lock is taken.
rt::Task<shell::Status> create_overlay(const OverlayRegistry& reg, std::string_view id, OverlaySettings defaults,
                                       std::string_view disabled) {
  {
    auto w = co_await reg.windows->read();
    if (w->find(id) != w->end()) {
      diag::warning("Overlay '" + std::string(id) + "' already exists, returning existing window");
      co_return shell::Status{};
    }
  }
  {
    // try_emplace leaves an existing entry untouched, so a repeated creation command does not
    // reset a position or opacity recorded earlier.
    auto s = co_await reg.settings->write();
    s->try_emplace(std::string(id), defaults);
  }
  co_return shell::Err(std::string(disabled));
}

// The info of every settings entry (or of one id), with the titles asked of
// the windows after both locks are let go.
rt::Task<std::vector<OverlayInfo>> collect_info(const OverlayRegistry& reg, const std::string* only) {
  // Each window is held by a shared pointer here, so it stays valid after the locks are gone, even
  // if it is removed from the map meanwhile.
  std::vector<std::pair<OverlayInfo, std::shared_ptr<shell::Window>>> found;
  {
    auto w = co_await reg.windows->read();
    auto s = co_await reg.settings->read();
    // The settings entry decides whether an overlay is listed; the window map only supplies
    // is_created and the pointer for the title. A window registered without settings therefore
    // does not appear.
    auto add = [&](const std::string& id, const OverlaySettings& st) {
      auto win = w->find(id);
      std::shared_ptr<shell::Window> window = win == w->end() ? nullptr : win->second;
      found.push_back({OverlayInfo{id, st, window != nullptr, std::nullopt}, std::move(window)});
    };
    if (only) {
      if (auto it = s->find(*only); it != s->end()) add(it->first, it->second);
    } else {
      for (const auto& [id, st] : *s) add(id, st);
    }
    s.unlock();
  }
  std::vector<OverlayInfo> out;
  out.reserve(found.size());
  for (auto& [info, window] : found) {
    if (window) {
      // A failed title query leaves window_title empty and still returns the rest of the info,
      // with is_created true.
      auto t = window->title();
      if (t) info.window_title = std::move(t).value();
    }
    out.push_back(std::move(info));
  }
  co_return out;
}

// Turns a failed focus query into "not focused", so callers that only need a yes or no have no
// error path.
bool focused_or_false(shell::Window& w) {
  auto f = w.is_focused();
  return f.ok() && *f;
}

}  // namespace

std::size_t SeededHash::operator()(std::string_view s) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(s) ^ process_seed();
  // A final mix so the seed reaches every bit of the bucket index.
  h ^= h >> 33;
  // With a 64-bit size, multiplying by an odd number and xoring with a right shift are both
  // reversible, so the mix merges no two different hashes. The shifts bring high bits down, the
  // product carries low bits up.
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Copies of the returned registry share the same maps and hit tester, since every member is a
// shared pointer.
OverlayRegistry create_overlay_maps() {
  OverlayRegistry r;
  r.windows = std::make_shared<rt::RwLock<WindowMap>>();
  r.settings = std::make_shared<rt::RwLock<SettingsMap>>();
  return r;
}

// The values follow the field order of OverlaySettings: position, is_visible, is_click_through,
// opacity, z_index. The voice overlay thus starts hidden at (50, 50) with opacity 0.9, the
// notification overlay visible at (0, 0) and fully opaque.
OverlaySettings voice_overlay_defaults() { return {{50.0, 50.0}, false, true, 0.9, 9999}; }
OverlaySettings notification_overlay_defaults() { return {{0.0, 0.0}, true, true, 1.0, 99999}; }

// Returns a shared pointer, not a reference into the map, so the caller can use the window after
// the read lock has ended with this coroutine.
rt::Task<std::shared_ptr<shell::Window>> find_overlay_window(const OverlayRegistry& reg, std::string id) {
  auto w = co_await reg.windows->read();
  auto it = w->find(id);
  co_return it == w->end() ? nullptr : it->second;
}

// Touches the window map only: no settings entry is made, and a window replaced here is not asked
// to close.
rt::Task<void> register_overlay_window(const OverlayRegistry& reg, std::string id,
                                       std::shared_ptr<shell::Window> window) {
  auto w = co_await reg.windows->write();
  (*w)[std::move(id)] = std::move(window);
}

rt::Task<std::vector<CloseFailure>> close_all_overlay_windows(const OverlayRegistry& reg) {
  std::vector<CloseFailure> failures;
  {
    auto w = co_await reg.windows->write();
    WindowMap taken;
    // The swap empties the shared map before the first close request, so a window that refuses to
    // close is no longer registered either.
    taken.swap(*w);
    // Close requests are posted to the GUI thread, never waited for, so
    // holding the lock across them keeps no one waiting on that thread.
    for (auto& [id, window] : taken) {
      auto st = window->close();
      if (!st) {
        diag::warning("Failed to close overlay '" + id + "': " + st.error());
        failures.push_back({id, st.error()});
      }
    }
    diag::info("All overlays closed");
  }
  // The cards belong to the windows just removed. This comes after the block has released the
  // window lock.
  reg.hit_test->clear();
  co_return failures;
}

rt::Task<shell::Status> create_voice_overlay(const OverlayRegistry& reg) {
  co_return co_await create_overlay(reg, kVoiceOverlayId, voice_overlay_defaults(), kVoiceOverlayDisabled);
}

rt::Task<shell::Status> create_notification_overlay(const OverlayRegistry& reg) {
  co_return co_await create_overlay(reg, kNotificationOverlayId, notification_overlay_defaults(),
                                    kNotificationOverlayDisabled);
}

rt::Task<std::optional<OverlaySettings>> get_overlay_settings(const OverlayRegistry& reg, std::string id) {
  auto s = co_await reg.settings->read();
  auto it = s->find(id);
  if (it == s->end()) co_return std::nullopt;
  co_return it->second;
}

// Empty when no settings are recorded for the id, even if a window is registered under it. Passing
// the address of `id` is sound because it lives in this coroutine's frame until the awaited call
// is done.
rt::Task<std::optional<OverlayInfo>> get_overlay_info(const OverlayRegistry& reg, std::string id) {
  auto list = co_await collect_info(reg, &id);
  if (list.empty()) co_return std::nullopt;
  co_return std::move(list.front());
}

rt::Task<std::vector<OverlayInfo>> get_all_overlay_info(const OverlayRegistry& reg) {
  co_return co_await collect_info(reg, nullptr);
}

// A visible, focused overlay stays and answers true without touching the settings; a visible,
// unfocused one is hidden and answers false; a hidden one is shown and answers true, whatever its
// focus. A failed focus query counts as unfocused, so a visible overlay is then hidden.
rt::Task<shell::Result<bool>> toggle_overlay_visibility(const OverlayRegistry& reg, std::string id) {
  auto window = co_await find_overlay_window(reg, id);
  if (!window) co_return not_found(id);
  auto visible = window->is_visible();
  if (!visible) co_return shell::Err("Failed to get window visibility: " + visible.error());
  const bool focused = focused_or_false(*window);
  if (*visible && focused) {
    diag::info("Overlay '" + id + "' kept visible (overlay is focused)");
    co_return true;
  }
  const bool show = !*visible;
  if (auto st = show ? window->show() : window->hide(); !st)
    co_return shell::Err((show ? "Failed to show overlay: " : "Failed to hide overlay: ") + st.error());
  co_await change_settings(reg, id, [show](OverlaySettings& s) { s.is_visible = show; });
  diag::info("Overlay '" + id + "' visibility toggled to: " + flag(show));
  co_return show;
}

rt::Task<shell::Status> set_overlay_click_through(const OverlayRegistry& reg, std::string id, bool click_through) {
  auto window = co_await find_overlay_window(reg, id);
  if (!window) co_return not_found(id);
  // Through the hit test's lock, so a pass in flight cannot undo it.
  if (auto st = reg.hit_test->apply_click_through(id, click_through,
                                                  [&] { return window->set_ignore_cursor_events(click_through); });
      !st)
    co_return shell::Err("Failed to set click-through: " + st.error());
  // Reached only after the window took the change, so the record does not claim a click-through
  // state that was refused.
  co_await change_settings(reg, id, [click_through](OverlaySettings& s) { s.is_click_through = click_through; });
  diag::info("Overlay '" + id + "' click-through set to: " + flag(click_through));
  co_return shell::Status{};
}

rt::Task<shell::Result<bool>> set_overlay_card_rect(const OverlayRegistry& reg, std::string id, CardRect card) {
  auto window = co_await find_overlay_window(reg, id);
  if (!window) co_return not_found(id);
  if (reg.hit_test->set_card(id, card)) {
    // The card went away while the window took input over it.
    if (auto st = window->set_ignore_cursor_events(true); !st)
      co_return shell::Err("Failed to set click-through: " + st.error());
    // Records the state only: the window was set just above, so this cannot fail.
    static_cast<void>(reg.hit_test->apply_click_through(id, true, [] { return shell::Status{}; }));
  }
  diag::debug("Overlay '" + id + "' card set to: (" + std::to_string(card.x) + ", " + std::to_string(card.y) + ", " +
              std::to_string(card.width) + ", " + std::to_string(card.height) + ")");
  co_return reg.hit_test->start();
}

rt::Task<void> card_hit_test_pass(const OverlayRegistry& reg) {
  for (const auto& id : reg.hit_test->ids_with_card()) {
    auto window = co_await find_overlay_window(reg, id);
    // The window may have been removed since the ids were listed; its card is passed over.
    if (!window) continue;
    // The callback hands the window's status back to the hit tester, so a refused change is
    // visible to it as well as logged.
    reg.hit_test->step(id, window->native_handle(), [&](bool ignore) {
      auto st = window->set_ignore_cursor_events(ignore);
      if (!st) diag::warning("Failed to set click-through of '" + id + "': " + st.error());
      return st;
    });
  }
}

// Takes the registry by value: the loop outlives the call that started it, and its own shared
// pointers keep the maps and the hit tester alive.
rt::Task<void> card_hit_test_loop(OverlayRegistry reg, std::chrono::milliseconds period) {
  while (!reg.hit_test->finish()) {
    try {
      co_await card_hit_test_pass(reg);
    } catch (const std::exception& e) {
      // A pass that throws is logged and the loop goes on after the usual pause; otherwise one
      // failure would end hit testing while cards remain.
      diag::error(std::string("Card hit test pass failed: ") + e.what());
    }
    co_await rt::sleep_for(period);
  }
}

rt::Task<shell::Status> update_overlay_position(const OverlayRegistry& reg, std::string id, double x, double y) {
  auto window = co_await find_overlay_window(reg, id);
  if (!window) co_return not_found(id);
  if (auto st = window->set_position(to_pixel(x), to_pixel(y)); !st)
    co_return shell::Err("Failed to set position: " + st.error());
  // The record keeps the requested numbers, not the pixels: for (10.7, -3.2) the window moves to
  // (10, -3) and the settings hold 10.7 and -3.2.
  co_await change_settings(reg, id, [x, y](OverlaySettings& s) { s.position = {x, y}; });
  diag::debug("Overlay '" + id + "' position updated to: (" + log_number(x) + ", " + log_number(y) + ")");
  co_return shell::Status{};
}

rt::Task<shell::Status> set_overlay_z_index(const OverlayRegistry& reg, std::string id, std::uint32_t z_index) {
  auto window = co_await find_overlay_window(reg, id);
  if (!window) co_return not_found(id);
  // The stacking value has no window counterpart: any value keeps it above.
  if (auto st = window->set_always_on_top(true); !st) co_return shell::Err("Failed to set z-index: " + st.error());
  co_await change_settings(reg, id, [z_index](OverlaySettings& s) { s.z_index = z_index; });
  diag::debug("Overlay '" + id + "' z-index set to: " + std::to_string(z_index));
  co_return shell::Status{};
}

rt::Task<bool> is_overlay_window_focused(const OverlayRegistry& reg, std::string id) {
  auto window = co_await find_overlay_window(reg, std::move(id));
  co_return window&& focused_or_false(*window);
}

rt::Task<shell::Status> sync_voice_overlay_visibility(const OverlayRegistry& reg, bool game_focused,
                                                      std::optional<std::uint64_t> foreground) {
  auto window = co_await find_overlay_window(reg, std::string(kVoiceOverlayId));
  if (!window) co_return shell::Status{};
  bool overlay_focused = false;
  if (foreground) {
    const auto own = window->native_handle();
    // A window without a native handle is not focused, and the zero check keeps "no foreground
    // window" from matching a handle of 0.
    overlay_focused = own && *foreground != 0 && *own == *foreground;
  } else {
    overlay_focused = focused_or_false(*window);
  }
  const bool show = game_focused || overlay_focused;
  auto visible = window->is_visible();
  if (!visible) co_return shell::Err("Failed to get window visibility: " + visible.error());
  // Nothing to change: the window, the settings and the log are left alone, so repeated calls in a
  // steady state stay silent.
  if (show == *visible) co_return shell::Status{};
  if (auto st = show ? window->show() : window->hide(); !st)
    co_return shell::Err((show ? "Failed to show overlay: " : "Failed to hide overlay: ") + st.error());
  co_await change_settings(reg, std::string(kVoiceOverlayId), [show](OverlaySettings& s) { s.is_visible = show; });
  diag::info(std::string(show ? "[OverlayPure] Shown: game_focused=" : "[OverlayPure] Hidden: game_focused=") +
             flag(game_focused) + ", overlay_focused=" + flag(overlay_focused));
  co_return shell::Status{};
}

// NaN is sorted out first because it fails both range comparisons and would reach the cast, which
// is undefined for it and for values out of range. Both limits are exact as doubles. Examples:
// -3.7 gives -3, 1e12 gives 2147483647.
std::int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (v <= lo) return std::numeric_limits<std::int32_t>::min();
  if (v >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(v));
}

std::string log_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation can be long: the largest doubles have 309 digits, and tiny ones need over 300
  // zeros after the point. 400 characters hold both. Typical results are "50" for 50.0 and "0.1"
  // for 0.1.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, end);
}

}  // namespace vyr::overlay
