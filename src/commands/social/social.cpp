/*
 * Answers the social commands by forwarding them to the backend and turning the outcome into a
 * Reply. Where input needs it, a handler first checks or rewrites it with the helpers of
 * social_forms; it then takes the endpoint and session token from call_of, awaits one backend
 * call, and either maps the returned data or hands the status to done. The handlers keep nothing
 * between calls: what they share is the AppState, whose session is read under its lock.
 * register_social_commands binds them to their command names and adds the WebSocket command.
 */
#include "commands/social/social.hpp"

#include <string>
#include <utility>

#include "backend_client/social_calls.hpp"
#include "commands/social/social_forms.hpp"
#include "state/app_state.hpp"

namespace vyr::commands::social {

using shell::Reply;

namespace {

// The session token under a brief lock; none when nobody is signed in
// (or the session holds no token, which is never sent).
rt::Task<backend::Token> session_token(app::AppState& st) {
  // The guard lives only in this coroutine, so the lock is released before the backend request
  // starts and a slow reply does not block others waiting for the session.
  auto ctx = co_await st.auth_context->lock();
  if (!ctx->has_value() || (*ctx)->token.empty()) co_return std::nullopt;
  // Hands out a copy, because the session may change as soon as the lock is gone.
  co_return (*ctx)->token;
}

// The backend and the session of a call.
struct Call {
  // Kept in the handler's frame, so it outlives the await of the backend call it is passed to.
  backend::Endpoint ep;
  backend::Token token;
};
// A missing token is no failure here: the empty value is passed on to the backend call. The
// session is read anew for each command, so a sign-in between two commands takes effect at the
// second.
rt::Task<Call> call_of(app::AppState& st) {
  auto pending = session_token(st);
  backend::Token token = co_await std::move(pending);
  co_return Call{backend::Endpoint::of(*st.auth_service), std::move(token)};
}

// An action's fixed text on success, or its failure.
Reply done(const shell::Status& s, std::string text) {
  // On failure the prepared text is dropped and the status's own failure is sent instead.
  if (!s) return Reply(s.failure());
  return Reply(std::move(text));
}

// ---- friends lists ---------------------------------------------------------

rt::Task<Reply> get_friends(app::AppState& st) {
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::get_friends(c.ep, std::move(c.token));
  auto data = co_await std::move(pending);
  if (!data) co_return Reply(data.failure());
  // An empty backend list gives an empty array, not an error. map_friends drops entries without a
  // profile, so the answer can be shorter than the backend's list.
  co_return map_friends(*data);
}

rt::Task<Reply> get_friend_requests(app::AppState& st) {
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::get_friend_requests(c.ep, std::move(c.token));
  auto data = co_await std::move(pending);
  if (!data) co_return Reply(data.failure());
  co_return map_friend_requests(*data);
}

// ---- friend requests and blocking --------------------------------------------

rt::Task<Reply> send_friend_request(app::AppState& st, SendFriendRequestRequest request) {
  // Checked before the session is looked up, so a bad name or message gets its own error text even
  // when nobody is signed in, and nothing is sent.
  if (auto why = check_friend_request(request.to_username, request.message)) co_return Reply::error(*why);
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::send_friend_request(c.ep, std::move(c.token), request);
  auto s = co_await std::move(pending);
  co_return done(s, "Friend request sent successfully");
}

rt::Task<Reply> respond_to_friend_request(app::AppState& st, RespondToFriendRequestRequest request) {
  // An unknown action is not refused here; it goes to the backend as typed, and the backend's
  // status decides the answer.
  const std::string action = normalize_friend_request_action(request.action);
  RespondToFriendRequestRequest body{request.request_id, action};
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::respond_to_friend_request(c.ep, std::move(c.token), body);
  auto s = co_await std::move(pending);
  // The text repeats the action word in lower case: "ACCEPT" is sent as "Accept" and answered with
  // "Friend request accept successfully".
  co_return done(s, "Friend request " + lower(action) + " successfully");
}

rt::Task<Reply> remove_friend(app::AppState& st, std::string friend_id) {
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::remove_friend(c.ep, std::move(c.token), friend_id);
  auto s = co_await std::move(pending);
  co_return done(s, "Friend removed successfully");
}

rt::Task<Reply> block_user(app::AppState& st, std::string username) {
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::block_user(c.ep, std::move(c.token), username);
  auto s = co_await std::move(pending);
  co_return done(s, "User blocked successfully");
}

// ---- presence ----------------------------------------------------------------

rt::Task<Reply> update_user_status(app::AppState& st, UpdateUserStatusRequest request) {
  // Only the status word is translated, so "InGame" goes out as "in-game" and "Busy" as "dnd"; the
  // status message passes unchanged.
  UpdateUserStatusRequest body{status_to_backend(request.status), request.status_message};
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::update_user_status(c.ep, std::move(c.token), body);
  auto s = co_await std::move(pending);
  co_return done(s, "Status updated successfully");
}

rt::Task<Reply> get_user_status(app::AppState& st) {
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::get_user_profile(c.ep, std::move(c.token));
  auto data = co_await std::move(pending);
  if (!data) co_return Reply(data.failure());
  // These defaults stand when the profile is absent, is not an object, or holds a field that is
  // not a string. Such a profile still gives a successful answer; only a failed backend call gives
  // an error.
  std::string status = "offline";
  json::Value message;
  if (*data && (*data)->is_object()) {
    const json::Value* s = (*data)->find("status");
    if (s && s->is_string()) status = s->as_string();
    const json::Value* m = (*data)->find("status_message");
    if (m && m->is_string()) message = *m;
  }
  // Both keys are present in every successful answer. The status goes back to the words
  // update_user_status accepts, for example "dnd" to "busy".
  co_return json::Value::object({{"status", status_from_backend(status)}, {"status_message", std::move(message)}});
}

rt::Task<Reply> broadcast_login_status(app::AppState& st) {
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::broadcast_login_status(c.ep, std::move(c.token));
  auto s = co_await std::move(pending);
  co_return done(s, "Login status broadcasted successfully");
}

// ---- direct messages -----------------------------------------------------------

rt::Task<Reply> send_message(app::AppState& st, SendMessageRequest request) {
  // The content is checked before the recipient, so an empty message to recipient 0 reports the
  // empty content.
  if (auto why = check_message(request.content, request.recipient_id)) co_return Reply::error(*why);
  // A new body is built so that only the message type is rewritten; the content keeps its
  // surrounding white space, and an absent type stays absent.
  SendMessageRequest body{request.recipient_id, request.content, normalize_message_type(request.message_type)};
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::send_message(c.ep, std::move(c.token), body);
  auto s = co_await std::move(pending);
  co_return done(s, "Message sent successfully");
}

rt::Task<Reply> get_conversation(app::AppState& st, std::int32_t friend_id, std::optional<std::int64_t> limit,
                                 std::optional<std::int64_t> offset) {
  // Refuses zero and negative ids before the session is read. The limit and offset are passed on
  // without a range check, absent values included.
  if (friend_id <= 0) co_return Reply::error("Invalid friend ID");
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::get_conversation(c.ep, std::move(c.token), friend_id, limit, offset);
  auto messages = co_await std::move(pending);
  if (!messages) co_return Reply(messages.failure());
  co_return map_conversation_messages(*messages);
}

rt::Task<Reply> mark_as_read(app::AppState& st, std::string message_id) {
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::mark_as_read(c.ep, std::move(c.token), message_id);
  auto s = co_await std::move(pending);
  co_return done(s, "Message marked as read");
}

// ---- user search -------------------------------------------------------------------

rt::Task<Reply> search_users_for_friends(app::AppState& st, std::string query) {
  auto pending_call = call_of(st);
  Call c = co_await std::move(pending_call);
  auto pending = backend::search_users(c.ep, std::move(c.token), query);
  auto hits = co_await std::move(pending);
  if (!hits) co_return Reply(hits.failure());
  // The hits are already written as JSON text, so they go out through json_text rather than
  // through a mapped list.
  co_return Reply::json_text(write_search_results(*hits));
}

}  // namespace

// In friend_socket.cpp.
void register_friend_socket_command(shell::CommandTable& table);

// The argument descriptors after each handler follow the order of its parameters, so a changed
// signature needs the same change here. The quoted names are what the caller sends, such as
// "friendId" for friend_id.
void register_social_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("get_friends", returns<std::vector<Friend>>(), &get_friends, state());
  table.add("get_friend_requests", returns<std::vector<FriendRequest>>(), &get_friend_requests, state());
  table.add("send_friend_request", returns<std::string>(), &send_friend_request, state(),
            sent<SendFriendRequestRequest>("request"));
  table.add("respond_to_friend_request", returns<std::string>(), &respond_to_friend_request, state(),
            sent<RespondToFriendRequestRequest>("request"));
  // An unread argument has no parameter in the handler: remove_friend acts on the friend id alone,
  // whatever the username says.
  table.add("remove_friend", returns<std::string>(), &remove_friend, state(), sent<std::string>("friendId"),
            unread<std::string>("username"));
  table.add("block_user", returns<std::string>(), &block_user, state(), sent<std::string>("username"),
            unread<std::string>("userId"));
  table.add("update_user_status", returns<std::string>(), &update_user_status, state(),
            sent<UpdateUserStatusRequest>("request"));
  // The shape is spelled out as text because this answer is built by hand and has no record type.
  table.add("get_user_status", returns_form("{ status: string; status_message: string | null }"), &get_user_status,
            state());
  table.add("broadcast_login_status", returns<std::string>(), &broadcast_login_status, state());
  table.add("send_message", returns<std::string>(), &send_message, state(), sent<SendMessageRequest>("request"));
  // The two optional arguments match the std::optional parameters of the handler.
  table.add("get_conversation", returns<std::vector<ChatMessage>>(), &get_conversation, state(),
            sent<std::int32_t>("friendId"), optional<std::int64_t>("limit"), optional<std::int64_t>("offset"));
  table.add("mark_as_read", returns<std::string>(), &mark_as_read, state(), sent<std::string>("messageId"));
  table.add("search_users_for_friends", returns<std::vector<UserSearchResult>>(), &search_users_for_friends, state(),
            sent<std::string>("query"), unread<std::string>("username"));
  register_friend_socket_command(table);
}

}  // namespace vyr::commands::social
