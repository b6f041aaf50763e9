// The shell's HTTP facility: the page's own requests (the administration
// panel's REST calls, its health check and CDN manifest read) made on the
// native side, because the page's content security policy lets the web view
// reach only its own origin and the backend's WebSocket.
//
// Page side: `plugin:http|fetch` with
//   {"url": text, "method": text?, "headers": [[name, value], ...]?, "body": text?}
// resolves with {"body", "headers", "status", "statusText"} for any status,
// and rejects with "HTTP request failed: " and the cause when the request
// cannot be made or the address is refused.
//
// Only addresses under the configured backend and CDN base addresses are
// served: same scheme, host and port, and a path inside the base's path.
// Everything else is refused before any traffic, as are paths with a . or
// .. segment or a \ (also percent-encoded). No redirect is followed: a 3xx
// reply with a Location rejects the call, so no second request leaves.
// Requests carry the HTTP client's connect and total timeouts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace vyr::app {

inline constexpr std::string_view kHttpFailed = "HTTP request failed: ";

// Whether `url` lies under one of the base addresses (each https, or http on
// loopback, without a trailing slash). Empty: allowed; else the refusal.
std::string check_allowed_url(std::string_view url, const std::vector<std::string>& bases);

// The facility handler for the shell's builder. Requests go out through the
// process's HTTP client (AppState's game manager, with the configured CA
// file), each one as its own task on `runtime`. `bases` is asked at each
// request (the configuration is built after the registrations).
shell::FacilityHandler make_http_facility(rt::Runtime& runtime, std::function<std::vector<std::string>()> bases);

}  // namespace vyr::app
