// The game state that the process monitor keeps and publishes: whether the
// game runs, whether it has the foreground, and its process and main window.
// Written as JSON only (get_game_state, get_game_window_info and the payload
// of "game-state-changed").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vyr::monitor {

// A window's outer rectangle in screen pixels.
struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WindowRect&) const = default;
};
VYR_JSON_RECORD(WindowRect, x, y, width, height)

// The game process and its main window; the three window fields are all
// present (a window was found) or all absent.
struct GameProcessInfo {
  std::uint32_t pid = 0;
  std::string name;
  bool is_focused = false;
  std::optional<std::string> window_title;
  std::optional<std::uint64_t> window_handle;
  std::optional<WindowRect> window_rect;
  bool operator==(const GameProcessInfo&) const = default;
};
VYR_JSON_RECORD(GameProcessInfo, pid, name, is_focused, window_title, window_handle, window_rect)

struct GameState {
  bool is_running = false;
  bool is_focused = false;  // only ever true with is_running
  std::optional<GameProcessInfo> process;
  json::DateTime last_update;  // when the pass that produced it began its scan
  bool operator==(const GameState&) const = default;
};
VYR_JSON_RECORD(GameState, is_running, is_focused, process, last_update)

}  // namespace vyr::monitor
