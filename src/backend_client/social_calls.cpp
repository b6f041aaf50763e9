/*
 * Carries out the social calls by describing each as a BackendCall and passing it to
 * social_backend_request, which checks the token, sends the request and returns a Sent. Callers
 * look at the refusal first and only then at the result. Simple actions share one ending that puts
 * a fixed prefix before the backend's text, and the lists and the profile share the envelope
 * reader. Sending a friend request or message and reading a conversation choose sentences by
 * status instead. The endpoint is held by reference throughout, so it must outlive the returned
 * task.
 */
#include "backend_client/social_calls.hpp"

#include <string_view>
#include <utility>

#include "log/log.hpp"
#include "net/http_status.hpp"
#include "utils/diag_log/diag_log.hpp"

namespace vyr::backend {

using shell::Err;

namespace {

// The two refusals a call gives before any request: nobody signed in,
// and a token that cannot stand in a header.
struct Refusals {
  const char* signed_out;
  const char* bad_token;
};
// The default of BackendCall. The calls that explain their failed statuses name kAuthRequired
// instead.
constexpr Refusals kNotLoggedIn{"Not logged in", "Invalid token format"};
constexpr Refusals kAuthRequired{"Authentication required. Please log in first.",
                                 "Invalid authentication token format"};

// One backend call.
struct BackendCall {
  // Calls fill this by position, so the member order matters: {"GET", path} leaves no body, no
  // content type and the kNotLoggedIn texts.
  std::string method;
  std::string path;  // with its query, already encoded
  std::optional<std::string> body = {};
  // Independent of body: the login broadcast and the conversation read set it while sending no
  // body.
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
  // Test this before result(): when a refusal is set, result_ is merely default-constructed and
  // says nothing about a request.
  const std::optional<std::string>& refused() const { return refused_; }
  const net::Result& result() const { return result_; }

 private:
  std::optional<std::string> refused_;
  net::Result result_;
};

// A reply that is not UTF-8 becomes an empty string, so a message built from it ends after its
// prefix.
std::string text_of(const net::Response& r) { return body_text(r).value_or(std::string()); }

// The token and the call are taken by value, so the coroutine owns them while it waits. The checks
// run in a fixed order: signed in, token fit for a header, client present. With nobody signed in
// and no client, the caller therefore gets the signed-out text.
rt::Task<Sent> social_backend_request(const Endpoint& ep, Token token, BackendCall call) {
  if (!token) co_return Sent(std::string(call.refusals.signed_out));
  std::string authorization = "Bearer " + *token;
  // The whole value is checked, but "Bearer " holds no control character, so only the token can
  // fail here. A line break in it would otherwise end the header early.
  if (!header_value_ok(authorization)) co_return Sent(std::string(call.refusals.bad_token));
  // Reported as a transport failure and not as a refusal, so each caller words it in its own way:
  // remove_friend gives "Failed to remove friend: no HTTP client", while send_message gives the
  // general network sentence.
  if (!ep.client) co_return Sent(net::Result(net::Error{net::ErrorKind::other, "no HTTP client"}));
  net::Request req = request_to(ep, std::move(call.method), std::move(call.path));
  req.headers.push_back({"Authorization", std::move(authorization)});
  if (call.json_type) req.headers.push_back({"Content-Type", "application/json"});
  if (call.body) req.body = std::move(*call.body);
  auto pending = ep.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  co_return Sent(std::move(r));
}

// Reads `data` out of the backend's envelope (none when absent or null).
template <class Data>
shell::Result<std::optional<Data>> read_api_envelope(const net::Result& r, const std::string& fetch_prefix,
                                                     const std::string& parse_prefix, const char* fallback) {
  // The call's own prefix goes to the log only; the returned text starts with "Network error: "
  // for every caller.
  if (!r.ok()) {
    log::warning(fetch_prefix + r.error().message);
    return Err("Network error: " + r.error().message);
  }
  const net::Response& resp = r.value();
  // The body of a failed status is not read, so an error text inside it does not reach the caller.
  if (!success(resp.status)) return Err("API returned status: " + net::status_text(resp.status));
  auto env = json::read<ApiResponse<Data>>(resp.body);
  if (!env) {
    log::warning(parse_prefix + env.error().message);
    return Err("Failed to parse response: " + env.error().message);
  }
  // A 2xx reply can still report failure in the envelope. Its `error` is used, or the fallback
  // when that is absent; `message` is not consulted.
  if (!env->success) return Err(env->error.value_or(fallback));
  // An envelope with success but no data is a good result holding none, which callers must keep
  // apart from a failure.
  return std::move(env->data);
}

// An action that succeeds on any 2xx.
shell::Status finish_social_action(const net::Result& r, const std::string& prefix) {
  // The log and the caller get the same text here, prefix included.
  if (!r.ok()) {
    std::string text = prefix + r.error().message;
    log::warning(text);
    return Err(std::move(text));
  }
  if (success(r.value().status)) return {};
  // The backend's own words follow the prefix: a 409 with the body "no such user" in block_user
  // gives "Failed to block user: no such user". This case is not logged.
  return Err(prefix + text_of(r.value()));
}

// The player's sentence for a transport failure of the sending calls.
std::string transport_text(const net::Error& e) {
  // Only the kind decides the sentence; callers log the detailed cause themselves. The four kinds
  // tested below all read as no connection, and the rest, such as the `other` of a missing client,
  // get the last sentence.
  if (e.kind == net::ErrorKind::timeout)
    return "Request timed out. Please check your internet connection and try again.";
  if (e.kind == net::ErrorKind::connect || e.kind == net::ErrorKind::resolve || e.kind == net::ErrorKind::tls ||
      e.kind == net::ErrorKind::certificate)
    return "Cannot connect to server. Please check your internet connection.";
  return "Network error occurred. Please try again.";
}

std::string unexpected(const net::Response& r) {
  return "Unexpected error (" + net::status_text(r.status) + "): " + text_of(r);
}

// The player's sentence for each failed status of the three calls that
// explain theirs: sending a friend request, sending a message, reading a
// conversation. An empty cell: that call has no sentence of its own for
// the status. Any 5xx is the server's fault for all three.
struct StatusSentences {
  long status;
  std::string_view friend_request;
  std::string_view message;
  std::string_view conversation;
};
constexpr std::string_view kSignInAgain = "Authentication failed. Please log in again.";
constexpr std::string_view kMaybeBlocked = "Permission denied. You may be blocked by this user.";
// 400 has no row because the two sending calls handle it before they look here; for a conversation
// it ends in the "Unexpected error" text.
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

// The sentence for a reply outside 2xx, from the call's column.
std::string failure_sentence(const net::Response& r, std::string_view StatusSentences::*column) {
  // The member pointer picks the caller's column, so one loop serves all three calls. A 429 for a
  // conversation finds an empty cell, matches no other row, is not a 5xx and so ends in
  // unexpected(); the same status for a message returns its sentence from the table.
  for (const StatusSentences& row : kStatusSentences) {
    if (row.status == r.status && !(row.*column).empty()) return std::string(row.*column);
  }
  if (r.status >= 500 && r.status <= 599) return "Server error. Please try again later.";
  return unexpected(r);
}

// An action call: one request, then the outcome of any 2xx.
rt::Task<shell::Status> action(const Endpoint& ep, Token token, BackendCall call, const char* prefix) {
  // The prefix is kept as a bare pointer across the wait, so it must outlive the task; the callers
  // pass string literals.
  auto pending = social_backend_request(ep, std::move(token), std::move(call));
  Sent sent = co_await std::move(pending);
  // A refusal goes back as it stands, without the action's prefix.
  if (sent.refused()) co_return Err(*sent.refused());
  co_return finish_social_action(sent.result(), prefix);
}

// Shared by the two friends calls: one GET, then the envelope read as an array. Both prefixes are
// used for log lines only and, being pointers, must outlive the task.
rt::Task<shell::Result<std::vector<json::Value>>> list(const Endpoint& ep, Token token, std::string path,
                                                       const char* fetch_prefix, const char* parse_prefix) {
  auto pending = social_backend_request(ep, std::move(token), BackendCall{"GET", std::move(path)});
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Err(*sent.refused());
  auto data =
      read_api_envelope<std::vector<json::Value>>(sent.result(), fetch_prefix, parse_prefix, "API request failed");
  if (!data) co_return data.failure();
  // Two layers are opened here: the Result has already been checked, and the optional inside it
  // may be none. Absent or null data thus becomes an empty list and not a failure.
  co_return std::move(*data).value_or(std::vector<json::Value>{});
}

}  // namespace

// ---- friends lists ---------------------------------------------------------

rt::Task<shell::Result<std::vector<json::Value>>> get_friends(const Endpoint& ep, Token token) {
  return list(ep, std::move(token), "/api/friends", "Failed to fetch friends: ", "Failed to parse friends response: ");
}

rt::Task<shell::Result<std::vector<json::Value>>> get_friend_requests(const Endpoint& ep, Token token) {
  return list(ep, std::move(token), "/api/friends/requests",
              "Failed to fetch friend requests: ", "Failed to parse friend requests response: ");
}

// ---- friend requests and blocking --------------------------------------------

rt::Task<shell::Status> send_friend_request(const Endpoint& ep, Token token, const SendFriendRequestRequest& request) {
  // Does not go through action(), because its failures are worded by status and not by a prefix.
  BackendCall call{"POST", "/api/friends/requests", json::write_compact(request), true, kAuthRequired};
  auto pending = social_backend_request(ep, std::move(token), std::move(call));
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Err(*sent.refused());
  const net::Result& r = sent.result();
  if (!r.ok()) {
    // The cause goes to the diagnostic log only; the player gets the sentence for its kind.
    diag::error("Network error sending friend request: " + r.error().message);
    co_return Err(transport_text(r.error()));
  }
  const net::Response& resp = r.value();
  const long s = resp.status;
  if (success(s)) co_return shell::Status();
  // Must come before failure_sentence, which has no row for 400 and would call it an unexpected
  // error.
  if (s == 400) co_return Err("Invalid request: " + text_of(resp));
  co_return Err(failure_sentence(resp, &StatusSentences::friend_request));
}

rt::Task<shell::Status> respond_to_friend_request(const Endpoint& ep, Token token,
                                                  const RespondToFriendRequestRequest& request) {
  // This function is no coroutine: path and body are built from request before the task is
  // returned, so request need not outlive the call, while ep must. The id stands in the path as
  // one encoded segment, "a/b" becoming "a%2Fb", and again in the body as it is.
  BackendCall call{"POST", "/api/friends/request/" + percent_encode_segment(request.request_id) + "/respond",
                   json::write_compact(request), true};
  return action(ep, std::move(token), std::move(call), "Failed to respond to friend request: ");
}

rt::Task<shell::Status> remove_friend(const Endpoint& ep, Token token, const std::string& friend_id) {
  // Encoding keeps the id within one segment: "../x" becomes "..%2Fx" and cannot address another
  // route.
  return action(ep, std::move(token), BackendCall{"DELETE", "/api/friends/" + percent_encode_segment(friend_id)},
                "Failed to remove friend: ");
}

rt::Task<shell::Status> block_user(const Endpoint& ep, Token token, const std::string& username) {
  // An unencoded '#' would start the URL's fragment and cut the name short, so "Name#12" is sent
  // as "Name%2312".
  return action(ep, std::move(token), BackendCall{"POST", "/api/friends/block/" + percent_encode_segment(username)},
                "Failed to block user: ");
}

// ---- presence ----------------------------------------------------------------

rt::Task<shell::Status> update_user_status(const Endpoint& ep, Token token, const UpdateUserStatusRequest& request) {
  return action(ep, std::move(token), BackendCall{"PUT", "/api/friends/status", json::write_compact(request), true},
                "Failed to update status: ");
}

rt::Task<shell::Result<std::optional<json::Value>>> get_user_profile(const Endpoint& ep, Token token) {
  auto pending = social_backend_request(ep, std::move(token), BackendCall{"GET", "/api/users/profile"});
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Err(*sent.refused());
  // The optional is passed through as it is, so the caller can tell a profile without data from a
  // failure; list() turns the same case into an empty list.
  co_return read_api_envelope<json::Value>(sent.result(), "Failed to fetch user profile: ",
                                           "Failed to parse user profile response: ", "Failed to get user profile");
}

rt::Task<shell::Status> broadcast_login_status(const Endpoint& ep, Token token) {
  // The explicit nullopt is there only to reach the content type, which is the fourth member.
  return action(ep, std::move(token), BackendCall{"POST", "/api/friends/broadcast-login", std::nullopt, true},
                "Failed to broadcast login status: ");
}

// ---- direct messages -----------------------------------------------------------

rt::Task<shell::Status> send_message(const Endpoint& ep, Token token, const SendMessageRequest& request) {
  // Follows the same steps as send_friend_request, apart from the 400 reply and the column of
  // sentences.
  BackendCall call{"POST", "/api/messages/send", json::write_compact(request), true, kAuthRequired};
  auto pending = social_backend_request(ep, std::move(token), std::move(call));
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Err(*sent.refused());
  const net::Result& r = sent.result();
  if (!r.ok()) {
    diag::error("Network error sending message: " + r.error().message);
    co_return Err(transport_text(r.error()));
  }
  const net::Response& resp = r.value();
  const long s = resp.status;
  if (success(s)) co_return shell::Status();
  if (s == 400) {
    std::string b = text_of(resp);
    // Looks for the lower-case word anywhere in the reply, so this choice depends on the backend's
    // wording. "not friends" gives the fixed sentence, while "content too long" gives "Invalid
    // message: content too long".
    if (b.find("friends") != std::string::npos) co_return Err("You can only send messages to friends");
    co_return Err("Invalid message: " + b);
  }
  co_return Err(failure_sentence(resp, &StatusSentences::message));
}

rt::Task<shell::Result<std::vector<BackendMessage>>> get_conversation(const Endpoint& ep, Token token,
                                                                      std::int32_t friend_id,
                                                                      std::optional<std::int64_t> limit,
                                                                      std::optional<std::int64_t> offset) {
  // The id and the paging values are integers, so nothing in this path needs encoding.
  std::string path = "/api/messages/conversation/" + std::to_string(friend_id);
  std::string query;
  if (limit) query += "limit=" + std::to_string(*limit);
  // The separator depends on whether limit was written: limit 20 and offset 40 give
  // "?limit=20&offset=40", offset alone gives "?offset=40", and with neither no '?' is added.
  if (offset) query += std::string(query.empty() ? "" : "&") + "offset=" + std::to_string(*offset);
  if (!query.empty()) path += "?" + query;
  BackendCall call{"GET", std::move(path), std::nullopt, true, kAuthRequired};
  auto pending = social_backend_request(ep, std::move(token), std::move(call));
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Err(*sent.refused());
  const net::Result& r = sent.result();
  if (!r.ok()) {
    diag::error("Network error fetching conversation: " + r.error().message);
    co_return Err(transport_text(r.error()));
  }
  const net::Response& resp = r.value();
  // This test must come before the parse, since a failed status need not carry an array of
  // messages.
  if (!success(resp.status)) co_return Err(failure_sentence(resp, &StatusSentences::conversation));
  auto messages = read_conversation_reply(resp.body);
  if (!messages) {
    diag::error("Failed to parse conversation response: " + messages.error().message);
    // The parser's text stays in the diagnostic log; the player gets a fixed sentence.
    co_return Err("Failed to parse conversation data");
  }
  co_return std::move(messages).value();
}

rt::Task<shell::Status> mark_as_read(const Endpoint& ep, Token token, const std::string& message_id) {
  // Any 2xx counts as done and the reply body is then ignored, as in the other calls that go
  // through action().
  return action(ep, std::move(token),
                BackendCall{"PUT", "/api/messages/" + percent_encode_segment(message_id) + "/read"},
                "Failed to mark message as read: ");
}

// ---- user search -------------------------------------------------------------------

rt::Task<shell::Result<std::vector<UserSearchResult>>> search_users(const Endpoint& ep, Token token,
                                                                    const std::string& query) {
  // The text is a query value and not a path segment, so plain percent_encode is enough: dots have
  // no special meaning there, while "a&b" must become "a%26b" to remain one parameter.
  auto pending =
      social_backend_request(ep, std::move(token), BackendCall{"GET", "/api/users/search?q=" + percent_encode(query)});
  Sent sent = co_await std::move(pending);
  if (sent.refused()) co_return Err(*sent.refused());
  const net::Result& r = sent.result();
  if (!r.ok()) {
    std::string text = "Failed to search users: " + r.error().message;
    log::warning(text);
    co_return Err(std::move(text));
  }
  const net::Response& resp = r.value();
  // Only the status is reported; unlike the transport and parse failures around it, this one
  // writes no log line.
  if (!success(resp.status)) co_return Err("API returned status: " + net::status_text(resp.status));
  auto hits = read_search_reply(resp.body);
  if (!hits) {
    std::string text = "Failed to parse search results: " + hits.error().message;
    log::warning(text);
    co_return Err(std::move(text));
  }
  // An empty list here means that the backend answered and found nobody.
  co_return std::move(hits).value();
}

}  // namespace vyr::backend
