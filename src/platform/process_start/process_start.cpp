/*
 * Checks a start request before anything runs, and builds the single text that a Windows program
 * gets in place of an argument list. process_start_problem() gives the first problem it meets.
 * windows_command_line() puts the quoted program first and adds each argument after a blank,
 * through append_quoted().
 */
#include "platform/process_start/process_start.hpp"

#include <algorithm>

namespace vyr::platform {

namespace {

bool holds_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

std::optional<std::string> process_start_problem(const ProcessStart& spec) {
  const std::string program = spec.program.string();
  const std::string dir = spec.working_dir.string();
  if (program.empty()) return "the program path is empty";
  if (!spec.program.is_absolute()) return "the program path is not absolute: " + program;
  if (dir.empty()) return "the working folder path is empty";
  if (!spec.working_dir.is_absolute()) return "the working folder path is not absolute: " + dir;
  // C strings end at the first NUL, so the system would get a shortened path.
  if (holds_nul(program) || holds_nul(dir)) return "a path holds a NUL byte";
  if (std::any_of(spec.arguments.begin(), spec.arguments.end(), holds_nul)) return "an argument holds a NUL byte";
  return std::nullopt;
}

namespace {

void append_quoted(std::string& line, const std::string& arg) {
  // Backslashes alone call for no quotes, being literal unless a quote follows them: C:\dir passes
  // unchanged.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  // Each round takes a run of backslashes, which may be empty, and then the character after it or
  // the end.
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == '\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, '\\');  // the closing quote must stay a quote
      break;
    }
    if (*it == '"') {
      // Doubled, the backslashes stay literal, and the one more escapes the quote: a\"b becomes
      // "a\\\"b".
      line.append(backslashes * 2 + 1, '\\');
      line += '"';
    } else {
      line.append(backslashes, '\\');
      line += *it;
    }
  }
  line += '"';
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& arguments) {
  // A Windows path holds no quote, so the program's own name is only wrapped.
  std::string line = "\"" + program + "\"";
  for (const auto& a : arguments) {
    line += ' ';
    append_quoted(line, a);
  }
  return line;
}

}  // namespace vyr::platform
