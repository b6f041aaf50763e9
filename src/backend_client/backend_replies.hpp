// Records of the backend's replies to the social calls: the reply envelope,
// conversation messages and user-search hits. The search and conversation
// replies are bare arrays, not wrapped in the envelope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace vyr {

// The envelope. Only `success` is required; no condition ties the other
// members to it. Read only.
template <class Data>
struct ApiResponse {
  bool success = false;
  std::optional<Data> data;
  std::optional<std::string> message;
  std::optional<std::string> error;

  bool operator==(const ApiResponse&) const = default;
};

// Friends list and friend requests: `data` must be an array (of any values)
// or null.
using ApiListResponse = ApiResponse<std::vector<json::Value>>;
// Own status: `data` is any value kept whole; null reads as none.
using ApiValueResponse = ApiResponse<json::Value>;

VYR_JSON_RECORD_AS(ApiListResponse, "ApiResponse", success, data, message, error)
VYR_JSON_RECORD_AS(ApiValueResponse, "ApiResponse", success, data, message, error)

// One message of a conversation. The times are kept as the backend's text,
// unparsed. Read only.
struct BackendMessage {
  std::string id;
  std::int32_t sender_id = 0;
  std::int32_t recipient_id = 0;
  std::string content;
  std::string message_type;
  std::string sent_at;
  std::optional<std::string> read_at;
  std::optional<std::string> edited_at;

  bool operator==(const BackendMessage&) const = default;
};
VYR_JSON_RECORD(BackendMessage, id, sender_id, recipient_id, content, message_type, sent_at, read_at, edited_at)

inline constexpr std::size_t kBackendMessageFieldCount = 8;

// Field number of a BackendMessage key in declared order (id 0 .. edited_at
// 7), or kBackendMessageFieldCount (8) for any other key. Exact and
// case-sensitive.
std::size_t backend_message_field_id(std::string_view key);

// One account found by a user search; also written back as the result of
// search_users_for_friends.
struct UserSearchResult {
  std::string username;
  std::optional<std::string> battle_tag;
  bool is_friend = false;
  bool is_blocked = false;

  bool operator==(const UserSearchResult&) const = default;
};
VYR_JSON_RECORD(UserSearchResult, username, battle_tag, is_friend, is_blocked)

// Reply bodies, each the complete body text.
inline json::Result<ApiListResponse> read_api_list_response(std::string_view body) {
  return json::read<ApiListResponse>(body);
}
inline json::Result<ApiValueResponse> read_api_value_response(std::string_view body) {
  return json::read<ApiValueResponse>(body);
}
inline json::Result<std::vector<BackendMessage>> read_conversation_reply(std::string_view body) {
  return json::read<std::vector<BackendMessage>>(body);
}
inline json::Result<std::vector<UserSearchResult>> read_search_reply(std::string_view body) {
  return json::read<std::vector<UserSearchResult>>(body);
}
// The result of search_users_for_friends, compact.
inline std::string write_search_results(const std::vector<UserSearchResult>& hits) { return json::write_compact(hits); }

}  // namespace vyr
