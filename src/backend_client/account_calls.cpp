/*
 * Sends the account requests and sorts each outcome into a session or a failure. The three calls
 * take the same path: write the JSON body, stop if the endpoint has no client, send the request
 * and wait, then handle a transport error, the status and the reply body in that order. Successful
 * bodies go to the readers in auth. The coroutines hold their parameters by reference, so the
 * endpoint and the strings have to outlive the task.
 */
#include "backend_client/account_calls.hpp"

#include <utility>

#include "json/json.hpp"
#include "log/log.hpp"
#include "utils/encoding/encoding.hpp"

namespace vyr::backend {

using shell::Err;

namespace {

net::Request post_json(const Endpoint& ep, std::string url, std::string body) {
  net::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = std::move(body);
  req.connect_timeout = ep.connect_timeout;
  req.total_timeout = ep.request_timeout;
  return req;
}

// The backend's own words in a refusal: the `error` or `message` text of
// its reply envelope, cut for showing; nothing when the body carries none.
std::optional<std::string> refusal_text(const net::Response& r) {
  // A body that is not a JSON object, such as an HTML error page, gives nothing, and the caller
  // falls back to the status text.
  auto parsed = json::parse(r.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // error is tried first; if it is missing, empty, not a string or not valid UTF-8, message gets
  // its turn.
  for (const char* key : {"error", "message"}) {
    const json::Value* v = parsed->find(key);
    if (v && v->is_string() && !v->as_string().empty() && encoding::is_valid_utf8(v->as_string()))
      return log::cut_body(v->as_string());
  }
  return std::nullopt;
}

std::string transport_failure_text(const Endpoint& ep, const net::Error& e) {
  if (e.kind == net::ErrorKind::timeout) {
    // Rounds up to whole seconds, so a limit of 1500 ms reads as 2 and 30000 ms as 30; plain
    // division would show a limit below one second as 0.
    auto seconds = (ep.request_timeout.count() + 999) / 1000;
    return "Authentication failed: The login service did not answer within " + std::to_string(seconds) + " seconds";
  }
  return "Authentication failed: The login service could not be reached";
}

}  // namespace

rt::Task<std::variant<SignInFailure, auth::SignedIn>> sign_in(const Endpoint& ep, const std::string& username,
                                                              const std::string& password) {
  const std::string unreadable = "Authentication failed: The login service sent a reply that could not be read";
  // The JSON writer escapes quotes and backslashes in the password and name, which joining strings
  // by hand would not.
  std::string body = json::write_compact(json::Value::object({{"password", password}, {"username", username}}));
  if (!ep.client)
    co_return SignInFailure{"Failed to send login request: no HTTP client",
                            "Authentication failed: The login service could not be reached"};
  net::Request req = post_json(ep, ep.base_url + "/api/auth/login", std::move(body));
  auto pending = ep.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  if (!r.ok())
    co_return SignInFailure{"Failed to send login request: " + r.error().message,
                            transport_failure_text(ep, r.error())};
  const net::Response& resp = r.value();
  if (!success(resp.status)) {
    // detail carries the status and the cut body for printing. For a 401 whose body has no usable
    // error or message, the player reads Authentication failed: 401 Unauthorized.
    std::string detail = "API login failed: " + auth::status_text(resp.status) + " - " +
                         log::cut_body(body_text(resp).value_or(""));
    // A refusal (4xx) is told in the backend's words; a fault of the service
    // itself (5xx and the like) says so, with its status.
    if (resp.status >= 400 && resp.status < 500)
      co_return SignInFailure{detail,
                              "Authentication failed: " + refusal_text(resp).value_or(auth::status_text(resp.status))};
    // Reached by every failing status outside 400..499, so a redirect that arrives here is also
    // reported as an unavailable service, with its code.
    co_return SignInFailure{detail, "Authentication failed: The login service is unavailable (" +
                                        auth::status_text(resp.status) + ")"};
  }
  auto signed_in = auth::read_login_reply(resp.body);
  // The reader's reason goes to detail only; the player gets the general text.
  if (!signed_in) co_return SignInFailure{signed_in.error(), unreadable};
  co_return std::move(signed_in).value();
}

rt::Task<shell::Result<std::variant<RefreshRefused, auth::SignedIn>>> refresh(const Endpoint& ep,
                                                                              const std::string& token) {
  std::string body = json::write_compact(json::Value::object({{"token", token}}));
  if (!ep.client) co_return Err("Failed to call refresh endpoint: no HTTP client");
  net::Request req = post_json(ep, ep.base_url + "/api/auth/refresh", std::move(body));
  auto pending = ep.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  if (!r.ok()) co_return Err("Failed to call refresh endpoint: " + r.error().message);
  const net::Response& resp = r.value();
  // A body that is not JSON rejects the call. An incomplete reply matches neither branch and falls
  // through to the refusal below, where its 2xx status selects the Server error text.
  if (success(resp.status)) {
    auto reply = auth::read_refresh_reply(resp.body, json::DateTime::now());
    if (auto* e = std::get_if<auth::RefreshParseError>(&reply))
      co_return Err("Failed to parse refresh response: " + e->text);
    if (auto* s = std::get_if<auth::SignedIn>(&reply)) co_return std::variant<RefreshRefused, auth::SignedIn>(*s);
  }
  // 401 and 403 refuse the token; anything else is the service's own trouble.
  std::string message = resp.status == 401 || resp.status == 403 ? "Token refresh failed: Invalid or expired token"
                                                                 : "Token refresh failed: Server error";
  co_return std::variant<RefreshRefused, auth::SignedIn>(RefreshRefused{std::move(message)});
}

rt::Task<shell::Result<auth::SignedIn>> register_account(const Endpoint& ep, const std::string& base,
                                                         const std::string& username, const std::string& email,
                                                         const std::string& password) {
  std::string body =
      json::write_compact(json::Value::object({{"email", email}, {"password", password}, {"username", username}}));
  if (!ep.client) co_return Err("Failed to connect to admin-backend: no HTTP client");
  net::Request req = post_json(ep, base + "/api/auth/register", std::move(body));
  auto pending = ep.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  if (!r.ok()) co_return Err("Failed to connect to admin-backend: " + r.error().message);
  const net::Response& resp = r.value();
  if (!success(resp.status)) co_return Err(auth::register_status_failure(resp.status, body_text(resp)));
  // The reader's failure texts are passed on unchanged. email is read after the wait, so the
  // caller's string must still exist by then.
  co_return auth::read_register_reply(resp.body, email);
}

}  // namespace vyr::backend
