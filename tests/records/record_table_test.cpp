// Every record that is read from JSON, with its field count and the texts that
// name it in reading failures. A record that drifts from this list fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "auth_service/auth_records.hpp"
#include "backend_client/backend_replies.hpp"
#include "backend_client/social_requests.hpp"
#include "custom_updater/update_records.hpp"
#include "game_manager/deploy_records.hpp"
#include "game_manager/game_records.hpp"
#include "game_manager/manifest.hpp"
#include "notification_db/notification_records.hpp"
#include "settings_manager/app_settings.hpp"

namespace vyr {
namespace {

// Checks many unrelated record types with the same few loops. row<T> captures what the JSON
// library reports about a type, plus two readers, in a plain Row, so the tests can walk the table
// from rows() without being templates. The first two tests compare those reports and real reading
// failures with the names and counts written by hand in the table. The third works on output
// instead: keys_of writes a default-constructed record and top_level_keys extracts its keys, which
// must match a listed order.
struct Row {
  std::string name;
  // Written by hand in the table, while declared comes from json::field_count. Keeping both is
  // what makes the check meaningful: adding a field to a record fails the test until the table is
  // updated too.
  std::size_t fields;
  std::size_t declared;
  std::string expected;
  std::string array_expected;
  // Reads from text, so its failures carry a line and column; value_error reads from a parsed
  // value and its failures do not.
  std::function<std::string(std::string_view)> text_error;
  std::function<std::string(const json::Value&)> value_error;
};

// T cannot be deduced from the arguments and must be named at the call. It survives only inside
// the two lambdas, which capture nothing, so a Row holds no reference to anything outside itself.
template <class T>
Row row(std::string name, std::size_t fields) {
  return Row{std::move(name),
             fields,
             json::field_count<T>(),
             json::expected_text<T>(),
             json::array_form_text<T>(),
             [](std::string_view text) {
               auto r = json::read<T>(text);
               return r ? std::string("<read>") : r.error().display();
             },
             [](const json::Value& v) {
               auto r = json::from_value<T>(v);
               return r ? std::string("<read>") : r.error().display();
             }};
}

const std::vector<Row>& rows() {
  // Built once, on first use, and then shared read-only by the tests. Names need not be unique:
  // ApiListResponse and ApiValueResponse are separate types that both report themselves as
  // ApiResponse.
  static const std::vector<Row> table = {
      row<AppSettings>("AppSettings", 39),
      row<ApiListResponse>("ApiResponse", 4),
      row<ApiValueResponse>("ApiResponse", 4),
      row<BackendMessage>("BackendMessage", 8),
      row<FileInfo>("FileInfo", 4),
      row<FileManifest>("FileManifest", 3),
      row<FtpCredentials>("FtpCredentials", 4),
      row<LoginRequest>("LoginRequest", 2),
      row<NotificationHistoryQuery>("NotificationHistoryQuery", 5),
      row<NotificationRecord>("NotificationRecord", 12),
      row<PlatformInfo>("PlatformInfo", 2),
      row<RegisterRequest>("RegisterRequest", 3),
      row<RespondToFriendRequestRequest>("RespondToFriendRequestRequest", 2),
      row<SendFriendRequestRequest>("SendFriendRequestRequest", 2),
      row<SendMessageRequest>("SendMessageRequest", 3),
      row<TokenStorageData>("TokenStorageData", 5),
      row<UpdateBattleTagRequest>("UpdateBattleTagRequest", 2),
      row<UpdateManifest>("UpdateManifest", 4),
      row<UpdateUserStatusRequest>("UpdateUserStatusRequest", 2),
      row<User>("User", 8),
      row<UserCredentials>("UserCredentials", 2),
      row<UserSearchResult>("UserSearchResult", 4),
  };
  return table;
}

TEST(RecordTable, FieldCountsAndNames) {
  for (const Row& r : rows()) {
    // The expectations sit on the same source lines for every row, so without this trace a failure
    // would not say which record it belongs to.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.declared, r.fields);
    // The reported name is the one used in error texts, which may differ from the C++ type name
    // given to row.
    EXPECT_EQ(r.expected, "struct " + r.name);
    EXPECT_EQ(r.array_expected, "struct " + r.name + " with " + std::to_string(r.fields) + " elements");
  }
}

TEST(RecordTable, NamesReachTheReadingFailures) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    // null is four characters long, so the failure lands on column 4.
    EXPECT_EQ(r.text_error("null"), "invalid type: null, expected " + r.expected + " at line 1 column 4");
    // The leading space moves the closing bracket to column 3, which shows that the position
    // counts whitespace. An empty array is taken as the array form with no elements, so the error
    // concerns length and not type.
    EXPECT_EQ(r.text_error(" []"), "invalid length 0, expected " + r.array_expected + " at line 1 column 3");
    EXPECT_EQ(r.value_error(json::Value("x")), "invalid type: string \"x\", expected " + r.expected);
    EXPECT_EQ(r.value_error(json::Value::array()), "invalid length 0, expected " + r.array_expected);
  }
}

// The top-level keys of a compact object text, in written order.
std::string top_level_keys(std::string_view text) {
  std::string keys;
  // 0 outside the document, 1 directly inside the outermost object, more within nested values.
  int depth = 0;
  // Keys and string values are both quoted, so position has to tell them apart: a key follows the
  // opening brace or a comma at depth 1. For {"a":{"b":1},"c":"d"} the result is "a c": b is too
  // deep, and d comes after a key with no comma between.
  bool expect_key = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // Searches for the closing quote, stepping over a backslash together with the character
      // after it so that an escaped quote does not end the string. There is no bounds check: the
      // text must be well-formed JSON with every string closed.
      std::size_t end = i + 1;
      while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (depth == 1 && expect_key) {
        if (!keys.empty()) keys += ' ';
        // Copies the key as written, without its quotes and with any escapes left undecoded.
        keys.append(text.substr(i + 1, end - i - 1));
      }
      expect_key = false;
      // Resumes at the closing quote, and the loop's increment moves past it. Braces, brackets and
      // commas inside a string therefore never affect depth or expect_key.
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
      // An array never announces a key, and neither does a nested object, because depth is already
      // 2 or more by then.
      expect_key = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',') {
      // A comma inside a nested value leaves this false; the next comma back at depth 1 turns it
      // on again.
      expect_key = depth == 1;
    }
  }
  return keys;
}

// Uses T{}, so the record must be default constructible. Its empty fields must still be written:
// one that was left out when empty would be missing from the key list and fail the comparison.
template <class T>
std::pair<std::string, std::string> keys_of(std::string name) {
  return {std::move(name), top_level_keys(json::write_compact(T{}))};
}

// Keys in declared order, read and written records alike.
TEST(RecordTable, KeysInDeclaredOrder) {
  // Covers written-only records such as ScanProgress and UpdateProgress, which have no row in the
  // table above. Order matters beyond looks for records that can be read as arrays, since there
  // the position alone decides which field a value goes to. Long lists are split into adjacent
  // literals that the compiler joins, so each piece but the last must end with a space.
  const std::pair<std::pair<std::string, std::string>, const char*> cases[] = {
      {keys_of<FileManifest>("FileManifest"), "files version total_size"},
      {keys_of<FileInfo>("FileInfo"), "hash size path url"},
      {keys_of<ScanProgress>("ScanProgress"), "current_file files_processed total_files percentage total_size_scanned"},
      {keys_of<ApiListResponse>("ApiResponse"), "success data message error"},
      {keys_of<ApiValueResponse>("ApiResponse"), "success data message error"},
      {keys_of<BackendMessage>("BackendMessage"),
       "id sender_id recipient_id content message_type sent_at read_at edited_at"},
      {keys_of<UserSearchResult>("UserSearchResult"), "username battle_tag is_friend is_blocked"},
      {keys_of<User>("User"), "id username email expansion last_login online role battle_tag"},
      {keys_of<LoginRequest>("LoginRequest"), "username password"},
      {keys_of<RegisterRequest>("RegisterRequest"), "username email password"},
      {keys_of<UpdateBattleTagRequest>("UpdateBattleTagRequest"), "account_id new_battle_tag"},
      {keys_of<UserCredentials>("UserCredentials"), "username encrypted_password"},
      {keys_of<TokenStorageData>("TokenStorageData"), "token user_data expires_at issued_at refresh_threshold"},
      {keys_of<ValidationResult>("ValidationResult"),
       "valid missing_files corrupted_files total_files_to_download total_download_size "
       "has_game_files validation_errors validation_failures critical_files_missing optional_files_missing "
       "validation_time_ms files_checked integrity_score"},
      {keys_of<DownloadProgress>("DownloadProgress"),
       "file_name current_file total_files bytes_downloaded total_bytes percentage speed_mbps files_per_second "
       "seconds_left waiting"},
      {keys_of<ValidationProgress>("ValidationProgress"),
       "current_file files_processed total_files bytes_processed total_bytes phase errors failures"},
      {keys_of<SendFriendRequestRequest>("SendFriendRequestRequest"), "to_username message"},
      {keys_of<RespondToFriendRequestRequest>("RespondToFriendRequestRequest"), "request_id action"},
      {keys_of<SendMessageRequest>("SendMessageRequest"), "recipient_id content message_type"},
      {keys_of<UpdateUserStatusRequest>("UpdateUserStatusRequest"), "status status_message"},
      {keys_of<NotificationRecord>("NotificationRecord"),
       "id notification_type title message timestamp dismissed_at clicked_at action_taken "
       "priority duration sound_played metadata"},
      {keys_of<NotificationHistoryQuery>("NotificationHistoryQuery"),
       "limit start_date end_date search_query notification_type"},
      {keys_of<NotificationHistoryResult>("NotificationHistoryResult"), "notifications total_count has_more"},
      {keys_of<NotificationStats>("NotificationStats"),
       "total_notifications notifications_today notifications_this_week most_common_type "
       "average_duration click_through_rate"},
      {keys_of<DeploymentResult>("DeploymentResult"),
       "success files_uploaded files_deleted total_bytes_uploaded error"},
      {keys_of<DeploymentProgress>("DeploymentProgress"),
       // `encrypted` trails the given keys: the banner tells a plain-FTP transfer.
       "current_file files_uploaded total_files bytes_uploaded total_bytes status encrypted"},
      {keys_of<FtpCredentials>("FtpCredentials"), "host port username password"},
      {keys_of<UpdateManifest>("UpdateManifest"), "version notes pub_date platforms"},
      {keys_of<PlatformInfo>("PlatformInfo"), "signature url"},
      {keys_of<UpdateCheckResult>("UpdateCheckResult"), "available current_version latest_version update_info"},
      {keys_of<UpdateInfo>("UpdateInfo"), "version notes signature url date"},
      {keys_of<UpdateProgress>("UpdateProgress"), "status progress message"},
  };
  // written holds the record name and the keys found; the name is printed on failure to identify
  // the case.
  for (const auto& [written, expected] : cases) EXPECT_EQ(written.second, expected) << written.first;
  // AppSettings: its 39 keys are checked line by line by the defaults' text.
}

}  // namespace
}  // namespace vyr
