// The player's preferences: the content of settings.json, the result of
// load_settings and the argument of save_settings. Every field is optional and
// absence is kept through every write and read; defaults are applied only when
// a whole record is made by default_settings().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vyr {

struct AppSettings {
  std::optional<std::string> game_path;
  std::optional<bool> auto_start;
  std::optional<bool> minimize_to_tray;
  std::optional<bool> close_to_tray;
  std::optional<bool> show_notifications;
  std::optional<std::string> launch_parameters;
  std::optional<bool> auto_login;
  std::optional<bool> remember_password;
  std::optional<std::string> download_path;
  std::optional<std::uint32_t> max_download_speed;
  std::optional<std::uint32_t> parallel_downloads;
  std::optional<bool> verify_files;
  std::optional<std::string> theme;
  std::optional<std::string> language;
  std::optional<std::string> font_size;
  std::optional<bool> animations;
  std::optional<std::string> log_level;
  std::optional<bool> enable_console;
  std::optional<bool> hardware_acceleration;
  std::optional<bool> auto_update;
  std::optional<std::string> voice_input_device;
  std::optional<std::string> voice_output_device;
  std::optional<std::uint32_t> voice_input_volume;
  std::optional<std::uint32_t> voice_output_volume;
  std::optional<bool> voice_echo_cancellation;
  std::optional<bool> voice_noise_suppression;
  std::optional<bool> voice_automatic_gain_control;
  std::optional<std::string> notification_theme;
  std::optional<std::string> notification_position;
  std::optional<bool> notification_show_in_dnd;
  std::optional<bool> notification_sound_enabled;
  std::optional<std::uint32_t> notification_sound_volume;
  std::optional<std::string> notification_sound_message;
  std::optional<std::string> notification_sound_friend_online;
  std::optional<std::string> notification_sound_friend_offline;
  std::optional<std::string> notification_sound_call;
  std::optional<std::string> notification_sound_general;
  std::optional<std::uint32_t> notification_duration;
  std::optional<std::uint32_t> notification_max_count;

  bool operator==(const AppSettings&) const = default;
};
VYR_JSON_RECORD(AppSettings, game_path, auto_start, minimize_to_tray, close_to_tray, show_notifications,
                launch_parameters, auto_login, remember_password, download_path, max_download_speed, parallel_downloads,
                verify_files, theme, language, font_size, animations, log_level, enable_console, hardware_acceleration,
                auto_update, voice_input_device, voice_output_device, voice_input_volume, voice_output_volume,
                voice_echo_cancellation, voice_noise_suppression, voice_automatic_gain_control, notification_theme,
                notification_position, notification_show_in_dnd, notification_sound_enabled, notification_sound_volume,
                notification_sound_message, notification_sound_friend_online, notification_sound_friend_offline,
                notification_sound_call, notification_sound_general, notification_duration, notification_max_count)

inline constexpr std::size_t kAppSettingsFieldCount = 39;

// The defaults: 36 fields present, game_path and the two voice devices absent.
AppSettings default_settings();

// Compact text (the reply of load_settings).
std::string app_settings_to_json(const AppSettings& settings);
// Indented text (settings.json), appended to out; 41 lines, no final line feed.
void app_settings_to_pretty_json(const AppSettings& settings, std::string& out);
std::string app_settings_to_pretty_json(const AppSettings& settings);
// Reads settings.json text; failures carry their line and column.
json::Result<AppSettings> app_settings_from_json(std::string_view text);
// Field number 0..38 in declared order, or kAppSettingsFieldCount for any
// other key (exact, case-sensitive).
std::size_t app_settings_field_id(std::string_view key);

}  // namespace vyr
