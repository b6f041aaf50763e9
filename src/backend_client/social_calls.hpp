// The social calls to the backend: friends lists, friend requests and
// blocking, presence, direct messages and user search.
//
// Each sends one request with the session token as "Bearer <token>"; no
// token (nobody signed in) and a token that cannot stand in a header are
// refused before any request is built. A failure is the text the player
// reads: the backend's reply behind the call's fixed prefix, or the fixed
// sentence of its status or transport failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend_client/backend_replies.hpp"
#include "backend_client/endpoint.hpp"
#include "backend_client/social_requests.hpp"
#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "shell/result.hpp"

namespace vyr::backend {

using Token = std::optional<std::string>;

// `data` of the envelope (empty when absent or null).
rt::Task<shell::Result<std::vector<json::Value>>> get_friends(const Endpoint& ep, Token token);
rt::Task<shell::Result<std::vector<json::Value>>> get_friend_requests(const Endpoint& ep, Token token);

rt::Task<shell::Status> send_friend_request(const Endpoint& ep, Token token, const SendFriendRequestRequest& request);
// `request.action` as the backend takes it.
rt::Task<shell::Status> respond_to_friend_request(const Endpoint& ep, Token token,
                                                  const RespondToFriendRequestRequest& request);
rt::Task<shell::Status> remove_friend(const Endpoint& ep, Token token, const std::string& friend_id);
rt::Task<shell::Status> block_user(const Endpoint& ep, Token token, const std::string& username);

// `request.status` as the backend takes it.
rt::Task<shell::Status> update_user_status(const Endpoint& ep, Token token, const UpdateUserStatusRequest& request);
// `data` of the own profile; none when absent or null.
rt::Task<shell::Result<std::optional<json::Value>>> get_user_profile(const Endpoint& ep, Token token);
rt::Task<shell::Status> broadcast_login_status(const Endpoint& ep, Token token);

rt::Task<shell::Status> send_message(const Endpoint& ep, Token token, const SendMessageRequest& request);
rt::Task<shell::Result<std::vector<BackendMessage>>> get_conversation(const Endpoint& ep, Token token,
                                                                      std::int32_t friend_id,
                                                                      std::optional<std::int64_t> limit,
                                                                      std::optional<std::int64_t> offset);
rt::Task<shell::Status> mark_as_read(const Endpoint& ep, Token token, const std::string& message_id);

// A transport or parse failure is a failure with its text, never an empty
// list that would read as "nobody found".
rt::Task<shell::Result<std::vector<UserSearchResult>>> search_users(const Endpoint& ep, Token token,
                                                                    const std::string& query);

}  // namespace vyr::backend
