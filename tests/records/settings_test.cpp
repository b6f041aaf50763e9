// The settings record: the defaults' exact text, both layouts and the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "settings_manager/app_settings.hpp"

namespace vyr {
namespace {

// settings.json as default_settings() writes it: 41 lines, 1216 bytes, no
// final line feed.
constexpr std::string_view kDefaultSettingsText = R"json({
  "game_path": null,
  "auto_start": true,
  "minimize_to_tray": false,
  "close_to_tray": true,
  "show_notifications": true,
  "launch_parameters": "",
  "auto_login": false,
  "remember_password": true,
  "download_path": "",
  "max_download_speed": 0,
  "parallel_downloads": 4,
  "verify_files": true,
  "theme": "dark",
  "language": "en",
  "font_size": "medium",
  "animations": true,
  "log_level": "info",
  "enable_console": false,
  "hardware_acceleration": true,
  "auto_update": true,
  "voice_input_device": null,
  "voice_output_device": null,
  "voice_input_volume": 80,
  "voice_output_volume": 80,
  "voice_echo_cancellation": true,
  "voice_noise_suppression": true,
  "voice_automatic_gain_control": true,
  "notification_theme": "default",
  "notification_position": "bottom-right",
  "notification_show_in_dnd": false,
  "notification_sound_enabled": true,
  "notification_sound_volume": 70,
  "notification_sound_message": "message",
  "notification_sound_friend_online": "friend_online",
  "notification_sound_friend_offline": "friend_offline",
  "notification_sound_call": "call",
  "notification_sound_general": "general",
  "notification_duration": 5000,
  "notification_max_count": 3
})json";

// Copies the text character by character while tracking whether it is inside a string. Blanks and
// line feeds outside strings are dropped and string contents pass through untouched, so "theme":
// "dark" becomes "theme":"dark". The input must be well-formed JSON.
std::string strip_layout(std::string_view indented) {
  // Drops the line feeds and the indentation and the blank after each colon;
  // valid for texts whose strings hold no ": " or line feed.
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < indented.size(); ++i) {
    char c = indented[i];
    if (in_string) {
      out.push_back(c);
      // An escape is copied as a pair, so an escaped quote does not end the string. Stepping i
      // here relies on a character following the backslash.
      if (c == '\\') out.push_back(indented[++i]);
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ' ' || c == '\n') continue;
    out.push_back(c);
  }
  return out;
}

// Turns a parse into one comparable string. A text that reads successfully gives a fixed marker,
// so a test expecting an error fails on a plain mismatch and error() is not called on a success.
std::string read_error(std::string_view text) {
  auto r = app_settings_from_json(text);
  return r ? std::string("<read>") : r.error().display();
}

TEST(AppSettingsJson, DefaultsGolden) {
  const AppSettings d = default_settings();
  const std::string indented = app_settings_to_pretty_json(d);
  EXPECT_EQ(indented, kDefaultSettingsText);
  EXPECT_EQ(indented.size(), 1216u);
  EXPECT_EQ(std::count(indented.begin(), indented.end(), '\n'), 40);

  const std::string compact = app_settings_to_json(d);
  // 39 members and two brace lines give 40 line feeds, 39 indents of two blanks and 39 blanks
  // after colons: 1216 - 40 - 78 - 39 = 1059.
  EXPECT_EQ(compact.size(), 1059u);
  EXPECT_EQ(compact, strip_layout(kDefaultSettingsText));

  std::string appended = "prefix";
  app_settings_to_pretty_json(d, appended);
  EXPECT_EQ(appended, "prefix" + indented);

  EXPECT_FALSE(d.game_path);
  EXPECT_FALSE(d.voice_input_device);
  EXPECT_FALSE(d.voice_output_device);
  EXPECT_EQ(d.launch_parameters, std::string());
  EXPECT_EQ(d.download_path, std::string());
}

// Writes three records in both layouts and reads them back: one with awkward values, one with no
// field set, and the defaults. Absent fields are written as null and have to come back absent,
// while an empty string stays present.
TEST(AppSettingsJson, RoundTripKeepsAbsenceAndValues) {
  AppSettings s = default_settings();
  // Mixes characters that need escaping (backslash, quote, line feed, tab, control byte 1) with
  // two that are written as they are, the slash and é. The slash also ends the hex escape before
  // it.
  s.game_path = "C:\\Games\\Torvanis \"VyR\"\n\t\x01/é";
  s.theme.reset();
  s.launch_parameters = "";
  s.max_download_speed = 4294967295u;
  s.auto_start = false;
  const AppSettings empty;
  for (const AppSettings& rec : {s, empty, default_settings()}) {
    for (const std::string& text : {app_settings_to_json(rec), app_settings_to_pretty_json(rec)}) {
      auto back = app_settings_from_json(text);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, rec);
    }
    // The blank in the path lies inside a string, so it survives strip_layout and the comparison
    // still holds.
    EXPECT_EQ(strip_layout(app_settings_to_pretty_json(rec)), app_settings_to_json(rec));
  }
  EXPECT_NE(app_settings_to_json(s).find(R"("game_path":"C:\\Games\\Torvanis \"VyR\"\n\t\u0001/é")"),
            std::string::npos);
}

TEST(AppSettingsJson, ObjectFormReadsOnlyWhatIsThere) {
  auto empty = app_settings_from_json("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AppSettings{});
  // No value here is a string, so counting colons counts members: absent fields are still written,
  // and the total stays 39.
  const std::string all_null = app_settings_to_json(*empty);
  EXPECT_EQ(all_null.find("true"), std::string::npos);
  EXPECT_EQ(std::count(all_null.begin(), all_null.end(), ':'), 39);
  EXPECT_EQ(app_settings_to_pretty_json(*empty).substr(0, 22), "{\n  \"game_path\": null,");

  // Names match by exact case and at the top level alone: Theme, extra and the theme inside nested
  // are skipped and do not count as duplicates, and null leaves close_to_tray absent.
  auto theme = app_settings_from_json(
      R"({"Theme":"x","theme":"light","extra":[1,{"a":[[]]}],"nested":{"theme":1},"close_to_tray":null})");
  ASSERT_TRUE(theme) << theme.error().display();
  AppSettings expected;
  expected.theme = "light";
  EXPECT_EQ(*theme, expected);

  // Whitespace around the value is fine; anything else is not.
  EXPECT_TRUE(app_settings_from_json(" \t\r\n{ \"theme\" : \"dark\" } \n"));
  EXPECT_EQ(read_error("{} x"), "trailing characters at line 1 column 4");
  EXPECT_EQ(read_error("\xEF\xBB\xBF{}"), "expected value at line 1 column 1");
  EXPECT_EQ(read_error(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(read_error("null"), "invalid type: null, expected struct AppSettings at line 1 column 4");
  EXPECT_EQ(read_error("\"dark\""), "invalid type: string \"dark\", expected struct AppSettings at line 1 column 6");
  EXPECT_EQ(read_error("12"), "invalid type: integer `12`, expected struct AppSettings at line 1 column 2");
  // A repeated member fails even when both values agree. The column is the end of the second key:
  // the first member spans columns 2 to 12, the comma is 13 and the key fills 14 to 20.
  EXPECT_EQ(read_error(R"({"theme":"a","theme":"a"})"), "duplicate field `theme` at line 1 column 20");
}

TEST(AppSettingsJson, FieldTypesAreStrict) {
  struct Case {
    const char* member;
    const char* error;  // nullptr: accepted
  };
  // Columns count the brace added in the loop as column 1. A scalar is reported at its last
  // character: 5.0 fills columns 23 to 25. An array is reported before its bracket is consumed,
  // hence column 9 although the bracket stands at 10.
  const Case cases[] = {
      {R"("max_download_speed":5.0)", "invalid type: floating point `5.0`, expected u32 at line 1 column 25"},
      {R"("max_download_speed":4294967296)", "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"("max_download_speed":-1)", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"("max_download_speed":"5")", "invalid type: string \"5\", expected u32 at line 1 column 25"},
      {R"("max_download_speed":4294967295)", nullptr},
      {R"("voice_input_volume":80.0)", "invalid type: floating point `80.0`, expected u32 at line 1 column 26"},
      {R"("voice_input_volume":-1)", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"("voice_input_volume":4294967296)", "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"("voice_input_volume":"80")", "invalid type: string \"80\", expected u32 at line 1 column 26"},
      {R"("voice_input_volume":4294967295)", nullptr},
      {R"("auto_start":"true")", "invalid type: string \"true\", expected a boolean at line 1 column 20"},
      {R"("auto_start":1)", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {R"("theme":true)", "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {R"("theme":["dark"])", "invalid type: sequence, expected a string at line 1 column 9"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("{") + c.member + "}";
    if (c.error) EXPECT_EQ(read_error(text), c.error) << text;
    else EXPECT_TRUE(app_settings_from_json(text)) << text;
  }
  // Acceptance alone would not show that the largest 32-bit value is kept unchanged, so it is read
  // back here.
  auto top = app_settings_from_json(R"({"voice_input_volume":4294967295})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->voice_input_volume, 4294967295u);
}

// A record may also be an array of values matched by position. It needs exactly 39 elements: null
// stands for an absent field, 38 are too few, and a 40th is reported as trailing characters.
TEST(AppSettingsJson, ArrayForm) {
  std::string nulls = "[";
  for (int i = 0; i < 39; ++i) nulls += i ? ",null" : "null";
  auto all_absent = app_settings_from_json(nulls + "]");
  ASSERT_TRUE(all_absent) << all_absent.error().display();
  EXPECT_EQ(*all_absent, AppSettings{});

  std::string short_text = "[";
  for (int i = 0; i < 38; ++i) short_text += i ? ",null" : "null";
  short_text += "]";
  EXPECT_EQ(read_error(short_text),
            "invalid length 38, expected struct AppSettings with 39 elements at line 1 column " +
                std::to_string(short_text.size()));
  EXPECT_EQ(read_error(nulls + ",null]").substr(0, 19), "trailing characters");

  // The values of the defaults' lines, in declared order, read as the defaults.
  std::string in_order = "[";
  std::size_t pos = 0;
  // Cuts the value out of each member's line: pos skips the quote, colon and blank, and end is the
  // line feed, which the last member has too because the closing brace stands on its own line. The
  // line "theme": "dark", gives "dark" once its comma is removed.
  while ((pos = kDefaultSettingsText.find("\": ", pos)) != std::string_view::npos) {
    pos += 3;
    std::size_t end = kDefaultSettingsText.find('\n', pos);
    std::string_view v = kDefaultSettingsText.substr(pos, end - pos);
    if (v.back() == ',') v.remove_suffix(1);
    if (in_order.size() > 1) in_order += ",";
    in_order += v;
  }
  auto back = app_settings_from_json(in_order + "]");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, default_settings());
}

TEST(AppSettingsJson, SaveSettingsArgument) {
  // Both members are wrong, so the error shows which one is examined first. The message from a
  // parsed value has no line and column, unlike the one read from text.
  auto args = json::parse(R"({"settings":{"theme":1,"auto_start":"yes"}})");
  ASSERT_TRUE(args);
  // The parsed object is examined in key order: auto_start sorts first.
  EXPECT_EQ(json::decode_arg<AppSettings>(*args, "save_settings", "settings").error().message,
            "invalid args `settings` for command `save_settings`: invalid type: string \"yes\", "
            "expected a boolean");
  // From text, the member that comes first in the text gives the failure.
  EXPECT_EQ(read_error(R"({"theme":1,"auto_start":"yes"})"),
            "invalid type: integer `1`, expected a string at line 1 column 10");

  auto ok = json::parse(R"({"settings":{"theme":"light","game_path":null}})");
  auto s = json::decode_arg<AppSettings>(*ok, "save_settings", "settings");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->theme, "light");
  EXPECT_FALSE(s->game_path);
  EXPECT_FALSE(s->auto_start);
}

// An id is the member's zero-based place in declared order. Lookup is exact, so a change of case,
// a trailing blank, an extra or a missing underscore and the empty name all give the field count,
// which is not a valid id.
TEST(AppSettingsJson, FieldIds) {
  EXPECT_EQ(app_settings_field_id("game_path"), 0u);
  EXPECT_EQ(app_settings_field_id("close_to_tray"), 3u);
  EXPECT_EQ(app_settings_field_id("theme"), 12u);
  EXPECT_EQ(app_settings_field_id("notification_max_count"), 38u);
  for (const char* other : {"Theme", "theme ", "", "notification_max_count_", "gamepath"})
    EXPECT_EQ(app_settings_field_id(other), kAppSettingsFieldCount) << other;
}

}  // namespace
}  // namespace vyr
