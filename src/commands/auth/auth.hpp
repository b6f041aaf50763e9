// Sign-in, refresh, session hand-over, registration and the battle tag.
//   login {request}                   -> AuthResponse (never rejected)
//   refresh_token {token}             -> AuthResponse, or rejected when the
//                                        backend cannot be reached or answers
//                                        2xx with a body that is not JSON
//   sync_auth_context {user, token}   -> null
//   clear_auth_context {}             -> null (the session ends: sign-out)
//   register {request}                -> AuthResponse (never rejected)
//   update_battletag {request}        -> "Battle tag updated successfully"
// login, register, refresh_token, sync_auth_context and clear_auth_context
// are the only writers of AuthContext; a failure leaves it as it was. A
// refresh replaces only the session that still holds the refreshed token.
// No password or token reaches a log line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "state/app_state.hpp"
#include "auth_service/auth_service.hpp"
#include "net/http_client.hpp"
#include "shell/command_table.hpp"

namespace vyr::commands::auth {

// The result of login, refresh_token and register.
struct AuthResponse {
  bool success = false;
  std::string message;
  std::optional<User> user;
  std::optional<std::string> token;
};
VYR_JSON_RECORD(AuthResponse, success, message, user, token)

// The backend sign-in, then on any failure the local one: the user and the
// token, or the failure text. A local account of that name answers for
// itself ("Authentication failed: Invalid password"); without one the text
// is the backend's outcome: its refusal in its own words, an unreachable
// service, one that did not answer in time, or a reply that cannot be read.
rt::Task<shell::Result<vyr::auth::SignedIn>> authenticate(const vyr::auth::AuthService& service,
                                                          const std::string& username, const std::string& password);

// The base address of registration: ADMIN_BACKEND_URL (https; http only on a
// loopback host) when set, else the backend base address.
shell::Result<std::string> register_base_url(const vyr::auth::EnvReader& env, const std::string& backend_base);

// The commands that need no backend.
void register_session_commands(shell::CommandTable& table);
// The commands that talk to the backend.
void register_backend_commands(shell::CommandTable& table);

}  // namespace vyr::commands::auth
