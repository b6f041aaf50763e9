// The overlay registry: the registered overlay windows and the recorded
// settings of each overlay, in two maps with a lock each, and every
// operation on them (creation, the read commands, the window operations,
// the monitor's voice-overlay step and the close-all of an update).
//
// Locks. Whoever holds both takes `windows` first and `settings` second.
// No lock of the registry is held while a window query waits for the GUI
// thread, and none is taken on the GUI thread: an operation copies the
// window out under the read lock, lets go, and then asks the window. A
// window removed meanwhile answers with the shell's window-gone text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "overlay_window/card_hit_test.hpp"
#include "overlay_window/overlay_records.hpp"
#include "runtime/async_mutex.hpp"
#include "shell/shell.hpp"

namespace vyr::overlay {

// std::hash mixed with a seed drawn once per process, so that no code comes
// to rely on the maps' iteration order.
struct SeededHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
};

using WindowMap = std::unordered_map<std::string, std::shared_ptr<shell::Window>, SeededHash, std::equal_to<>>;
using SettingsMap = std::unordered_map<std::string, OverlaySettings, SeededHash, std::equal_to<>>;

struct OverlayRegistry {
  std::shared_ptr<rt::RwLock<WindowMap>> windows = std::make_shared<rt::RwLock<WindowMap>>();
  std::shared_ptr<rt::RwLock<SettingsMap>> settings = std::make_shared<rt::RwLock<SettingsMap>>();
  // The voice card's hit test (its own lock, taken after the maps' locks).
  std::shared_ptr<CardHitTester> hit_test = std::make_shared<CardHitTester>();
};

// Both maps empty.
OverlayRegistry create_overlay_maps();

// --- Registry operations

// The window registered under `id` (exact match), or nullptr.
rt::Task<std::shared_ptr<shell::Window>> find_overlay_window(const OverlayRegistry& reg, std::string id);
// Registers a window under `id`, replacing one registered there. Nothing in
// the shipped program calls it (overlay windows are not created); tests and
// the end-to-end launcher do.
rt::Task<void> register_overlay_window(const OverlayRegistry& reg, std::string id,
                                       std::shared_ptr<shell::Window> window);

struct CloseFailure {
  std::string id;
  std::string error;
  bool operator==(const CloseFailure&) const = default;
};
// Empties the window map and asks each removed window to close (requests
// are posted, not waited for); the settings stay. Writes the warning
// "Failed to close overlay '<id>': <cause>" for each refused request and
// "All overlays closed" at the end, and returns the refusals.
rt::Task<std::vector<CloseFailure>> close_all_overlay_windows(const OverlayRegistry& reg);

// --- Creation and the read commands

// Records the overlay's defaults (once) and fails with its disabled text;
// succeeds without touching anything when a window is already registered.
rt::Task<shell::Status> create_voice_overlay(const OverlayRegistry& reg);
rt::Task<shell::Status> create_notification_overlay(const OverlayRegistry& reg);
rt::Task<std::optional<OverlaySettings>> get_overlay_settings(const OverlayRegistry& reg, std::string id);
rt::Task<std::optional<OverlayInfo>> get_overlay_info(const OverlayRegistry& reg, std::string id);
rt::Task<std::vector<OverlayInfo>> get_all_overlay_info(const OverlayRegistry& reg);

// --- Window operations

// The visibility after the call: shows a hidden overlay, hides a visible
// one that does not have the focus, keeps a focused one.
rt::Task<shell::Result<bool>> toggle_overlay_visibility(const OverlayRegistry& reg, std::string id);
rt::Task<shell::Status> set_overlay_click_through(const OverlayRegistry& reg, std::string id, bool click_through);
rt::Task<shell::Status> update_overlay_position(const OverlayRegistry& reg, std::string id, double x, double y);
rt::Task<shell::Status> set_overlay_z_index(const OverlayRegistry& reg, std::string id, std::uint32_t z_index);
// Records the card rectangle the overlay's page reports (physical pixels
// from the client area's corner; an empty one clears it). While the window
// is click-through, the card hit test lets mouse input reach it only over
// the card. Answers whether the hit test loop is to be started now.
rt::Task<shell::Result<bool>> set_overlay_card_rect(const OverlayRegistry& reg, std::string id, CardRect card);
// One pass of the hit test over every overlay with a card.
rt::Task<void> card_hit_test_pass(const OverlayRegistry& reg);
// Passes every `period` while some overlay has a card, then ends.
rt::Task<void> card_hit_test_loop(OverlayRegistry reg, std::chrono::milliseconds period);
inline constexpr std::chrono::milliseconds kCardHitTestPeriod{25};

// Whether the overlay's window has the input focus; false for every failure.
rt::Task<bool> is_overlay_window_focused(const OverlayRegistry& reg, std::string id);

// The monitor's overlay step: the voice overlay is shown while the game or
// the overlay itself has the focus, hidden otherwise. Succeeds at once when
// no voice overlay window is registered. With `foreground` (the desktop's
// foreground window as the monitor read it, 0 for none) the overlay counts
// as focused when it is that window; the toolkit's own focus state lags
// behind the desktop by a few hundred milliseconds after the focus leaves
// for another program. Without it the window is asked.
rt::Task<shell::Status> sync_voice_overlay_visibility(const OverlayRegistry& reg, bool game_focused,
                                                      std::optional<std::uint64_t> foreground = std::nullopt);

// --- Helpers with their own rules

// A requested coordinate as a whole pixel: the fraction dropped toward zero,
// clamped to 32 bits, and 0 for a value that is not a number.
std::int32_t to_pixel(double v);
// A number as the log lines print it: the shortest text that reads back,
// without exponent or a trailing ".0".
std::string log_number(double v);

}  // namespace vyr::overlay
