/*
 * Signs players in, refreshes their tokens and registers accounts, and keeps the native session in
 * state.auth_context in step with the result. A login runs through authenticate, which asks the
 * backend and then the local accounts; refresh and registration call the backend directly. Each
 * handler passes a new token to log::keep_secret before it takes the context lock to store the
 * session. Most refusals come back as an AuthResponse whose first field is false, so the page
 * reads the reason from an ordinary reply.
 */
#include "commands/auth/auth.hpp"

#include "backend_client/account_calls.hpp"
#include "log/log.hpp"
#include "state/config.hpp"

#include <variant>

namespace vyr::commands::auth {

using shell::Reply;
using shell::Err;
using vyr::auth::AuthService;
using vyr::auth::SignedIn;

namespace {

rt::Task<Reply> login_cmd(app::AppState& state, LoginRequest request) {
  log::info("Login attempt for user: " + request.username);
  // authenticate takes its arguments by reference, so request must live until the await ends; it
  // does, as a parameter held in this coroutine's frame.
  auto pending = authenticate(*state.auth_service, request.username, request.password);
  shell::Result<SignedIn> r = co_await std::move(pending);
  if (!r) {
    log::warning("Login failed: " + r.error());
    // A failed login returns before the context is touched, so a session that was already there
    // stays.
    co_return AuthResponse{false, r.error(), std::nullopt, std::nullopt};
  }
  log::keep_secret(r->token);
  {
    // The inner block ends the guard's life, so the lock is released before the reply is built.
    auto ctx = co_await state.auth_context->lock();
    *ctx = app::AuthContext{r->user.username, r->token, r->user.id};
  }
  co_return AuthResponse{true, "Login successful", r->user, r->token};
}

rt::Task<Reply> refresh_cmd(app::AppState& state, std::string token) {
  log::keep_secret(token);
  log::info("Attempting token refresh...");
  const backend::Endpoint ep = backend::Endpoint::of(*state.auth_service);
  auto pending = backend::refresh(ep, token);
  auto r = co_await std::move(pending);
  // A failed result rejects the command itself, whereas a RefreshRefused answer further down
  // becomes an AuthResponse with false.
  if (!r) co_return Reply(r.failure());
  if (auto* s = std::get_if<SignedIn>(&*r)) {
    log::keep_secret(s->token);
    {
      // Only the session that holds the refreshed token takes the new one:
      // after a sign-out, or once another user signed in, a late refresh
      // must not bring the old session back.
      auto ctx = co_await state.auth_context->lock();
      // With token A sent and B received, B is stored only if the context still holds A; if it is
      // empty or holds C it stays as it is. The reply carries B in either case.
      if (ctx->has_value() && (*ctx)->token == token) *ctx = app::AuthContext{s->user.username, s->token, s->user.id};
    }
    log::info("Token refresh successful for user: " + s->user.username);
    co_return AuthResponse{true, "Token refreshed successfully", s->user, s->token};
  }
  const std::string& message = std::get<backend::RefreshRefused>(*r).message;
  log::warning("Token refresh failed: " + message);
  co_return AuthResponse{false, message, std::nullopt, std::nullopt};
}

rt::Task<Reply> register_cmd(app::AppState& state, RegisterRequest request) {
  log::info("Registration attempt for user: " + request.username);
  // The log gets the text through cut_body while the reply carries it whole; logging comes first
  // because the move then empties e.
  auto fail = [](std::string e) {
    log::warning("Registration failed: " + log::cut_body(e));
    return Reply(AuthResponse{false, std::move(e), std::nullopt, std::nullopt});
  };
  auto base = register_base_url(vyr::auth::process_environment(), state.auth_service->base_url);
  if (!base) co_return fail("Failed to connect to admin-backend: " + base.error());
  const backend::Endpoint ep = backend::Endpoint::of(*state.auth_service);
  auto pending = backend::register_account(ep, *base, request.username, request.email, request.password);
  shell::Result<SignedIn> signed_up = co_await std::move(pending);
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

// Any SignInFailure from the backend leads to a check against service.accounts. The parameters are
// references, so the caller keeps them alive until the task has finished.
rt::Task<shell::Result<SignedIn>> authenticate(const AuthService& service, const std::string& username,
                                               const std::string& password) {
  const backend::Endpoint ep = backend::Endpoint::of(service);
  auto pending = backend::sign_in(ep, username, password);
  auto answer = co_await std::move(pending);
  if (auto* ok = std::get_if<SignedIn>(&answer)) co_return std::move(*ok);
  const backend::SignInFailure& failure = std::get<backend::SignInFailure>(answer);
  log::warning("API authentication failed: " + failure.detail + ", trying local fallback");
  auto local = vyr::auth::verify_local_login(service.accounts, username, password);
  // A local match has no backend token, so local_session_token supplies the one for this session.
  if (local) co_return SignedIn{vyr::auth::to_frontend_user(*local), vyr::auth::local_session_token()};
  // A local account of that name speaks for itself (a wrong password);
  // otherwise the player reads what the backend said or why it could not.
  if (service.accounts.count(username) > 0) co_return Err("Authentication failed: " + local.error());
  co_return Err(failure.shown);
}

// Without ADMIN_BACKEND_URL the service's own base is returned unchanged; a value that is set goes
// through normalize_base_url, whose error stops the registration before any request.
shell::Result<std::string> register_base_url(const vyr::auth::EnvReader& env, const std::string& backend_base) {
  auto v = env("ADMIN_BACKEND_URL");
  if (!v) return backend_base;
  return app::normalize_base_url("ADMIN_BACKEND_URL", *v);
}

// The bindings after each handler follow the order of its parameters: the state first, then the
// value the page sends under the given name.
void register_backend_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("login", returns<AuthResponse>(), &login_cmd, state(), sent<LoginRequest>("request"));
  table.add("refresh_token", returns<AuthResponse>(), &refresh_cmd, state(), sent<std::string>("token"));
  table.add("register", returns<AuthResponse>(), &register_cmd, state(), sent<RegisterRequest>("request"));
}

}  // namespace vyr::commands::auth
