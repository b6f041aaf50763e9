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
  if (holds_nul(program) || holds_nul(dir)) return "a path holds a NUL byte";
  if (std::any_of(spec.arguments.begin(), spec.arguments.end(), holds_nul)) return "an argument holds a NUL byte";
  return std::nullopt;
}

}  // namespace vyr::platform
