/*
 * Turns the backend's sign-in, refresh and registration replies into a SignedIn, and status codes
 * into readable text. Each reader parses the body, looks for its data member, checks the members
 * it cannot do without and then fills the user, stopping at the first check that fails. The
 * registration reader goes through an AccountProfile and to_frontend_user, while the other two
 * fill the User directly. Nothing here keeps state between calls.
 */
#include "auth_service/auth_service.hpp"

#include <limits>

namespace vyr::auth {

// Only a final Z is rewritten: a text ending in 12:30:00Z comes back ending in 12:30:00+00:00. The
// empty test has to come first because back() on an empty string is undefined.
std::string rfc3339_utc(const json::DateTime& t) {
  std::string s = json::format_rfc3339(t);
  if (!s.empty() && s.back() == 'Z') {
    s.pop_back();
    s.append("+00:00");
  }
  return s;
}

User to_frontend_user(const AccountProfile& p) {
  User u;
  u.id = p.id;
  u.username = p.username;
  u.email = p.email;
  u.expansion = p.expansion;
  if (p.last_login) u.last_login = rfc3339_utc(*p.last_login);
  u.online = p.online;
  u.role = "user";
  u.battle_tag = p.battle_tag;
  return u;
}

std::string status_text(long code) {
  const char* phrase = nullptr;
  switch (code) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  // Pads to three characters, so 7 becomes 007; codes of three digits or more pass unchanged.
  std::string code_text = std::to_string(code);
  while (code_text.size() < 3) code_text.insert(code_text.begin(), '0');
  return code_text + " " + (phrase ? phrase : "<unknown status code>");
}

namespace {

// A non-negative JSON integer, cut to its low 32 bits.
std::optional<std::uint32_t> low_u32(const json::Value& v) {
  // A value that is not an unsigned integer gives nothing, and each caller picks its own answer:
  // sign-in falls back to 0, registration fails. A larger number wraps instead of failing:
  // 4294967297 gives 1.
  if (!v.is_uint()) return std::nullopt;
  return static_cast<std::uint32_t>(v.as_uint() & 0xffffffffu);
}

// Takes the pointer that find returns, so a missing member and one that is not a string both end
// up as an empty text.
std::string text_or_empty(const json::Value* v) {
  if (v && v->is_string()) return v->as_string();
  return {};
}

}  // namespace

shell::Result<SignedIn> read_login_reply(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return shell::Err("Failed to parse login response: " + parsed.error().display());
  const json::Value* data = parsed->find("data");
  if (!data) return shell::Err("Invalid API response format");
  const json::Value* account_id = data->find("account_id");
  const json::Value* username = data->find("username");
  const json::Value* token = data->find("token");
  const json::Value* battle_tag = data->find("battle_tag");
  // All four members have to be present, but only a wrongly typed token fails the call. A
  // battle_tag that is present and null therefore passes and leaves the user without one.
  if (!account_id || !username || !token || !battle_tag) return shell::Err("Invalid API response format");
  if (!token->is_string()) return shell::Err("Token is not a string");
  SignedIn s;
  s.user.id = low_u32(*account_id).value_or(0);
  s.user.username = text_or_empty(username);
  s.user.email = "";
  s.user.role = "user";
  if (battle_tag->is_string()) s.user.battle_tag = battle_tag->as_string();
  s.token = token->as_string();
  return s;
}

std::uint32_t parse_u32_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  // The limit is tested after each digit, so v is at most 4294967295 before the next step and the
  // 64-bit product cannot overflow, however long the text. For 4294967296, v goes from 429496729
  // to 4294967296 at the last digit and the result is 0.
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

RefreshReply read_refresh_reply(std::string_view body, const json::DateTime& now) {
  auto parsed = json::parse(body);
  // A body that is not JSON is kept apart from one that merely lacks members: refresh turns the
  // first into an error and the second into a refusal.
  if (!parsed) return RefreshParseError{parsed.error().display()};
  const json::Value* data = parsed->find("data");
  if (!data) return RefreshIncomplete{};
  const json::Value* token = data->find("token");
  const json::Value* user = data->find("user");
  if (!token || !user) return RefreshIncomplete{};
  SignedIn s;
  const json::Value* id = user->find("id");
  // The id is expected here as decimal text, unlike the numeric account_id of the other two
  // replies: 15 in quotes gives 15, while the bare number 15 gives 0.
  s.user.id = id && id->is_string() ? parse_u32_decimal(id->as_string()) : 0;
  s.user.username = text_or_empty(user->find("username"));
  s.user.email = text_or_empty(user->find("email"));
  // These four values are set here whatever the reply says; last_login is the time passed in by
  // the caller.
  s.user.expansion = 2;
  s.user.last_login = rfc3339_utc(now);
  s.user.online = true;
  s.user.role = "user";
  s.token = text_or_empty(token);
  return s;
}

shell::Result<SignedIn> read_register_reply(std::string_view body, const std::string& email) {
  auto parsed = json::parse(body);
  if (!parsed) return shell::Err("Failed to parse response: " + parsed.error().display());
  const json::Value* data = parsed->find("data");
  if (!data) return shell::Err("Invalid response format: missing data field");
  const json::Value* account_id = data->find("account_id");
  auto id = account_id ? low_u32(*account_id) : std::nullopt;
  if (!id) return shell::Err("Invalid response: missing account_id");
  const json::Value* username = data->find("username");
  if (!username || !username->is_string()) return shell::Err("Invalid response: missing username");
  const json::Value* token = data->find("token");
  if (!token || !token->is_string()) return shell::Err("Invalid response: missing token");
  AccountProfile p;
  p.username = username->as_string();
  p.email = email;
  // The tag is the one optional member: absent, null or of another type, it is left unset and the
  // registration still succeeds.
  if (const json::Value* tag = data->find("battle_tag"); tag && tag->is_string()) p.battle_tag = tag->as_string();
  p.id = *id;
  p.last_login = std::nullopt;
  p.online = false;
  p.expansion = 2;
  return SignedIn{to_frontend_user(p), token->as_string()};
}

std::string register_status_failure(long code, const std::optional<std::string>& body) {
  // These two statuses have fixed texts and the body is dropped. Any other code carries its status
  // and body, so 503 without a body gives Account creation failed: 503 Service Unavailable -
  // Unknown error.
  if (code == 400) return "Invalid input data";
  if (code == 409) return "Username already exists";
  return "Account creation failed: " + status_text(code) + " - " + body.value_or("Unknown error");
}

}  // namespace vyr::auth
