// The account calls to the backend: sign-in, token refresh and registration.
// Each sends one JSON body within the endpoint's limits; no password or
// token reaches a log line.
#pragma once

#include <string>
#include <variant>

#include "auth_service/auth_service.hpp"
#include "backend_client/endpoint.hpp"
#include "runtime/runtime.hpp"
#include "shell/result.hpp"

namespace vyr::backend {

// A backend sign-in that did not succeed: what is printed, and what the
// player reads when no local account of that name takes over.
struct SignInFailure {
  std::string detail;
  std::string shown;
};

// POST /api/auth/login. A refusal (4xx) is told in the backend's words, a
// fault of the service (5xx and the like) with its status, a transport
// failure as an unreachable service or one that did not answer in time.
rt::Task<std::variant<SignInFailure, auth::SignedIn>> sign_in(const Endpoint& ep, const std::string& username,
                                                              const std::string& password);

// A refresh the backend did not grant: the player's text.
struct RefreshRefused {
  std::string message;
};
// POST /api/auth/refresh: the new session, or the refusal; a failure (the
// call is rejected with it) when the backend cannot be reached or answers
// 2xx with a body that is not JSON.
rt::Task<shell::Result<std::variant<RefreshRefused, auth::SignedIn>>> refresh(const Endpoint& ep,
                                                                              const std::string& token);

// POST /api/auth/register under `base` (the registration's own base
// address): the new session, or the failure text.
rt::Task<shell::Result<auth::SignedIn>> register_account(const Endpoint& ep, const std::string& base,
                                                         const std::string& username, const std::string& email,
                                                         const std::string& password);

}  // namespace vyr::backend
