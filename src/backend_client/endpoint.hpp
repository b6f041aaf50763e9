// Where the launcher's calls to the service go, and the small pieces every
// one of them shares: the HTTP client with its limits, the 2xx test, a reply
// body as text, and the forms a value takes in a URL or a header.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth_service/auth_service.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace vyr::backend {

struct Endpoint {
  std::string base_url;  // no trailing slash
  // Null when none could be built: every call then fails at once.
  std::shared_ptr<net::HttpClient> client;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};

  // The backend of the authentication service, within its limits.
  static Endpoint of(const auth::AuthService& service) {
    return Endpoint{service.base_url, service.client, service.connect_timeout, service.request_timeout};
  }
};

// A request to `path` (with its query, already encoded) under the base
// address, within the endpoint's limits.
net::Request request_to(const Endpoint& ep, std::string method, std::string path);

bool success(long status);

// A reply body as text; one that is not UTF-8 counts as none.
std::optional<std::string> body_text(const net::Response& r);

// Every byte outside the unreserved set of RFC 3986 as %XX (upper case):
// one path segment, or one query component.
std::string percent_encode(std::string_view text);
// One path segment: as above, and a segment of only dots has them encoded
// too, so it cannot climb out of the path.
std::string percent_encode_segment(std::string_view text);

// False when the header value holds a control character other than tab.
bool header_value_ok(std::string_view value);

}  // namespace vyr::backend
