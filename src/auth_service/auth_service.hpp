// The authentication service held in the application state, and the pure
// parts of sign-in, refresh and registration: the user record the front end
// sees, the status text of a reply, and the readers of the backend's replies.
// The HTTP exchanges themselves live with the commands.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth_service/auth_records.hpp"
#include "auth_service/local_accounts.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "shell/result.hpp"

namespace vyr::auth {

struct AuthService {
  std::string base_url;  // backend base address, no trailing slash
  LocalAccountStore accounts;
  // The process's one HTTP client (shared with the game manager); null
  // when none could be built, and then every backend call fails at once.
  std::shared_ptr<net::HttpClient> client;
  // Every backend call of sign-in, refresh and registration ends within
  // these, so a peer that accepts and never answers cannot hold a sign-in.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
};

// The signed-in session; the three fields are always set together.
struct AuthContext {
  std::string username;
  std::string token;
  std::uint32_t user_id = 0;

  bool operator==(const AuthContext&) const = default;
};

// id, username, email and battle_tag copied; expansion and online present;
// last_login as RFC 3339 (offset +00:00) or null; role "user".
User to_frontend_user(const AccountProfile& p);

// RFC 3339 with the offset written "+00:00".
std::string rfc3339_utc(const json::DateTime& t);

// "401 Unauthorized"; a code without a standard phrase: "599 <unknown status code>".
std::string status_text(long code);

struct SignedIn {
  User user;
  std::string token;
};

// The sign-in reply of a 2xx status: the user and token, or the failure
// text ("Failed to parse login response: ...", "Invalid API response format",
// "Token is not a string").
shell::Result<SignedIn> read_login_reply(std::string_view body);

// A 2xx refresh reply: the parse error (the call is rejected with it), an
// incomplete reply (a failed refresh), or the new session.
struct RefreshParseError {
  std::string text;
};
struct RefreshIncomplete {};
using RefreshReply = std::variant<RefreshParseError, RefreshIncomplete, SignedIn>;
RefreshReply read_refresh_reply(std::string_view body, const json::DateTime& now);

// Decimal text to u32: optional "+", digits only, at least one, at most
// 4294967295; anything else 0.
std::uint32_t parse_u32_decimal(std::string_view text);

// A 2xx registration reply, with the e-mail address of the request.
shell::Result<SignedIn> read_register_reply(std::string_view body, const std::string& email);

// The failure text of a registration answered outside 200..299.
std::string register_status_failure(long code, const std::optional<std::string>& body);

}  // namespace vyr::auth
