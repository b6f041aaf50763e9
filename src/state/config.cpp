/*
 * Builds the application's configuration record: built-in addresses that environment values may
 * replace, two windows, the content security policy and the updater settings. build_app_config
 * reads variables through the lookup it is handed, so a caller can supply values from somewhere
 * other than the process environment. An address override must pass normalize_base_url, and the
 * first one refused ends the build with its error. The addresses are settled before the rest
 * because the WebSocket address, the policy and the updater endpoint are derived from them.
 */
#include "state/config.hpp"

#include <cstdlib>

namespace vyr::app {

// The value is copied out at once, since a later change to the environment may invalidate the
// pointer from getenv. A variable set to nothing comes back as an empty string, not nullopt.
EnvLookup process_env_lookup() {
  return [](const std::string& key) -> std::optional<std::string> {
    const char* v = std::getenv(key.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = kMainLabel;
  w.page = "/index.html";
  w.title = "VyR Launcher - Brimvale";
  w.width = 1200;
  w.height = 800;
  w.min_size = std::pair{800.0, 600.0};
  w.center = true;
  // Created hidden, so it stays off the screen until something requests show().
  w.visible = false;
  w.decorations = false;
  w.transparent = false;
  w.resizable = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  return w;
}

shell::WindowConfig splash_window() {
  shell::WindowConfig w;
  w.label = kSplashLabel;
  w.page = "/splashscreen.html";
  // Without a title here, create_window falls back to the product name.
  w.title = std::nullopt;
  w.width = 450;
  w.height = 320;
  w.center = true;
  w.visible = true;
  w.decorations = false;
  w.transparent = true;
  w.resizable = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

}  // namespace

namespace {

// Plain ASCII ranges: std::isalnum depends on the locale and is undefined for negative char
// values.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value as it may be shown in one line of text: control bytes and
// non-ASCII bytes escaped.
std::string printable(const std::string& v) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would give a negative index into `hex`. A newline (0x0A)
  // comes out as `\x0a`: high half 0, low half 10.
  for (unsigned char c : v) {
    if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A host name: dot-separated labels of letters, digits and inner hyphens.
bool valid_reg_name(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = h.find('.', start);
    std::string_view label = h.substr(start, dot == std::string_view::npos ? h.npos : dot - start);
    // An empty label covers a leading, doubled or trailing dot. Dotted IPv4 addresses pass too, as
    // labels made of digits.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_alnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool valid_ipv6_literal(std::string_view h) {
  // The shortest accepted form is `[::]`, four characters. Brackets, characters and the presence
  // of a colon are checked; the number and length of the groups are not.
  if (h.size() < 4 || h.front() != '[' || h.back() != ']') return false;
  for (char c : h.substr(1, h.size() - 2))
    if (!is_hex(c) && c != ':' && c != '.') return false;
  return h.find(':') != std::string_view::npos;
}

// Path bytes that need no quoting anywhere the address is used: no `;` or
// `,` (they would split the security policy), no quotes, blanks, control
// characters, backslashes, query or fragment.
bool valid_path(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (is_alnum(c) || std::string_view("-._~/!$&()*+=:@").find(c) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < p.size() && is_hex(p[i + 1]) && is_hex(p[i + 2])) {
      // Skips the two hex digits; the loop's own step passes the `%`.
      i += 2;
      continue;
    }
    return false;
  }
  // No "." or ".." segments.
  for (std::size_t start = 1; start <= p.size();) {
    // The path is empty or begins with a slash, so segments start at index 1 and an empty path
    // skips this loop. Whole segments are compared: `/a..b` passes, `/a/../b` does not.
    std::size_t slash = p.find('/', start);
    std::string_view seg = p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

shell::Result<std::string> normalize_base_url(const std::string& name, const std::string& url) {
  auto bad = [&](const std::string& why) {
    return shell::Err(name + " is not a usable base address (" + why + "): " + printable(url));
  };
  std::string u = url;
  while (!u.empty() && u.back() == '/') u.pop_back();
  std::string scheme;
  if (auto sep = u.find("://"); sep != std::string::npos) {
    scheme = u.substr(0, sep);
    for (char& c : scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "https" && scheme != "http") return bad("it must start with https://");
  const bool https = scheme == "https";
  const std::string rest = u.substr(scheme.size() + 3);
  const std::size_t path_at = rest.find('/');
  // A user name or a query directly after the host lands in this part, where the host or port
  // checks refuse it.
  const std::string authority = rest.substr(0, path_at);
  const std::string path = path_at == std::string::npos ? std::string() : rest.substr(path_at);
  if (authority.empty()) return bad("no host");

  std::string host = authority, port;
  // Brackets are handled first, because the colons inside an IPv6 literal would otherwise be taken
  // for the port separator.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return bad("the host is not a valid name or address");
    host = authority.substr(0, close + 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("the host is not a valid name or address");
      port = after.substr(1);
      if (port.empty()) return bad("the port must be a number from 1 to 65535");
    }
    if (!valid_ipv6_literal(host)) return bad("the host is not a valid name or address");
  } else {
    if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      // Refused here because further down an empty port means that none was given.
      if (port.empty()) return bad("the port must be a number from 1 to 65535");
    }
    if (!valid_reg_name(host)) return bad("the host is not a valid name or address");
  }
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return bad("the port must be a number from 1 to 65535");
    // At most five digits reach this point, so stol cannot throw; 65536 to 99999 are left for the
    // range check.
    const long n = std::stol(port);
    if (n < 1 || n > 65535) return bad("the port must be a number from 1 to 65535");
  }
  if (!valid_path(path))
    return bad("the path may hold no `;`, `,`, quotes, blanks, control characters, `\\`, query or fragment");
  // Exact comparison, so `localhost.example` does not count as loopback, nor does `LOCALHOST`.
  if (!https && host != "127.0.0.1" && host != "localhost" && host != "[::1]")
    return bad("plain http is allowed for loopback hosts only");
  return scheme + "://" + authority + path;
}

shell::Result<shell::AppConfig> build_app_config(const EnvLookup& env) {
  shell::AppConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;

  // The defaults do not go through normalize_base_url, so they must already have its output form:
  // lower-case scheme, no trailing slash.
  c.backend_base_url = kDefaultBackendUrl;
  c.cdn_base_url = kDefaultCdnUrl;
  // An empty variable counts as unset and keeps the default, here and for the other overrides.
  if (auto v = env("VYR_BACKEND_URL"); v && !v->empty()) {
    auto n = normalize_base_url("VYR_BACKEND_URL", *v);
    if (!n) return shell::Err(n.error());
    c.backend_base_url = *n;
  }
  if (auto v = env("VYR_CDN_URL"); v && !v->empty()) {
    auto n = normalize_base_url("VYR_CDN_URL", *v);
    if (!n) return shell::Err(n.error());
    c.cdn_base_url = *n;
  }
  c.changelog_base_url = kDefaultChangelogUrl;
  if (auto v = env("VYR_CHANGELOG_URL"); v && !v->empty()) {
    auto n = normalize_base_url("VYR_CHANGELOG_URL", *v);
    if (!n) return shell::Err(n.error());
    c.changelog_base_url = *n;
  }
  if (auto v = env("VYR_CA_FILE"); v && !v->empty()) c.ca_file = *v;
  // https -> wss, http -> ws (loopback only, checked above).
  c.backend_ws_url = (starts_with(c.backend_base_url, "https://") ? "wss://" + c.backend_base_url.substr(8)
                                                                  : "ws://" + c.backend_base_url.substr(7)) +
                     "/ws";

  c.windows = {main_window(), splash_window()};

  c.csp = {
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", c.backend_ws_url, kShellIpcOrigin, "wss://127.0.0.1:8080", "https://127.0.0.1:8080"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"style-src", {"'self'", "'unsafe-inline'", kFontStylesheetHost}},
      // The font ships with the app: its own origin serves the files.
      {"font-src", {"'self'", kFontFileHost}},
  };

  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/icon.ico"};
  c.global_api_scripts = true;
  c.updater.endpoints = {c.cdn_base_url + "/latest.json"};
  c.updater.public_key = kUpdaterPublicKey;
  return c;
}

}  // namespace vyr::app
