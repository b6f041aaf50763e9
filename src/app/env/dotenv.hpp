// Loads `.env` from the working directory into the process environment.
//
// Format: one `KEY=VALUE` per line. Blank lines and lines whose first
// non-blank character is `#` are skipped; a leading `export ` before the key
// is accepted; blanks around `=` are allowed. A key is letters, digits, `_`
// and `.`. A value is
//   - unquoted: up to the end of the line or a ` #` comment, trailing blanks
//     dropped;
//   - 'single quoted': taken literally, may span lines;
//   - "double quoted": may span lines; \n \r \t \" \\ \' \$ are escapes.
// No `$VAR` substitution is done: a password holding `$` stays as written.
// A variable that already exists keeps its value. Reading stops at the
// first line that does not parse; the lines before it stay applied.
//
// Only the working directory is looked at, never its parents: a `.env`
// somewhere up the tree (a home folder, a shared drive) must not feed
// credentials into the launcher.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vyr::app {

// The environment as the loader sees it; a seam so tests never touch the
// real process environment.
struct EnvAccess {
  std::function<bool(const std::string& key)> has;
  std::function<void(const std::string& key, const std::string& value)> set;

  static EnvAccess process();  // getenv / setenv
};

struct EnvLoadReport {
  bool found = false;                          // a readable .env was there
  std::size_t applied = 0;                     // variables set
  std::size_t kept = 0;                        // keys already set, left alone
  std::optional<std::size_t> stopped_at_line;  // 1-based line that did not parse
};

// Parses `text` and applies it through `env`.
EnvLoadReport apply_env_text(std::string_view text, const EnvAccess& env);

// Reads `dir/.env` (the working directory when `dir` is empty). A missing or
// unreadable file is no error. Prints nothing.
EnvLoadReport load_env_file(const std::filesystem::path& dir = {}, const EnvAccess& env = EnvAccess::process());

}  // namespace vyr::app
