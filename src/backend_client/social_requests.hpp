// Arguments of the social commands, sent on unchanged (compact) as the bodies
// of their backend requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vyr {

// Argument `request` of send_friend_request.
struct SendFriendRequestRequest {
  std::string to_username;
  std::optional<std::string> message;

  bool operator==(const SendFriendRequestRequest&) const = default;
};
VYR_JSON_RECORD(SendFriendRequestRequest, to_username, message)

// Argument `request` of respond_to_friend_request.
struct RespondToFriendRequestRequest {
  std::string request_id;
  std::string action;

  bool operator==(const RespondToFriendRequestRequest&) const = default;
};
VYR_JSON_RECORD(RespondToFriendRequestRequest, request_id, action)

// Argument `request` of send_message.
struct SendMessageRequest {
  std::int32_t recipient_id = 0;
  std::string content;
  std::optional<std::string> message_type;

  bool operator==(const SendMessageRequest&) const = default;
};
VYR_JSON_RECORD(SendMessageRequest, recipient_id, content, message_type)

// Argument `request` of update_user_status.
struct UpdateUserStatusRequest {
  std::string status;
  std::optional<std::string> status_message;

  bool operator==(const UpdateUserStatusRequest&) const = default;
};
VYR_JSON_RECORD(UpdateUserStatusRequest, status, status_message)

}  // namespace vyr
