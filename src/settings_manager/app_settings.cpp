/*
 * Builds the default preferences record and converts records to and from JSON text. Both
 * directions and the key lookup go through the json library's description of AppSettings, so the
 * field list is not repeated here. The functions share no mutable state and need no call order.
 */
#include "settings_manager/app_settings.hpp"

namespace vyr {

// Breaks the build when the record's JSON field count and the constant differ;
// app_settings_field_id's callers compare against that constant to recognise an unknown key.
static_assert(json::field_count<AppSettings>() == kAppSettingsFieldCount);

AppSettings default_settings() {
  AppSettings s;
  s.auto_start = true;
  s.minimize_to_tray = false;
  s.close_to_tray = true;
  s.show_notifications = true;
  // Present but empty, which is not the same as absent: operator== tells this from the nullopt
  // that game_path keeps.
  s.launch_parameters = std::string();
  s.auto_login = false;
  s.remember_password = true;
  s.download_path = std::string();
  s.max_download_speed = 0u;
  s.parallel_downloads = 4u;
  s.verify_files = true;
  s.theme = std::string("dark");
  s.language = std::string("en");
  s.font_size = std::string("medium");
  s.animations = true;
  s.log_level = std::string("info");
  s.enable_console = false;
  s.hardware_acceleration = true;
  s.auto_update = true;
  s.voice_input_volume = 80u;
  s.voice_output_volume = 80u;
  s.voice_echo_cancellation = true;
  s.voice_noise_suppression = true;
  s.voice_automatic_gain_control = true;
  s.notification_theme = std::string("default");
  s.notification_position = std::string("bottom-right");
  s.notification_show_in_dnd = false;
  s.notification_sound_enabled = true;
  s.notification_sound_volume = 70u;
  s.notification_sound_message = std::string("message");
  s.notification_sound_friend_online = std::string("friend_online");
  s.notification_sound_friend_offline = std::string("friend_offline");
  s.notification_sound_call = std::string("call");
  s.notification_sound_general = std::string("general");
  s.notification_duration = 5000u;
  s.notification_max_count = 3u;
  return s;
}

std::string app_settings_to_json(const AppSettings& settings) { return json::write_compact(settings); }

void app_settings_to_pretty_json(const AppSettings& settings, std::string& out) {
  // The whole text is built first and then copied behind what out already holds; the overload
  // below skips that copy.
  out.append(json::write_indented(settings));
}

std::string app_settings_to_pretty_json(const AppSettings& settings) { return json::write_indented(settings); }

json::Result<AppSettings> app_settings_from_json(std::string_view text) { return json::read<AppSettings>(text); }

std::size_t app_settings_field_id(std::string_view key) {
  // The reader's own key table, so this lookup cannot drift from it.
  return json::detail::Codec<AppSettings>::find_field(key, 0);
}

}  // namespace vyr
