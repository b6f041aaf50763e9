/*
 * Decides whether a page's call to a built-in shell command may go ahead, from fixed grants
 * matched by glob against the caller's labels. QtShell::handle_invoke first rejects pages that
 * is_app_url turns down, then sends names starting with "plugin:" through check(), and answers
 * with refusal_text when nothing matches. The grants are built once, on first use, and read
 * through a const reference afterwards. A command without an entry is refused, so a new one has to
 * be added to build_app_access before pages can call it.
 */
#include "shell_qt/command_access.hpp"

namespace vyr::shell::qt {

// Walks both strings once and remembers only the latest '*', so there is no recursion. The whole
// text must match: an empty pattern matches only empty text.
bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  auto class_match = [&](std::size_t& i, char c) {
    // i at '['; on return i is past ']'. A malformed class matches '[' itself.
    std::size_t j = i + 1;
    bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
    if (negate) ++j;
    bool hit = false, first = true;
    // A ']' in first place, also after the negation sign, is an ordinary member, so "[]]" matches
    // "]".
    for (; j < p.size() && (first || p[j] != ']'); ++j, first = false) {
      // A '-' just before the closing bracket is no range: "[a-]" matches 'a' or '-'.
      if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
        if (c >= p[j] && c <= p[j + 2]) hit = true;
        j += 2;
      } else if (p[j] == c) {
        hit = true;
      }
    }
    // Hits found so far are dropped and only '[' is consumed, so "[ab" matches the literal text
    // "[ab".
    if (j >= p.size()) {  // no closing bracket
      ++i;
      return c == '[';
    }
    i = j + 1;
    return hit != negate;
  };
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      // The star starts out matching nothing; mark is where the text after its run begins.
      star = pi++;
      mark = ti;
      continue;
    }
    if (pi < p.size()) {
      std::size_t next = pi;
      bool ok;
      if (p[pi] == '[') ok = class_match(next, t[ti]);
      else {
        ok = p[pi] == '?' || p[pi] == t[ti];
        next = pi + 1;
      }
      if (ok) {
        pi = next;
        ++ti;
        continue;
      }
    }
    // On a mismatch the latest star takes one more character and the rest of the pattern is
    // retried. With "a*c" on "abcc", mark goes from 1 to 2 to 3 before the last 'c' ends both
    // strings together.
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    ti = ++mark;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool is_app_url(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

// Gives "app" for "plugin:app|name", the whole remainder when there is no '|', and an empty view
// for other names. The result points into `name` and must not outlive it.
std::string_view command_group(std::string_view name) {
  if (!is_shell_command(name)) return {};
  std::string_view rest = name.substr(7);
  return rest.substr(0, rest.find('|'));
}

std::string refusal_text(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

namespace {

// Locality must agree first, and remote_url counts only for remote records. After that one
// matching webview or window label is enough; a record with both lists empty matches nobody.
bool record_matches(const AccessRecord& r, const Caller& c) {
  if (r.local != c.local) return false;
  if (!r.local && !glob_match(r.remote_url, c.url)) return false;
  for (const auto& w : r.webviews)
    if (glob_match(w, c.webview)) return true;
  for (const auto& w : r.windows)
    if (glob_match(w, c.window)) return true;
  return false;
}

CommandAccess build_app_access() {
  const AccessRecord grant{true, {}, {"main", "splashscreen"}, {}};
  CommandAccess acl;
  auto add = [&](std::string_view group, std::initializer_list<std::string_view> cmds, int times) {
    for (auto c : cmds) {
      // Appends to the command's entry, so several calls for one group add up.
      auto& recs = acl.allowed["plugin:" + std::string(group) + "|" + std::string(c)];
      for (int i = 0; i < times; ++i) recs.push_back(grant);
    }
  };
  // The core default sets, with app, event and path granted a second time
  // (the capability names them twice; a repeat changes nothing).
  add("app", {"bundle_type", "identifier", "name", "version", "shell_version"}, 2);
  add("event", {"emit", "emit_to", "listen", "unlisten"}, 2);
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"}, 1);
  add("menu",
      {"append",
       "create_default",
       "get",
       "insert",
       "is_checked",
       "is_enabled",
       "items",
       "new",
       "popup",
       "prepend",
       "remove",
       "remove_at",
       "set_accelerator",
       "set_as_app_menu",
       "set_as_help_menu_for_nsapp",
       "set_as_window_menu",
       "set_as_windows_menu_for_nsapp",
       "set_checked",
       "set_enabled",
       "set_icon",
       "set_text",
       "text"},
      1);
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
      2);
  add("resources", {"close"}, 1);
  add("tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      1);
  add("webview", {"get_all_webviews", "internal_toggle_devtools"}, 1);
  add("webview", {"webview_position", "webview_size"}, 2);
  add("window",
      {"available_monitors",
       "current_monitor",
       "cursor_position",
       "get_all_windows",
       "inner_position",
       "inner_size",
       "internal_toggle_maximize",
       "is_always_on_top",
       "is_closable",
       "is_decorated",
       "is_enabled",
       "is_focused",
       "is_fullscreen",
       "is_maximizable",
       "is_maximized",
       "is_minimizable",
       "is_minimized",
       "is_resizable",
       "is_visible",
       "monitor_from_point",
       "outer_position",
       "outer_size",
       "primary_monitor",
       "scale_factor",
       "theme",
       "title"},
      1);
  add("window", {"close", "hide", "show", "maximize", "minimize", "unmaximize", "unminimize", "start_dragging"}, 1);
  // The page's own requests to the backend and the CDN go through the HTTP
  // facility, from the main window only (the splash page makes none); the
  // facility itself limits the addresses.
  acl.allowed["plugin:http|fetch"].push_back(AccessRecord{true, {}, {"main"}, {}});
  return acl;
}

}  // namespace

const CommandAccess& CommandAccess::app() {
  // Initialisation of a local static is thread-safe, and the reference stays valid until the
  // program exits.
  static const CommandAccess acl = build_app_access();
  return acl;
}

std::optional<std::vector<AccessRecord>> CommandAccess::check(std::string_view command, const Caller& caller) const {
  // A name in `denied` is refused for every caller, whatever its records say, and overrides any
  // grant.
  if (denied.find(command) != denied.end()) return std::nullopt;
  auto it = allowed.find(command);
  if (it == allowed.end()) return std::nullopt;
  // Collects every match instead of stopping at the first: "plugin:app|name" called from "main"
  // yields two equal records. A returned list is never empty.
  std::vector<AccessRecord> hits;
  for (const auto& r : it->second)
    if (record_matches(r, caller)) hits.push_back(r);
  if (hits.empty()) return std::nullopt;
  return hits;
}

}  // namespace vyr::shell::qt
