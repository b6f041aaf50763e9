/*
 * Builds the quoted form of a path that the token commands put in their log lines.
 */
#include "commands/token_auth/protected_files.hpp"

namespace vyr::commands::token_auth {

std::string quoted_path(const std::filesystem::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace vyr::commands::token_auth
