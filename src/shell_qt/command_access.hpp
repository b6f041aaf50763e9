// Which of the shell's built-in commands ("plugin:GROUP|COMMAND") a page may
// invoke, by window label and page origin. Read-only after start; no Qt here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::shell::qt {

// One grant of one command.
struct AccessRecord {
  bool local = true;                  // the app's own pages; else remote_url
  std::string remote_url;             // glob over the page URL (remote only)
  std::vector<std::string> windows;   // globs over window labels
  std::vector<std::string> webviews;  // globs over webview labels
};

struct Caller {
  std::string_view window;
  std::string_view webview;
  bool local = true;     // page of the app's own asset origin
  std::string_view url;  // the page URL, for remote records
};

class CommandAccess {
 public:
  // The list this application grants: one capability for "main" and
  // "splashscreen", local pages only.
  static const CommandAccess& app();

  std::map<std::string, std::vector<AccessRecord>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessRecord>, std::less<>> denied;

  // The matching records, or nothing (refused).
  std::optional<std::vector<AccessRecord>> check(std::string_view command, const Caller& caller) const;
};

// "Command {name} not allowed by ACL"
std::string refusal_text(std::string_view command);

// Glob with '*' (any run), '?' (one character) and [...] classes; exact case.
bool glob_match(std::string_view pattern, std::string_view text);

// The origin of the app's own pages (the embedded assets' scheme and host).
inline constexpr std::string_view kAppScheme = "vyr";
inline constexpr std::string_view kAppOrigin = "vyr://localhost";
// Whether a page URL (as the engine reports it) belongs to that origin.
bool is_app_url(std::string_view url);

bool is_shell_command(std::string_view name);           // begins with "plugin:"
std::string_view command_group(std::string_view name);  // text up to '|'

}  // namespace vyr::shell::qt
