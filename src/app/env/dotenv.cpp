/*
 * Reads a .env file and adds its entries to an environment reached through two callbacks, one to
 * test for a key and one to set it. A single cursor walks the text entry by entry: key, equals
 * sign, value, then the rest of the line. Variables that already exist win over the file. Parsing
 * stops at the first malformed entry, and the entries before it stay applied.
 */
#include "app/env/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vyr::app {

EnvAccess EnvAccess::process() {
  // A variable set to an empty string still counts as present, so the file does not replace it.
  return EnvAccess{[](const std::string& key) { return std::getenv(key.c_str()) != nullptr; },
                   [](const std::string& key, const std::string& value) {
                     ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
                   }};
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// A cursor over the whole text; lines are counted so a failure can name one.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  std::size_t line = 1;

  bool eof() const { return i >= s.size(); }
  char peek() const { return s[i]; }
  // Counts newlines, so anything that may cross one has to advance through here; direct steps of
  // the index are for characters known not to be newlines.
  char next() {
    char c = s[i++];
    if (c == '\n') ++line;
    return c;
  }
  void skip_blanks() {
    while (!eof() && is_blank(peek())) ++i;
  }
  // After a value: only blanks, an optional comment, then end of line.
  bool finish_line() {
    skip_blanks();
    if (!eof() && peek() == '#') {
      while (!eof() && peek() != '\n') ++i;
    }
    // Accepts CRLF endings; a carriage return with other text after it fails the newline test
    // below.
    if (!eof() && peek() == '\r') ++i;
    if (eof()) return true;
    if (peek() != '\n') return false;
    next();
    return true;
  }
};

// Starts after the opening quote. Backslashes stay literal and the value may span lines.
std::optional<std::string> read_single_quoted(Cursor& c) {
  std::string out;
  while (!c.eof()) {
    char ch = c.next();
    if (ch == '\'') return out;
    out += ch;
  }
  return std::nullopt;  // unterminated
}

std::optional<std::string> read_double_quoted(Cursor& c) {
  std::string out;
  while (!c.eof()) {
    char ch = c.next();
    if (ch == '"') return out;
    if (ch == '\\') {
      if (c.eof()) return std::nullopt;
      char e = c.next();
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '"':
        case '\\':
        case '\'':
        case '$': out += e; break;
        // An unknown escape keeps its backslash: \d stays as two characters.
        default: out += '\\'; out += e;
      }
      continue;
    }
    out += ch;
  }
  return std::nullopt;
}

std::string read_unquoted(Cursor& c) {
  std::string out;
  while (!c.eof()) {
    char ch = c.peek();
    if (ch == '\n' || ch == '\r') break;
    // A # starts a comment only at the start of the value or after a blank: a#b is kept whole,
    // while "a #b" gives "a" once the trailing blank is trimmed below.
    if (ch == '#' && (out.empty() || is_blank(out.back()))) break;  // comment
    out += ch;
    ++c.i;
  }
  while (!out.empty() && is_blank(out.back())) out.pop_back();
  return out;
}

}  // namespace

EnvLoadReport apply_env_text(std::string_view text, const EnvAccess& env) {
  EnvLoadReport rep;
  rep.found = true;
  Cursor c{text};
  while (!c.eof()) {
    // Taken before the entry is read, so an unterminated quote is reported at the line where its
    // entry began, not at the end of the text.
    const std::size_t line = c.line;
    auto fail = [&] {
      rep.stopped_at_line = line;
      return rep;
    };
    c.skip_blanks();
    if (c.eof()) break;
    if (c.peek() == '\n' || c.peek() == '\r' || c.peek() == '#') {
      if (!c.finish_line()) return fail();
      continue;
    }
    std::size_t key_start = c.i;
    while (!c.eof() && is_key_char(c.peek())) ++c.i;
    std::string key(text.substr(key_start, c.i - key_start));
    // Treated as a prefix only when a blank follows, so "export=1" still sets a variable named
    // export.
    if (key == "export" && !c.eof() && is_blank(c.peek())) {
      c.skip_blanks();
      key_start = c.i;
      while (!c.eof() && is_key_char(c.peek())) ++c.i;
      key = std::string(text.substr(key_start, c.i - key_start));
    }
    if (key.empty()) return fail();
    c.skip_blanks();
    if (c.eof() || c.peek() != '=') return fail();
    ++c.i;
    c.skip_blanks();
    std::optional<std::string> value;
    if (!c.eof() && c.peek() == '\'') {
      ++c.i;
      value = read_single_quoted(c);
    } else if (!c.eof() && c.peek() == '"') {
      ++c.i;
      value = read_double_quoted(c);
    } else {
      value = read_unquoted(c);
    }
    // The line ending is checked before the value is applied, so an entry with stray text after
    // its closing quote sets nothing.
    if (!value || !c.finish_line()) return fail();
    // With the process environment, a key given twice keeps its first value: the second finds it
    // present and counts as kept.
    if (env.has(key)) {
      ++rep.kept;
    } else {
      env.set(key, *value);
      ++rep.applied;
    }
  }
  return rep;
}

EnvLoadReport load_env_file(const std::filesystem::path& dir, const EnvAccess& env) {
  std::filesystem::path file = (dir.empty() ? std::filesystem::path(".") : dir) / ".env";
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives a default report, not an error.
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  // The temporary string lives until the call returns, which covers the view the parser holds on
  // it.
  return apply_env_text(ss.str(), env);
}

}  // namespace vyr::app
