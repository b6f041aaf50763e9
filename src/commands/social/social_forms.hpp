// The pure parts of the social commands: the records they answer with, the
// readers of the backend's list items, the input checks, the word
// translations and the URL encodings. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend_client/backend_replies.hpp"
#include "json/json.hpp"

namespace vyr::commands::social {

// One entry of get_friends.
struct Friend {
  std::string id;
  std::string username;
  std::optional<std::string> battle_tag;
  std::string status;
  std::optional<std::string> last_seen;
  bool is_online = false;

  bool operator==(const Friend&) const = default;
};
VYR_JSON_RECORD(Friend, id, username, battle_tag, status, last_seen, is_online)

// One entry of get_friend_requests.
struct FriendRequest {
  std::string id;
  std::string from_username;
  std::string to_username;
  std::optional<std::string> message;
  std::string created_at;
  std::string status;

  bool operator==(const FriendRequest&) const = default;
};
VYR_JSON_RECORD(FriendRequest, id, from_username, to_username, message, created_at, status)

// One message of get_conversation.
struct ChatMessage {
  std::string id;
  std::string from_username;  // the sender's user id as decimal text
  std::string to_username;    // the recipient's user id as decimal text
  std::string content;
  std::string timestamp;
  bool read = false;

  bool operator==(const ChatMessage&) const = default;
};
VYR_JSON_RECORD(ChatMessage, id, from_username, to_username, content, timestamp, read)

// Items of the backend's lists, in order; items of the wrong shape are left out.
std::vector<Friend> map_friends(const std::vector<json::Value>& items);
std::vector<FriendRequest> map_friend_requests(const std::vector<json::Value>& items);
std::vector<ChatMessage> map_conversation_messages(const std::vector<BackendMessage>& messages);
// "Online" -> "online", "Away", "Invisible", "DoNotDisturb" -> "dnd"; else "offline".
std::string friend_status(const json::Value* backend_status);

// Text rules over UTF-8 (Unicode white space, letters and numbers, full
// lower-casing).
bool is_blank(std::string_view text);
std::size_t scalar_count(std::string_view text);
std::string lower(std::string_view text);

// The local checks of send_friend_request, in their order: the failure text,
// or none when the request may go out.
std::optional<std::string> check_friend_request(const std::string& to_username,
                                                const std::optional<std::string>& message);
// The local checks of send_message, in their order (content, length,
// recipient).
std::optional<std::string> check_message(const std::string& content, std::int32_t recipient_id);

// accept/decline/block in any case -> Accept/Decline/Block; anything else unchanged.
std::string normalize_friend_request_action(const std::string& action);
// To the backend: lower-cased, "ingame" -> "in-game", "busy" -> "dnd".
std::string status_to_backend(const std::string& status);
// From the backend: lower-cased, "in-game" -> "ingame", "dnd" -> "busy".
std::string status_from_backend(const std::string& status);
// Lower-cased; "system" -> "System", "text" -> "Text".
std::optional<std::string> normalize_message_type(const std::optional<std::string>& type);

}  // namespace vyr::commands::social
