// The social commands: friends lists, friend requests and blocking, the own
// status, direct messages, user search and the native friends WebSocket.
//
//   get_friends, get_friend_requests                 -> arrays of Friend / FriendRequest
//   send_friend_request {request}                    -> "Friend request sent successfully"
//   respond_to_friend_request {request}              -> "Friend request {action} successfully"
//   remove_friend {friendId}, block_user {username}  -> fixed success texts
//   update_user_status {request}, broadcast_login_status, get_user_status
//   send_message {request}, get_conversation {friendId, limit?, offset?}, mark_as_read {messageId}
//   search_users_for_friends {query}                 -> array of UserSearchResult
//   connect_to_friend_websocket {username}           -> null; "friend-update" events follow
//
// Each call sends one request to the backend with the session token of
// AuthContext as "Bearer <token>", within the connect and total limits of
// the authentication service; a missing or empty session and a token that
// cannot stand in a header are refused before any request is built.
#pragma once

#include "shell/command_table.hpp"

namespace vyr::commands::social {

void register_social_commands(shell::CommandTable& table);

}  // namespace vyr::commands::social
