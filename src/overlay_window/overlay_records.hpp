// The recorded settings of an overlay and the report about one overlay,
// with their JSON forms (written only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vyr::overlay {

inline constexpr std::string_view kVoiceOverlayId = "voice-overlay";
inline constexpr std::string_view kNotificationOverlayId = "notification-overlay";

struct OverlayPosition {
  double x = 0;
  double y = 0;
  bool operator==(const OverlayPosition&) const = default;
};
VYR_JSON_RECORD(OverlayPosition, x, y)

struct OverlaySettings {
  OverlayPosition position;
  bool is_visible = false;
  bool is_click_through = false;
  double opacity = 1.0;
  std::uint32_t z_index = 0;
  bool operator==(const OverlaySettings&) const = default;
};
VYR_JSON_RECORD(OverlaySettings, position, is_visible, is_click_through, opacity, z_index)

struct OverlayInfo {
  std::string id;
  OverlaySettings settings;
  bool is_created = false;
  std::optional<std::string> window_title;
  bool operator==(const OverlayInfo&) const = default;
};
VYR_JSON_RECORD(OverlayInfo, id, settings, is_created, window_title)

// What the creation commands record for each overlay.
OverlaySettings voice_overlay_defaults();
OverlaySettings notification_overlay_defaults();

// The creation commands' fixed failures: creating overlay windows is off.
inline constexpr std::string_view kVoiceOverlayDisabled =
    "Overlay window creation temporarily disabled during the web-view shell's upgrade to its "
    "second major version: no overlay window is created until the end of that migration";
inline constexpr std::string_view kNotificationOverlayDisabled =
    "Notification overlay creation temporarily disabled during the web-view shell's upgrade to its "
    "second major version: no overlay window is created until the end of that migration";

}  // namespace vyr::overlay
