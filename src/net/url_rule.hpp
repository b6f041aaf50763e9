// The scheme rule shared by the HTTP and WebSocket clients: the secure
// scheme anywhere, the plain one only towards this machine's loopback hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyr::net {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written, IPv6 in brackets ("[::1]")
  std::string port;    // explicit or the scheme's default
  std::string target;  // path and query, at least "/"
  bool secure = false;
};

// 127.0.0.1, localhost and [::1] (case does not matter).
bool is_loopback_host(std::string_view host);

// Parses an absolute URL and applies the rule. `secure` and `plain` name the
// scheme pair ("https"/"http" or "wss"/"ws"). On refusal returns why.
std::optional<std::string> check_url(std::string_view url, std::string_view secure, std::string_view plain,
                                     bool allow_plain_loopback, UrlParts* out = nullptr);

}  // namespace vyr::net
