// The administration tools' calls to the service: the administrator check
// and the health check of the backend, and the changelog of the CDN.
#pragma once

#include <cstdint>
#include <string>

#include "backend_client/endpoint.hpp"
#include "runtime/runtime.hpp"
#include "shell/result.hpp"

namespace vyr::backend {

// GET /api/admin/users/profile with the token: true only when the backend
// answers 2xx with `data.is_admin` true; every failure is logged and false.
rt::Task<bool> is_admin(const Endpoint& ep, const std::string& token);

// GET /health: any HTTP answer means the backend is reachable; the failure
// is "Backend connection failed: " and the cause.
rt::Task<shell::Status> check_health(const Endpoint& ep);

// GET changelog.json under the endpoint's base (the CDN), never from a
// cache: the body as it came, or the failure text.
// The largest changelog.json read, counted after decoding.
inline constexpr std::uint64_t kChangelogMaxBytes = 16u << 20;

rt::Task<shell::Result<std::string>> fetch_changelog(const Endpoint& ep);

}  // namespace vyr::backend
