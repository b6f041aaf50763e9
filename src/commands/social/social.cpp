#include "commands/social/social.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "state/app_state.hpp"
#include "commands/social/backend_replies.hpp"
#include "commands/social/social_forms.hpp"
#include "commands/social/social_requests.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "utils/diag_log/diag_log.hpp"
#include "utils/encoding/encoding.hpp"

namespace vyr::commands::social {

using shell::Reply;
using shell::Err;
using namespace vyr::social;

namespace {

// The two refusals a command gives before any request: nobody signed in,
// and a token that cannot stand in a header.
struct Refusals {
  const char* signed_out;
  const char* bad_token;
};
constexpr Refusals kNotLoggedIn{"Not logged in", "Invalid token format"};
constexpr Refusals kAuthRequired{"Authentication required. Please log in first.",
                                 "Invalid authentication token format"};

// One backend call of a command.
struct BackendCall {
  std::string method;
  std::string path;  // with its query, already encoded
  std::optional<std::string> body;
  bool json_type = false;  // Content-Type: application/json
  Refusals refusals = kNotLoggedIn;
};

// The reply (or transport failure) of the one request, or the refusal text
// given before it was built.
class Sent {
 public:
  Sent() = default;
  explicit Sent(std::string refused) : refused_(std::move(refused)) {}
  explicit Sent(net::Result r) : result_(std::move(r)) {}
  const std::optional<std::string>& refused() const { return refused_; }
  const net::Result& result() const { return result_; }

 private:
  std::optional<std::string> refused_;
  net::Result result_;
};

bool success(long status) { return status >= 200 && status <= 299; }

// A reply body as text; one that is not UTF-8 counts as empty.
std::string body_text(const net::Response& r) { return encoding::is_valid_utf8(r.body) ? r.body : std::string(); }

// The session token under a brief lock; none when nobody is signed in
// (or the session holds no token, which is never sent).
rt::Task<std::optional<std::string>> session_token(app::AppState& st) {
  auto ctx = co_await st.auth_context->lock();
  if (!ctx->has_value() || (*ctx)->token.empty()) co_return std::nullopt;
  co_return (*ctx)->token;
}

rt::Task<Sent> social_backend_request(app::AppState& st, const BackendCall& call) {
  auto pending_token = session_token(st);
  std::optional<std::string> token = co_await std::move(pending_token);
  if (!token) co_return Sent(std::string(call.refusals.signed_out));
  std::string authorization = "Bearer " + *token;
  if (!header_value_ok(authorization)) co_return Sent(std::string(call.refusals.bad_token));
  const auto& service = *st.auth_service;
  if (!service.client) co_return Sent(net::Result(net::Error{net::ErrorKind::other, "no HTTP client"}));
  net::Request req;
  req.method = call.method;
  req.url = service.base_url + call.path;
  req.headers.push_back({"Authorization", std::move(authorization)});
  if (call.json_type) req.headers.push_back({"Content-Type", "application/json"});
  if (call.body) req.body = *call.body;
  req.connect_timeout = service.connect_timeout;
  req.total_timeout = service.request_timeout;
  auto pending = service.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  co_return Sent(std::move(r));
}

// Reads `data` out of the backend's envelope (none when absent or null).
template <class Data>
shell::Result<std::optional<Data>> read_api_envelope(const net::Result& r, const std::string& fetch_prefix,
                                                     const std::string& parse_prefix, const char* fallback) {
  if (!r.ok()) {
    log::warning(fetch_prefix + r.error().message);
    return Err("Network error: " + r.error().message);
  }
  const net::Response& resp = r.value();
  if (!success(resp.status)) return Err("API returned status: " + net::status_text(resp.status));
  auto env = json::read<ApiResponse<Data>>(resp.body);
  if (!env) {
    log::warning(parse_prefix + env.error().message);
    return Err("Failed to parse response: " + env.error().message);
  }
  if (!env->success) return Err(env->error.value_or(fallback));
  return std::move(env->data);
}

// An action that answers with a fixed text on any 2xx.
shell::Result<std::string> finish_social_action(const net::Result& r, std::string success_text,
                                                const std::string& prefix) {
  if (!r.ok()) {
    std::string text = prefix + r.error().message;
    log::warning(text);
    return Err(std::move(text));
  }
  if (success(r.value().status)) return success_text;
  return Err(prefix + body_text(r.value()));
}

// The player's sentence for a transport failure of the sending commands.
std::string transport_text(const net::Error& e) {
  if (e.kind == net::ErrorKind::timeout)
    return "Request timed out. Please check your internet connection and try again.";
  if (e.kind == net::ErrorKind::connect || e.kind == net::ErrorKind::resolve || e.kind == net::ErrorKind::tls ||
      e.kind == net::ErrorKind::certificate)
    return "Cannot connect to server. Please check your internet connection.";
  return "Network error occurred. Please try again.";
}

std::string unexpected(const net::Response& r) {
  return "Unexpected error (" + net::status_text(r.status) + "): " + body_text(r);
}

// The player's sentence for each failed status of the three commands that
// explain theirs: sending a friend request, sending a message, reading a
// conversation. An empty cell: that command has no sentence of its own for
// the status. Any 5xx is the server's fault for all three.
struct StatusSentences {
  long status;
  std::string_view friend_request;
  std::string_view message;
  std::string_view conversation;
};
constexpr std::string_view kSignInAgain = "Authentication failed. Please log in again.";
constexpr std::string_view kMaybeBlocked = "Permission denied. You may be blocked by this user.";
constexpr StatusSentences kStatusSentences[] = {
    {401, kSignInAgain, kSignInAgain, kSignInAgain},
    {403, kMaybeBlocked, kMaybeBlocked, "Permission denied. You may not have access to this conversation."},
    {404, "User not found. Please check the username or battle tag.",
     "Recipient not found or not in your friends list.", "Conversation not found or user does not exist."},
    {409, "Friend request already exists or you are already friends.", {}, {}},
    {429,
     "Too many requests. Please wait before sending another friend request.",
     "Too many messages. Please wait before sending another message.",
     {}},
};

// The sentence for a reply outside 2xx, from the command's column.
std::string failure_sentence(const net::Response& r, std::string_view StatusSentences::*column) {
  for (const StatusSentences& row : kStatusSentences) {
    if (row.status == r.status && !(row.*column).empty()) return std::string(row.*column);
  }
  if (r.status >= 500 && r.status <= 599) return "Server error. Please try again later.";
  return unexpected(r);
}

// ---- friends lists ---------------------------------------------------------

rt::Task<Reply> get_friends(app::AppState& st) {
  BackendCall call{"GET", "/api/friends"};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  auto data = read_api_envelope<std::vector<json::Value>>(sent.result(), "Failed to fetch friends: ",
                                                          "Failed to parse friends response: ", "API request failed");
  if (!data) co_return Reply::error(data.error());
  co_return map_friends(data->value_or(std::vector<json::Value>{}));
}

rt::Task<Reply> get_friend_requests(app::AppState& st) {
  BackendCall call{"GET", "/api/friends/requests"};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  auto data =
      read_api_envelope<std::vector<json::Value>>(sent.result(), "Failed to fetch friend requests: ",
                                                  "Failed to parse friend requests response: ", "API request failed");
  if (!data) co_return Reply::error(data.error());
  co_return map_friend_requests(data->value_or(std::vector<json::Value>{}));
}

// ---- friend requests and blocking --------------------------------------------

rt::Task<Reply> send_friend_request(app::AppState& st, SendFriendRequestRequest request) {
  if (auto why = check_friend_request(request.to_username, request.message)) co_return Reply::error(*why);
  BackendCall call{"POST", "/api/friends/requests", json::write_compact(request), true, kAuthRequired};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  const net::Result& r = sent.result();
  if (!r.ok()) {
    diag::error("Network error sending friend request: " + r.error().message);
    co_return Reply::error(transport_text(r.error()));
  }
  const net::Response& resp = r.value();
  const long s = resp.status;
  if (success(s)) co_return "Friend request sent successfully";
  if (s == 400) co_return Reply::error("Invalid request: " + body_text(resp));
  co_return Reply::error(failure_sentence(resp, &StatusSentences::friend_request));
}

rt::Task<Reply> respond_to_friend_request(app::AppState& st, RespondToFriendRequestRequest request) {
  const std::string action = normalize_friend_request_action(request.action);
  RespondToFriendRequestRequest body{request.request_id, action};
  BackendCall call{"POST", "/api/friends/request/" + percent_encode_segment(request.request_id) + "/respond",
                   json::write_compact(body), true};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  co_return finish_social_action(sent.result(), "Friend request " + lower(action) + " successfully",
                                 "Failed to respond to friend request: ");
}

rt::Task<Reply> remove_friend(app::AppState& st, std::string friend_id) {
  BackendCall call{"DELETE", "/api/friends/" + percent_encode_segment(friend_id)};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  co_return finish_social_action(sent.result(), "Friend removed successfully", "Failed to remove friend: ");
}

rt::Task<Reply> block_user(app::AppState& st, std::string username) {
  BackendCall call{"POST", "/api/friends/block/" + percent_encode_segment(username)};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  co_return finish_social_action(sent.result(), "User blocked successfully", "Failed to block user: ");
}

// ---- presence ----------------------------------------------------------------

rt::Task<Reply> update_user_status(app::AppState& st, UpdateUserStatusRequest request) {
  UpdateUserStatusRequest body{status_to_backend(request.status), request.status_message};
  BackendCall call{"PUT", "/api/friends/status", json::write_compact(body), true};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  co_return finish_social_action(sent.result(), "Status updated successfully", "Failed to update status: ");
}

rt::Task<Reply> get_user_status(app::AppState& st) {
  BackendCall call{"GET", "/api/users/profile"};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  auto data = read_api_envelope<json::Value>(sent.result(), "Failed to fetch user profile: ",
                                             "Failed to parse user profile response: ", "Failed to get user profile");
  if (!data) co_return Reply::error(data.error());
  std::string status = "offline";
  json::Value message;
  if (*data && (*data)->is_object()) {
    const json::Value* s = (*data)->find("status");
    if (s && s->is_string()) status = s->as_string();
    const json::Value* m = (*data)->find("status_message");
    if (m && m->is_string()) message = *m;
  }
  co_return json::Value::object({{"status", status_from_backend(status)}, {"status_message", std::move(message)}});
}

rt::Task<Reply> broadcast_login_status(app::AppState& st) {
  BackendCall call{"POST", "/api/friends/broadcast-login", std::nullopt, true};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  co_return finish_social_action(sent.result(), "Login status broadcasted successfully",
                                 "Failed to broadcast login status: ");
}

// ---- direct messages -----------------------------------------------------------

rt::Task<Reply> send_message(app::AppState& st, SendMessageRequest request) {
  if (auto why = check_message(request.content, request.recipient_id)) co_return Reply::error(*why);
  SendMessageRequest body{request.recipient_id, request.content, normalize_message_type(request.message_type)};
  BackendCall call{"POST", "/api/messages/send", json::write_compact(body), true, kAuthRequired};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  const net::Result& r = sent.result();
  if (!r.ok()) {
    diag::error("Network error sending message: " + r.error().message);
    co_return Reply::error(transport_text(r.error()));
  }
  const net::Response& resp = r.value();
  const long s = resp.status;
  if (success(s)) co_return "Message sent successfully";
  if (s == 400) {
    std::string b = body_text(resp);
    if (b.find("friends") != std::string::npos) co_return Reply::error("You can only send messages to friends");
    co_return Reply::error("Invalid message: " + b);
  }
  co_return Reply::error(failure_sentence(resp, &StatusSentences::message));
}

rt::Task<Reply> get_conversation(app::AppState& st, std::int32_t friend_id, std::optional<std::int64_t> limit,
                                 std::optional<std::int64_t> offset) {
  if (friend_id <= 0) co_return Reply::error("Invalid friend ID");
  std::string path = "/api/messages/conversation/" + std::to_string(friend_id);
  std::string query;
  if (limit) query += "limit=" + std::to_string(*limit);
  if (offset) query += std::string(query.empty() ? "" : "&") + "offset=" + std::to_string(*offset);
  if (!query.empty()) path += "?" + query;
  BackendCall call{"GET", std::move(path), std::nullopt, true, kAuthRequired};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  const net::Result& r = sent.result();
  if (!r.ok()) {
    diag::error("Network error fetching conversation: " + r.error().message);
    co_return Reply::error(transport_text(r.error()));
  }
  const net::Response& resp = r.value();
  if (!success(resp.status)) co_return Reply::error(failure_sentence(resp, &StatusSentences::conversation));
  auto messages = read_conversation_reply(resp.body);
  if (!messages) {
    diag::error("Failed to parse conversation response: " + messages.error().message);
    co_return Reply::error("Failed to parse conversation data");
  }
  co_return map_conversation_messages(*messages);
}

rt::Task<Reply> mark_as_read(app::AppState& st, std::string message_id) {
  BackendCall call{"PUT", "/api/messages/" + percent_encode_segment(message_id) + "/read"};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  co_return finish_social_action(sent.result(), "Message marked as read", "Failed to mark message as read: ");
}

// ---- user search -------------------------------------------------------------------

// A transport or parse failure is a failure with its text, never an empty
// list that would read as "nobody found".
rt::Task<Reply> search_users_for_friends(app::AppState& st, std::string query) {
  BackendCall call{"GET", "/api/users/search?q=" + percent_encode(query)};
  auto pending = social_backend_request(st, call);
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Reply::error(*sent.refused());
  const net::Result& r = sent.result();
  if (!r.ok()) {
    std::string text = "Failed to search users: " + r.error().message;
    log::warning(text);
    co_return Reply::error(std::move(text));
  }
  const net::Response& resp = r.value();
  if (!success(resp.status)) co_return Reply::error("API returned status: " + net::status_text(resp.status));
  auto hits = read_search_reply(resp.body);
  if (!hits) {
    std::string text = "Failed to parse search results: " + hits.error().message;
    log::warning(text);
    co_return Reply::error(std::move(text));
  }
  co_return Reply::json_text(write_search_results(*hits));
}

}  // namespace

// In friend_socket.cpp.
void register_friend_socket_command(shell::CommandTable& table);

void register_social_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("get_friends", &get_friends, state());
  table.add("get_friend_requests", &get_friend_requests, state());
  table.add("send_friend_request", &send_friend_request, state(), sent<SendFriendRequestRequest>("request"));
  table.add("respond_to_friend_request", &respond_to_friend_request, state(),
            sent<RespondToFriendRequestRequest>("request"));
  table.add("remove_friend", &remove_friend, state(), sent<std::string>("friendId"));
  table.add("block_user", &block_user, state(), sent<std::string>("username"));
  table.add("update_user_status", &update_user_status, state(), sent<UpdateUserStatusRequest>("request"));
  table.add("get_user_status", &get_user_status, state());
  table.add("broadcast_login_status", &broadcast_login_status, state());
  table.add("send_message", &send_message, state(), sent<SendMessageRequest>("request"));
  table.add("get_conversation", &get_conversation, state(), sent<std::int32_t>("friendId"),
            optional<std::int64_t>("limit"), optional<std::int64_t>("offset"));
  table.add("mark_as_read", &mark_as_read, state(), sent<std::string>("messageId"));
  table.add("search_users_for_friends", &search_users_for_friends, state(), sent<std::string>("query"));
  register_friend_socket_command(table);
}

}  // namespace vyr::commands::social
