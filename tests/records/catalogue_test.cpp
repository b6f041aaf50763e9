// JSON forms of the catalogue's records: command arguments, results, event
// payloads, files and request bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "auth_service/auth_records.hpp"
#include "backend_client/social_requests.hpp"
#include "custom_updater/update_records.hpp"
#include "game_manager/deploy_records.hpp"
#include "game_manager/game_records.hpp"
#include "notification_db/notification_records.hpp"

namespace vyr {
namespace {

// Checks the JSON forms of the command, notification, deployment, update and game records,
// comparing written text and error messages exactly. Input takes one of two routes: text_error
// reads a record straight from text, so its errors carry a line and column, while arg parses a
// whole request first and decodes one named member, so its errors carry the command and key
// instead. Both error helpers return "<read>" on success, which makes an input that should have
// failed show up as a mismatch. Several tests also write a record and read it back to show that
// the two directions agree.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? std::string("<read>") : r.error().display();
}

// One command argument decoded from a request object given as text.
template <class T>
json::Result<T> arg(std::string_view request, std::string_view command, std::string_view key) {
  auto v = json::parse(request);
  EXPECT_TRUE(v) << request;
  return json::decode_arg<T>(*v, command, key);
}

// Runs the same decoding as arg but keeps only the error text. The record type has to be given
// explicitly, as it cannot be deduced from the arguments.
template <class T>
std::string arg_error(std::string_view request, std::string_view command, std::string_view key) {
  auto r = arg<T>(request, command, key);
  return r ? std::string("<read>") : r.error().display();
}

TEST(UserCredentialsJson, TextErrorsAndPositions) {
  EXPECT_EQ(text_error<UserCredentials>("{}"), "missing field `username` at line 1 column 2");
  // The second key is refused at its closing quote, column 26. This strictness belongs to reading
  // from text; a command argument with a repeated key is accepted.
  EXPECT_EQ(text_error<UserCredentials>(R"({"username":"a","username":"b"})"),
            "duplicate field `username` at line 1 column 26");
  EXPECT_EQ(text_error<UserCredentials>(R"(["a"])"),
            "invalid length 1, expected struct UserCredentials with 2 elements at line 1 column 5");
  // Only the start of the message is compared, so these two checks fix the kind of error and not
  // its position: 19 characters for the first, 14 for the second.
  EXPECT_EQ(text_error<UserCredentials>(R"(["a","b","c"])").substr(0, 19), "trailing characters");
  EXPECT_EQ(text_error<UserCredentials>(R"(["a","b",])").substr(0, 14), "trailing comma");
  EXPECT_EQ(text_error<UserCredentials>(R"({"username":null,"encrypted_password":"p"})"),
            "invalid type: null, expected a string at line 1 column 16");
  EXPECT_EQ(text_error<UserCredentials>("{\n"), "EOF while parsing an object at line 2 column 0");
  EXPECT_EQ(text_error<UserCredentials>("x"), "expected value at line 1 column 1");

  // A key written with escapes that decode to a field name is that field.
  auto escaped = json::read<UserCredentials>(R"({"user\u006eame":"a","encrypted_password":"p"})");
  // The raw string literal passes the backslash through untouched, so it is the JSON reader that
  // turns the escape into the letter n.
  ASSERT_TRUE(escaped) << escaped.error().display();
  EXPECT_EQ(escaped->username, "a");

  // The password contains quotes, so the round trip also covers escaping on output and unescaping
  // on input.
  const UserCredentials c{"ayla", "AQID\"x\""};
  const std::string text = json::write_compact(c);
  EXPECT_EQ(text, R"({"username":"ayla","encrypted_password":"AQID\"x\""})");
  auto back = json::read<UserCredentials>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(LoginRequestJson, CommandArgument) {
  // An absent argument and an empty one fail differently: without the key the error names the key,
  // while an empty object gets as far as its first missing field.
  EXPECT_EQ(arg_error<LoginRequest>(R"({})", "login", "request"),
            "invalid args `request` for command `login`: command login missing required key request");
  EXPECT_EQ(arg_error<LoginRequest>(R"({"request":{}})", "login", "request"),
            "invalid args `request` for command `login`: missing field `username`");
  // Too many elements are counted here because the array is already parsed: the message gives
  // length 3. Reading the same shape from text stops at the third element with trailing characters
  // instead.
  EXPECT_EQ(arg_error<LoginRequest>(R"({"request":["a","b","c"]})", "login", "request"),
            "invalid args `request` for command `login`: invalid length 3, expected fewer elements "
            "in array");
  EXPECT_EQ(arg_error<LoginRequest>(R"({"request":["a"]})", "login", "request"),
            "invalid args `request` for command `login`: invalid length 1, expected struct "
            "LoginRequest with 2 elements");
  EXPECT_EQ(arg_error<LoginRequest>(R"({"request":"ayla"})", "login", "request"),
            "invalid args `request` for command `login`: invalid type: string \"ayla\", expected "
            "struct LoginRequest");
  auto two = arg<LoginRequest>(R"({"request":["ayla","pw"]})", "login", "request");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (LoginRequest{"ayla", "pw"}));
  // The shell keeps the last value of a repeated key; no failure.
  auto repeated =
      arg<LoginRequest>(R"({"request":{"username":"a","username":"b","password":"p"}})", "login", "request");
  ASSERT_TRUE(repeated);
  // With "a" followed by "b", the later value wins.
  EXPECT_EQ(repeated->username, "b");

  // Array arguments are matched by position, so the order username, email, password is part of the
  // accepted format.
  auto reg = arg<RegisterRequest>(R"({"request":["u","e@x","p"]})", "register", "request");
  ASSERT_TRUE(reg);
  EXPECT_EQ(*reg, (RegisterRequest{"u", "e@x", "p"}));
  auto tag = arg<UpdateBattleTagRequest>(R"({"request":{"account_id":-5,"new_battle_tag":"T#1"}})", "update_battletag",
                                         "request");
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->account_id, -5);
  // 2147483648 is one more than the largest i32. It is refused rather than wrapped to a negative
  // account id.
  EXPECT_EQ(arg_error<UpdateBattleTagRequest>(R"({"request":{"account_id":2147483648,"new_battle_tag":"T"}})",
                                              "update_battletag", "request"),
            "invalid args `request` for command `update_battletag`: invalid value: integer "
            "`2147483648`, expected i32");
}

TEST(UserJson, OptionalMembersAndWriting) {
  // A role that is missing, one that is null and one spelled `Role` all leave the field empty. On
  // output the optional members appear as explicit nulls, and the unknown `Role` is not carried
  // over.
  for (const char* text : {R"({"user":{"id":3,"username":"ayla","email":"a@x"}})",
                           R"({"user":{"id":3,"username":"ayla","email":"a@x","role":null,"Role":"admin"}})"}) {
    auto u = arg<User>(text, "sync_auth_context", "user");
    ASSERT_TRUE(u) << text;
    EXPECT_FALSE(u->role) << text;
    EXPECT_EQ(
        json::write_compact(*u),
        R"({"id":3,"username":"ayla","email":"a@x","expansion":null,"last_login":null,"online":null,"role":null,"battle_tag":null})");
  }
  // Uses the largest u32 for the id and the largest u8 for the expansion, so the array form and
  // the round trip are both checked at the upper limits.
  User full{4294967295u, "bo", "b@x", 255, "2024-01-01T00:00:00Z", true, "admin", "Bo#1"};
  auto array = arg<User>(R"({"user":[4294967295,"bo","b@x",255,"2024-01-01T00:00:00Z",true,"admin","Bo#1"]})",
                         "sync_auth_context", "user");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, full);
  auto back = json::read<User>(json::write_compact(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  // 256 is one above the u8 range and, in the next check, -1 is one below the u32 range. The
  // message names the target type, so changing a field's width changes this text.
  EXPECT_EQ(arg_error<User>(R"({"user":{"id":1,"username":"a","email":"e","expansion":256}})", "sync_auth_context",
                            "user"),
            "invalid args `user` for command `sync_auth_context`: invalid value: integer `256`, "
            "expected u8");
  EXPECT_EQ(arg_error<User>(R"({"user":{"id":-1,"username":"a","email":"e"}})", "sync_auth_context", "user"),
            "invalid args `user` for command `sync_auth_context`: invalid value: integer `-1`, "
            "expected u32");
}

TEST(UserJson, FieldIds) {
  const char* keys[] = {"id", "username", "email", "expansion", "last_login", "online", "role", "battle_tag"};
  // Known keys map to their position in the list. An unknown key gives an empty optional, so there
  // is no reserved number to keep clear of, unlike the message field ids of the backend replies.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(user_field_id(keys[i]), i) << keys[i];
  for (const char* other : {"Id", "USERNAME", "battleTag", "", "role ", "is_admin"})
    EXPECT_EQ(user_field_id(other), std::nullopt) << other;
}

TEST(TokenStorageDataJson, ChecksTextOnly) {
  // The outcome alone is looked at, as no record is used afterwards. Members may come in another
  // order, an unknown `extra` is ignored and `refresh_threshold` may be left out of an object.
  EXPECT_TRUE(check_token_storage_text(
      R"({"refresh_threshold":"300","issued_at":"i","expires_at":"e","user_data":"{}","token":"t","extra":[1]})"));
  EXPECT_TRUE(check_token_storage_text(R"({"token":"t","user_data":"u","expires_at":"e","issued_at":"i"})"));
  EXPECT_TRUE(check_token_storage_text(R"(["t","u","e","i",null])"));
  auto null_token = check_token_storage_text(R"({"token":null,"user_data":"u","expires_at":"e","issued_at":"i"})");
  ASSERT_FALSE(null_token);
  EXPECT_EQ(null_token.error().display(), "invalid type: null, expected a string at line 1 column 13");
  // The array form cannot leave out the optional last element: four values fail, while the same
  // four followed by null pass above.
  auto short_array = check_token_storage_text(R"(["t","u","e","i"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 4, expected struct TokenStorageData with 5 elements");
  EXPECT_FALSE(check_token_storage_text("not json"));
}

TEST(SocialRequestJson, ArgumentsAndBodies) {
  // Null in the third place leaves the message type empty, and it is written back as null. No
  // default type is filled in at this level.
  auto msg = arg<SendMessageRequest>(R"({"request":[12,"hello",null]})", "send_message", "request");
  ASSERT_TRUE(msg);
  EXPECT_EQ(*msg, (SendMessageRequest{12, "hello", std::nullopt}));
  EXPECT_EQ(json::write_compact(*msg), R"({"recipient_id":12,"content":"hello","message_type":null})");
  auto typed = arg<SendMessageRequest>(R"({"request":[12,"hello","voice"]})", "send_message", "request");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->message_type, "voice");
  // A quoted number is not converted, even though its text would fit an i32.
  EXPECT_EQ(arg_error<SendMessageRequest>(R"({"request":{"recipient_id":"12","content":"x"}})", "send_message",
                                          "request"),
            "invalid args `request` for command `send_message`: invalid type: string \"12\", "
            "expected i32");

  auto friend_req =
      arg<SendFriendRequestRequest>(R"({"request":{"to_username":"bo"}})", "send_friend_request", "request");
  ASSERT_TRUE(friend_req);
  EXPECT_EQ(json::write_compact(*friend_req), R"({"to_username":"bo","message":null})");

  auto respond =
      arg<RespondToFriendRequestRequest>(R"({"request":["r-1","accept"]})", "respond_to_friend_request", "request");
  ASSERT_TRUE(respond);
  EXPECT_EQ(json::write_compact(*respond), R"({"request_id":"r-1","action":"accept"})");
  EXPECT_EQ(arg_error<RespondToFriendRequestRequest>(R"({"request":{"request_id":7,"action":"accept"}})",
                                                     "respond_to_friend_request", "request"),
            "invalid args `request` for command `respond_to_friend_request`: invalid type: integer `7`, "
            "expected a string");

  // The members arrive in reverse order and are written in the record's own order, so the request
  // body does not depend on how the caller arranged them.
  auto status = arg<UpdateUserStatusRequest>(R"({"request":{"status_message":"brb","status":"away"}})",
                                             "update_user_status", "request");
  ASSERT_TRUE(status);
  EXPECT_EQ(json::write_compact(*status), R"({"status":"away","status_message":"brb"})");
}

// Sets the required members and leaves the optional ones empty, so they are written as null. The
// message holds a line break to exercise escaping, and the time falls on a whole second. Tests
// compare against exact text, so changing a value here means changing their expectations.
NotificationRecord sample_notification() {
  NotificationRecord n;
  n.id = "n-1";
  n.notification_type = "message";
  n.title = "Ayla";
  n.message = "line\nbreak";
  n.timestamp = json::DateTime::from_unix_millis(1714564800000);  // 2024-05-01T12:00:00Z
  n.priority = "normal";
  return n;
}

TEST(NotificationRecordJson, DateTimesAndOptionalFields) {
  NotificationRecord n = sample_notification();
  EXPECT_EQ(
      json::write_compact(n),
      R"({"id":"n-1","notification_type":"message","title":"Ayla","message":"line\nbreak","timestamp":"2024-05-01T12:00:00Z","dismissed_at":null,"clicked_at":null,"action_taken":null,"priority":"normal","duration":null,"sound_played":null,"metadata":null})");
  // A time with 123 milliseconds gets a three-digit fraction, while the whole-second timestamp
  // above is written without one. The negative duration shows that the field is signed.
  n.clicked_at = json::DateTime::from_unix_millis(1714564800123);
  n.duration = -5000;
  EXPECT_NE(json::write_compact(n).find(R"("clicked_at":"2024-05-01T12:00:00.123Z")"), std::string::npos);
  EXPECT_NE(json::write_compact(n).find(R"("duration":-5000)"), std::string::npos);

  // 14:00 at offset +02:00 is the same instant as 12:00 UTC. The record compares equal to the
  // sample's time and is written in UTC, so the original offset is not kept.
  auto shifted = arg<NotificationRecord>(
      R"({"record":{"id":"n","notification_type":"t","title":"x","message":"m","timestamp":"2024-05-01T14:00:00+02:00","priority":"high"}})",
      "save_notification_to_db", "record");
  ASSERT_TRUE(shifted) << shifted.error().display();
  EXPECT_EQ(shifted->timestamp, sample_notification().timestamp);
  EXPECT_FALSE(shifted->dismissed_at);
  EXPECT_NE(json::write_compact(*shifted).find(R"("timestamp":"2024-05-01T12:00:00Z")"), std::string::npos);

  // The second record carries the fractional click time and the negative duration, so the round
  // trip covers those as well as the empty optionals.
  for (const NotificationRecord& rec : {sample_notification(), n}) {
    auto back = json::read<NotificationRecord>(json::write_compact(rec));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, rec);
  }
  // Text that is not a date fails with the date parser's own wording, placed after the usual
  // argument prefix. A number, checked last in this test, fails earlier as a wrong type.
  EXPECT_EQ(
      arg_error<NotificationRecord>(
          R"({"record":{"id":"n","notification_type":"t","title":"x","message":"m","timestamp":"yesterday","priority":"p"}})",
          "save_notification_to_db", "record"),
      "invalid args `record` for command `save_notification_to_db`: input contains invalid "
      "characters");
  EXPECT_EQ(
      arg_error<NotificationRecord>(
          R"({"record":{"id":"n","notification_type":"t","title":"x","message":"m","timestamp":"2024-05-01T12:00:00Z"}})",
          "save_notification_to_db", "record"),
      "invalid args `record` for command `save_notification_to_db`: missing field `priority`");
  EXPECT_EQ(
      arg_error<NotificationRecord>(
          R"({"record":{"id":"n","notification_type":"t","title":"x","message":"m","timestamp":17,"priority":"p"}})",
          "save_notification_to_db", "record"),
      "invalid args `record` for command `save_notification_to_db`: invalid type: integer `17`, "
      "expected an RFC 3339 formatted date and time string");
}

TEST(NotificationRecordJson, BadTimestampInTextStopsAfterTheString) {
  const std::string text =
      R"({"id":"n","notification_type":"t","title":"x","message":"m","timestamp":"2024-13-01T00:00:00Z","priority":"p"})";
  // Month 13 is well formed but out of range, so the error differs from the one for "yesterday".
  // The find gives the zero-based index of the Z; adding one reaches the closing quote and adding
  // another makes the column one-based.
  EXPECT_EQ(text_error<NotificationRecord>(text),
            "input is out of range at line 1 column " + std::to_string(text.find("Z\"") + 2));
}

TEST(NotificationRecordJson, HistoryResultAndExport) {
  // The total of 41 is given next to a list of one record and written as it stands; it is not
  // derived from the list's length.
  NotificationHistoryResult result{{sample_notification()}, 41, true};
  const std::string compact = json::write_compact(result);
  EXPECT_EQ(compact.substr(0, 24), R"({"notifications":[{"id":)");
  EXPECT_TRUE(compact.ends_with(R"("metadata":null}],"total_count":41,"has_more":true})")) << compact;
  EXPECT_EQ(json::write_compact(NotificationHistoryResult{}),
            R"({"notifications":[],"total_count":0,"has_more":false})");

  // The export: a list of records, indented.
  const std::string exported = json::write_indented(std::vector<NotificationRecord>{sample_notification()});
  // The prefix fixes the indent at two spaces per level and one space after the colon. An empty
  // list, checked below, stays on one line as [].
  EXPECT_EQ(exported.substr(0, 23), "[\n  {\n    \"id\": \"n-1\",\n");
  EXPECT_TRUE(
      exported.ends_with("\"normal\",\n    \"duration\": null,\n    \"sound_played\": null,\n    "
                         "\"metadata\": null\n  }\n]"))
      << exported;
  EXPECT_EQ(json::write_indented(std::vector<NotificationRecord>{}), "[]");
}

TEST(NotificationHistoryQueryJson, AllOptional) {
  auto empty = arg<NotificationHistoryQuery>(R"({"query":{}})", "get_notification_history", "query");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, NotificationHistoryQuery{});
  // A whole-valued float such as 5.0 is still a float to the decoder and is refused for an integer
  // field.
  EXPECT_EQ(arg_error<NotificationHistoryQuery>(R"({"query":{"limit":5.0}})", "get_notification_history", "query"),
            "invalid args `query` for command `get_notification_history`: invalid type: floating "
            "point `5.0`, expected i64");
  // Dates stay plain text at this level.
  auto q = arg<NotificationHistoryQuery>(R"({"query":[50,"not a date",null,"ayla","message"]})",
                                         "get_notification_history", "query");
  // By position, the null in third place leaves the end date empty and the fifth element becomes
  // the notification type.
  ASSERT_TRUE(q);
  EXPECT_EQ(q->limit, 50);
  EXPECT_EQ(q->start_date, "not a date");
  EXPECT_FALSE(q->end_date);
  EXPECT_EQ(q->notification_type, "message");
}

TEST(NotificationStatsJson, NullsForAbsentAndNonFinite) {
  // JSON has no NaN, so the rate is written as null. In the output it cannot be told apart from
  // the two fields that are really absent.
  NotificationStats s{10, 2, 5, std::nullopt, std::nullopt, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(
      json::write_compact(s),
      R"({"total_notifications":10,"notifications_today":2,"notifications_this_week":5,"most_common_type":null,"average_duration":null,"click_through_rate":null})");
  s.most_common_type = "message";
  // Assigned as an integer but held as floating point, so it is written as 4000.0. Readers that
  // look at the text can still see that the field is not an integer.
  s.average_duration = 4000;
  s.click_through_rate = 0.25;
  EXPECT_EQ(
      json::write_compact(s),
      R"({"total_notifications":10,"notifications_today":2,"notifications_this_week":5,"most_common_type":"message","average_duration":4000.0,"click_through_rate":0.25})");
}

TEST(DeploymentJson, ResultProgressAndCredentials) {
  // The byte total is the largest 64-bit unsigned value and must come out digit for digit, which a
  // detour through a double would not preserve.
  EXPECT_EQ(
      json::write_compact(DeploymentResult{true, 3, 1, 18446744073709551615ull, std::nullopt}),
      R"({"success":true,"files_uploaded":3,"files_deleted":1,"total_bytes_uploaded":18446744073709551615,"error":null})");
  EXPECT_EQ(json::write_compact(DeploymentResult{false, 0, 0, 0, "550 denied"}),
            R"({"success":false,"files_uploaded":0,"files_deleted":0,"total_bytes_uploaded":0,"error":"550 denied"})");
  // Six values are given but seven members are written: `encrypted` is not set here and comes out
  // as true.
  EXPECT_EQ(
      json::write_compact(DeploymentProgress{"bin/a.exe", 1, 2, 10, 20, "uploading"}),
      R"({"current_file":"bin/a.exe","files_uploaded":1,"total_files":2,"bytes_uploaded":10,"total_bytes":20,"status":"uploading","encrypted":true})");

  // 65535 is the largest port that fits a u16, and 65536 below is refused rather than wrapped to
  // 0.
  auto creds = arg<FtpCredentials>(R"({"ftpCreds":["127.0.0.1",65535,"u","p"]})", "deploy_build", "ftpCreds");
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->port, 65535);
  EXPECT_EQ(arg_error<FtpCredentials>(R"({"ftpCreds":{"host":"h","port":65536,"username":"u","password":"p"}})",
                                      "deploy_build", "ftpCreds"),
            "invalid args `ftpCreds` for command `deploy_build`: invalid value: integer `65536`, "
            "expected u16");
  // Read from text, the error points at the last digit of 21.0, column 23, so the number was
  // consumed before its type was rejected.
  EXPECT_EQ(text_error<FtpCredentials>(R"({"host":"h","port":21.0,"username":"u","password":"p"})"),
            "invalid type: floating point `21.0`, expected u16 at line 1 column 23");
}

TEST(UpdateJson, LatestManifestAndResults) {
  // Platforms are a map keyed by name, and its entries may be objects or arrays, mixed freely. The
  // publication date is kept as text, so a value that is no date is accepted.
  auto latest = json::read<UpdateManifest>(R"({
    "version": "0.3.0",
    "notes": "Fixes",
    "pub_date": "not parsed",
    "platforms": {
      "windows-x86_64": {"signature": "sig", "url": "https://cdn.brimvale.test/u.zip"},
      "linux-x86_64": ["sig2", "https://cdn.brimvale.test/u.tar.gz"]
    }
  })");
  ASSERT_TRUE(latest) << latest.error().display();
  EXPECT_EQ(latest->pub_date, "not parsed");
  EXPECT_EQ(latest->platforms.at("linux-x86_64").signature, "sig2");
  EXPECT_EQ(latest->platforms.at("windows-x86_64").url, "https://cdn.brimvale.test/u.zip");
  // The error comes from the nested platform entry: column 69 is the inner closing brace, where
  // its missing signature is noticed, before the manifest itself ends.
  EXPECT_EQ(text_error<UpdateManifest>(R"({"version":"1","notes":"","pub_date":"d","platforms":{"w":{"url":"u"}}})"),
            "missing field `signature` at line 1 column 69");
  EXPECT_EQ(text_error<UpdateManifest>(R"(["1","",""])"),
            "invalid length 3, expected struct UpdateManifest with 4 elements at line 1 column 11");

  EXPECT_EQ(json::write_compact(UpdateCheckResult{false, "0.2.71", std::nullopt, std::nullopt}),
            R"({"available":false,"current_version":"0.2.71","latest_version":null,"update_info":null})");
  // A present update is written as a nested object. Its empty date stays an empty string and does
  // not turn into null.
  UpdateCheckResult available{true, "0.2.71", "0.3.0", UpdateInfo{"0.3.0", "Fixes", "sig", "https://u", ""}};
  EXPECT_EQ(
      json::write_compact(available),
      R"({"available":true,"current_version":"0.2.71","latest_version":"0.3.0","update_info":{"version":"0.3.0","notes":"Fixes","signature":"sig","url":"https://u","date":""}})");

  EXPECT_EQ(json::write_compact(UpdateProgress{"downloading", 42.5, "Downloading update..."}),
            R"({"status":"downloading","progress":42.5,"message":"Downloading update..."})");
  // A progress of 100 is written as 100.0, the same floating-point form as 42.5.
  EXPECT_EQ(json::write_compact(UpdateProgress{"done", 100, "ok"}),
            R"({"status":"done","progress":100.0,"message":"ok"})");
}

TEST(GamePayloadJson, ValidationAndDownloadRecords) {
  // The lists that are not filled are written as [] rather than left out or set to null, so a
  // consumer can iterate over them without a check.
  ValidationResult v;
  v.valid = false;
  v.missing_files = {"bin/a.dll"};
  v.total_files_to_download = 1;
  v.total_download_size = 2048;
  v.has_game_files = true;
  v.validation_time_ms = 12;
  v.files_checked = 3;
  // The score is a float and is written with just enough digits to identify that float:
  // 0.33333334. Widened to a double first, it would show as 0.3333333432674408.
  v.integrity_score = 1.0f / 3.0f;
  EXPECT_EQ(
      json::write_compact(v),
      R"({"valid":false,"missing_files":["bin/a.dll"],"corrupted_files":[],"total_files_to_download":1,"total_download_size":2048,"has_game_files":true,"validation_errors":[],"validation_failures":[],"critical_files_missing":[],"optional_files_missing":[],"validation_time_ms":12,"files_checked":3,"integrity_score":0.33333334})");
  // The closing brace in the searched text matters: it rules out extra digits after 0.1, such as
  // those of a widened 0.10000000149011612.
  v.integrity_score = 0.1f;
  EXPECT_NE(json::write_compact(v).find(R"("integrity_score":0.1})"), std::string::npos);

  // The large byte count keeps its plain digits because it is an integer, while the tiny
  // percentage uses exponent form. Infinite speed has no JSON number and becomes null. The last
  // three members are not given and show their defaults: 0.0, null and false.
  DownloadProgress d{"Brimvale-VyR.exe", 1, 4, 10, 10000000000000000ull, 1e-6, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(
      json::write_compact(d),
      R"({"file_name":"Brimvale-VyR.exe","current_file":1,"total_files":4,"bytes_downloaded":10,"total_bytes":10000000000000000,"percentage":1e-6,"speed_mbps":null,"files_per_second":0.0,"seconds_left":null,"waiting":false})");
  // Ordinary doubles keep a decimal point, as in 10.0, while 1e16 is written in exponent form,
  // with no plus sign and no added fraction.
  d.percentage = 10;
  d.speed_mbps = 1e16;
  EXPECT_NE(json::write_compact(d).find(R"("percentage":10.0,"speed_mbps":1e16,)"), std::string::npos);

  // The braced "x" fills the error list, and the failure list, left out of the initializer, is
  // written as an empty array.
  EXPECT_EQ(
      json::write_compact(ValidationProgress{"Checking files...", 2, 5, 100, 500, "size", {"x"}}),
      R"({"current_file":"Checking files...","files_processed":2,"total_files":5,"bytes_processed":100,"total_bytes":500,"phase":"size","errors":["x"],"failures":[]})");
}

}  // namespace
}  // namespace vyr
