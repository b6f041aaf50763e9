// The application configuration as the shell reads it: identity, the windows
// created at start, the content security policy and the updater settings.
// The values live in the core (src/state/config.cpp, `vyr::app::app_config()`);
// a shell backend only reads this record.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyr::shell {

// Every attribute of a window that the configuration sets. A backend
// creates the window with exactly these; anything not listed keeps the
// toolkit's default.
struct WindowConfig {
  std::string label;
  std::string page;                  // asset key of the page, e.g. "/index.html"
  std::optional<std::string> title;  // none: the shell's default title
  double width = 800;                // logical pixels
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
  std::optional<std::pair<double, double>> max_size;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;  // takes focus when shown
  bool shadow = true;
  bool drag_drop = true;  // file drag and drop into the page
  bool fullscreen = false;
  bool maximized = false;
  bool content_protected = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
};

// One directive of the content security policy, sources in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of the updater's public-key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;             // names the per-user application data folder
  std::vector<WindowConfig> windows;  // created at start, in this order
  std::vector<CspDirective> csp;      // directives in order
  std::string dev_url;                // development server address (dev builds only)
  std::string frontend_dist;          // front-end folder relative to the configuration
  std::vector<std::string> bundle_icons;
  bool global_api_scripts = true;
  UpdaterConfig updater;

  // Base addresses of the peers, fixed at start (environment overrides are
  // applied when the context is built).
  std::string backend_base_url;  // https://host:8080, no trailing slash
  std::string backend_ws_url;    // wss://host:8080/ws
  std::string cdn_base_url;      // https://cdn-host, no trailing slash
  // Where changelog.json is served; the administration panel also uses it as
  // the address prefix of a generated manifest's files.
  std::string changelog_base_url;
  // Extra CA certificates (PEM file) the native clients trust besides the
  // system store; empty: the system store alone.
  std::string ca_file;

  // The policy as one text: "name src src; name src ..." in directive order.
  std::string csp_text() const {
    std::string out;
    for (const auto& d : csp) {
      if (!out.empty()) out += "; ";
      out += d.name;
      for (const auto& s : d.sources) {
        out += ' ';
        out += s;
      }
    }
    return out;
  }

  const WindowConfig* window(const std::string& label) const {
    for (const auto& w : windows)
      if (w.label == label) return &w;
    return nullptr;
  }
};

}  // namespace vyr::shell
