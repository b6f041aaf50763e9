/*
 * Builds the launcher's configuration from built-in defaults plus three optional environment
 * overrides. The environment is read through a lookup function passed in, so the builder never
 * touches the process environment itself. Both server addresses are normalized first, because the
 * WebSocket address, the content policy and the updater endpoint are then derived from them. An
 * unusable address ends the build with an error instead of a fallback to the default.
 */
#include "app/config/app_config.hpp"

#include <cstdlib>

namespace vyr::app {

EnvLookup process_env_lookup() {
  return [](const std::string& key) -> std::optional<std::string> {
    const char* v = std::getenv(key.c_str());
    if (!v) return std::nullopt;
    // Copied at once, since the text getenv points to may change with a later change to the
    // environment.
    return std::string(v);
  };
}

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// host part of "scheme://host[:port]" without the port.
std::string host_of(const std::string& authority) {
  // An IPv6 literal has colons of its own, so it is cut at the bracket: "[::1]:8080" gives
  // "[::1]". Without a closing bracket the text comes back whole and matches no loopback name.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = kMainLabel;
  w.page = "/index.html";
  w.title = "VyR Launcher - Brimvale";
  w.width = 1200;
  w.height = 800;
  w.min_size = std::pair{800.0, 600.0};
  w.center = true;
  w.visible = false;
  w.decorations = false;
  w.transparent = false;
  w.resizable = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  return w;
}

// Starts visible while the main window starts hidden, so of the two only this one shows at first.
shell::WindowConfig splash_window() {
  shell::WindowConfig w;
  w.label = kSplashLabel;
  w.page = "/splashscreen.html";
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

shell::Result<std::string> normalize_base_url(const std::string& name, const std::string& url) {
  auto bad = [&](const std::string& why) {
    return shell::Err(name + " is not a usable base address (" + why + "): " + url);
  };
  std::string u = url;
  while (!u.empty() && u.back() == '/') u.pop_back();
  std::string rest;
  bool https = starts_with(u, "https://");
  if (https)
    rest = u.substr(8);
  else if (starts_with(u, "http://"))
    rest = u.substr(7);
  else
    return bad("it must start with https://");
  if (rest.empty()) return bad("no host");
  // Looks only past the scheme, whose own slashes would match. A path, query, fragment, user name
  // or white space is refused.
  if (rest.find_first_of("/?#@ \t\r\n\\") != std::string::npos)
    return bad("only scheme, host and port are allowed");
  if (!https) {
    std::string host = host_of(rest);
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]")
      return bad("plain http is allowed for loopback hosts only");
  }
  return u;
}

shell::Result<shell::AppConfig> build_app_config(const EnvLookup& env) {
  shell::AppConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;

  c.backend_base_url = kDefaultBackendUrl;
  c.cdn_base_url = kDefaultCdnUrl;
  // An empty variable counts as unset and keeps the default.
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
  // Taken as it stands; the path is not checked here.
  if (auto v = env("VYR_CA_FILE"); v && !v->empty()) c.ca_file = *v;
  // https -> wss, http -> ws (loopback only, checked above).
  c.backend_ws_url = (starts_with(c.backend_base_url, "https://")
                          ? "wss://" + c.backend_base_url.substr(8)
                          : "ws://" + c.backend_base_url.substr(7)) +
                     "/ws";

  c.windows = {main_window(), splash_window()};

  // Must come after the WebSocket address is set, as connect-src lists it.
  c.csp = {
      {"default-src", {"'self'"}},
      {"connect-src",
       {"'self'", c.backend_ws_url, kShellIpcOrigin, "wss://127.0.0.1:8080", "https://127.0.0.1:8080"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"style-src", {"'self'", "'unsafe-inline'", kFontStylesheetHost}},
      // The font ships with the app: its own origin serves the files.
      {"font-src", {"'self'", kFontFileHost}},
  };

  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/icon.ico"};
  c.global_api_scripts = true;
  // Uses the address after any override, so VYR_CDN_URL also moves the update check.
  c.updater.endpoints = {c.cdn_base_url + "/latest.json"};
  c.updater.public_key = kUpdaterPublicKey;
  return c;
}

}  // namespace vyr::app
