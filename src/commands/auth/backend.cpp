#include "commands/auth/auth.hpp"

#include "state/config.hpp"
#include "commands/token_auth/protected_files.hpp"
#include "log/log.hpp"
#include "utils/encoding/encoding.hpp"

#include <variant>

namespace vyr::commands::auth {

using shell::Reply;
using shell::Err;
using vyr::auth::AuthService;
using vyr::auth::SignedIn;

namespace {

bool success_status(long s) { return s >= 200 && s <= 299; }

net::Request post_json(const AuthService& service, std::string url, std::string body) {
  net::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = std::move(body);
  req.connect_timeout = service.connect_timeout;
  req.total_timeout = service.request_timeout;
  return req;
}

// A reply body shown in a message: itself when it is text, else nothing.
std::optional<std::string> body_text(const net::Response& r) {
  if (!encoding::is_valid_utf8(r.body)) return std::nullopt;
  return r.body;
}

// The backend's own words in a refusal: the `error` or `message` text of
// its reply envelope, cut for showing; nothing when the body carries none.
std::optional<std::string> refusal_text(const net::Response& r) {
  auto parsed = json::parse(r.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const char* key : {"error", "message"}) {
    const json::Value* v = parsed->find(key);
    if (v && v->is_string() && !v->as_string().empty() && encoding::is_valid_utf8(v->as_string()))
      return log::cut_body(v->as_string());
  }
  return std::nullopt;
}

// A backend sign-in that did not succeed: what is printed, and what the
// player reads when no local account of that name takes over.
struct SignInFailure {
  std::string detail;
  std::string shown;
};

std::string transport_failure_text(const AuthService& service, const net::Error& e) {
  if (e.kind == net::ErrorKind::timeout) {
    auto seconds = (service.request_timeout.count() + 999) / 1000;
    return "Authentication failed: The login service did not answer within " + std::to_string(seconds) + " seconds";
  }
  return "Authentication failed: The login service could not be reached";
}

rt::Task<std::variant<SignInFailure, SignedIn>> backend_sign_in(const AuthService& service, const std::string& username,
                                                                const std::string& password) {
  const std::string unreadable = "Authentication failed: The login service sent a reply that could not be read";
  std::string body = json::write_compact(json::Value::object({{"password", password}, {"username", username}}));
  if (!service.client)
    co_return SignInFailure{"Failed to send login request: no HTTP client",
                            "Authentication failed: The login service could not be reached"};
  net::Request req = post_json(service, service.base_url + "/api/auth/login", std::move(body));
  auto pending = service.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  if (!r.ok())
    co_return SignInFailure{"Failed to send login request: " + r.error().message,
                            transport_failure_text(service, r.error())};
  const net::Response& resp = r.value();
  if (!success_status(resp.status)) {
    std::string detail = "API login failed: " + vyr::auth::status_text(resp.status) + " - " +
                         log::cut_body(body_text(resp).value_or(""));
    // A refusal (4xx) is told in the backend's words; a fault of the service
    // itself (5xx and the like) says so, with its status.
    if (resp.status >= 400 && resp.status < 500)
      co_return SignInFailure{detail, "Authentication failed: " +
                                          refusal_text(resp).value_or(vyr::auth::status_text(resp.status))};
    co_return SignInFailure{detail, "Authentication failed: The login service is unavailable (" +
                                        vyr::auth::status_text(resp.status) + ")"};
  }
  auto signed_in = vyr::auth::read_login_reply(resp.body);
  if (!signed_in) co_return SignInFailure{signed_in.error(), unreadable};
  co_return std::move(signed_in).value();
}

rt::Task<Reply> login_cmd(app::AppState& state, LoginRequest request) {
  log::info("Login attempt for user: " + request.username);
  auto pending = authenticate(*state.auth_service, request.username, request.password);
  shell::Result<SignedIn> r = co_await std::move(pending);
  if (!r) {
    log::warning("Login failed: " + r.error());
    co_return AuthResponse{false, r.error(), std::nullopt, std::nullopt};
  }
  log::keep_secret(r->token);
  {
    auto ctx = co_await state.auth_context->lock();
    *ctx = app::AuthContext{r->user.username, r->token, r->user.id};
  }
  co_return AuthResponse{true, "Login successful", r->user, r->token};
}

rt::Task<Reply> refresh_cmd(app::AppState& state, std::string token) {
  log::keep_secret(token);
  log::info("Attempting token refresh...");
  const AuthService& service = *state.auth_service;
  std::string body = json::write_compact(json::Value::object({{"token", token}}));
  if (!service.client) co_return Reply::error("Failed to call refresh endpoint: no HTTP client");
  net::Request req = post_json(service, service.base_url + "/api/auth/refresh", std::move(body));
  auto pending = service.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  if (!r.ok()) co_return Reply::error("Failed to call refresh endpoint: " + r.error().message);
  const net::Response& resp = r.value();
  if (success_status(resp.status)) {
    auto reply = vyr::auth::read_refresh_reply(resp.body, json::DateTime::now());
    if (auto* e = std::get_if<vyr::auth::RefreshParseError>(&reply))
      co_return Reply::error("Failed to parse refresh response: " + e->text);
    if (auto* s = std::get_if<SignedIn>(&reply)) {
      log::keep_secret(s->token);
      {
        // Only the session that holds the refreshed token takes the new one:
        // after a sign-out, or once another user signed in, a late refresh
        // must not bring the old session back.
        auto ctx = co_await state.auth_context->lock();
        if (ctx->has_value() && (*ctx)->token == token) *ctx = app::AuthContext{s->user.username, s->token, s->user.id};
      }
      log::info("Token refresh successful for user: " + s->user.username);
      co_return AuthResponse{true, "Token refreshed successfully", s->user, s->token};
    }
  }
  // 401 and 403 refuse the token; anything else is the service's own trouble.
  std::string message = resp.status == 401 || resp.status == 403 ? "Token refresh failed: Invalid or expired token"
                                                                 : "Token refresh failed: Server error";
  log::warning("Token refresh failed: " + message);
  co_return AuthResponse{false, message, std::nullopt, std::nullopt};
}

rt::Task<Reply> register_cmd(app::AppState& state, RegisterRequest request) {
  log::info("Registration attempt for user: " + request.username);
  auto fail = [](std::string e) {
    log::warning("Registration failed: " + log::cut_body(e));
    return Reply(AuthResponse{false, std::move(e), std::nullopt, std::nullopt});
  };
  std::string body = json::write_compact(
      json::Value::object({{"email", request.email}, {"password", request.password}, {"username", request.username}}));
  auto base = register_base_url(vyr::auth::process_environment(), state.auth_service->base_url);
  if (!base) co_return fail("Failed to connect to admin-backend: " + base.error());
  const AuthService& service = *state.auth_service;
  if (!service.client) co_return fail("Failed to connect to admin-backend: no HTTP client");
  net::Request req = post_json(service, *base + "/api/auth/register", std::move(body));
  auto pending = service.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  if (!r.ok()) co_return fail("Failed to connect to admin-backend: " + r.error().message);
  const net::Response& resp = r.value();
  if (!success_status(resp.status)) co_return fail(vyr::auth::register_status_failure(resp.status, body_text(resp)));
  auto signed_up = vyr::auth::read_register_reply(resp.body, request.email);
  if (!signed_up) co_return fail(signed_up.error());
  log::keep_secret(signed_up->token);
  {
    // The new account is the signed-in one from now on, natively too.
    auto ctx = co_await state.auth_context->lock();
    *ctx = app::AuthContext{signed_up->user.username, signed_up->token, signed_up->user.id};
  }
  co_return AuthResponse{true, "Registration successful", signed_up->user, signed_up->token};
}

}  // namespace

rt::Task<shell::Result<SignedIn>> authenticate(const AuthService& service, const std::string& username,
                                               const std::string& password) {
  auto pending = backend_sign_in(service, username, password);
  auto backend = co_await std::move(pending);
  if (auto* ok = std::get_if<SignedIn>(&backend)) co_return std::move(*ok);
  const SignInFailure& failure = std::get<SignInFailure>(backend);
  log::warning("API authentication failed: " + failure.detail + ", trying local fallback");
  auto local = vyr::auth::verify_local_login(service.accounts, username, password);
  if (local) co_return SignedIn{vyr::auth::to_frontend_user(*local), vyr::auth::local_session_token()};
  // A local account of that name speaks for itself (a wrong password);
  // otherwise the player reads what the backend said or why it could not.
  if (service.accounts.count(username) > 0) co_return Err("Authentication failed: " + local.error());
  co_return Err(failure.shown);
}

shell::Result<std::string> register_base_url(const vyr::auth::EnvReader& env, const std::string& backend_base) {
  auto v = env("ADMIN_BACKEND_URL");
  if (!v) return backend_base;
  return app::normalize_base_url("ADMIN_BACKEND_URL", *v);
}

void register_backend_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("login", &login_cmd, state(), sent<LoginRequest>("request"));
  table.add("refresh_token", &refresh_cmd, state(), sent<std::string>("token"));
  table.add("register", &register_cmd, state(), sent<RegisterRequest>("request"));
}

}  // namespace vyr::commands::auth
