// What the credentials and token commands share: the log line of a path,
// one printed line, and the blocking pool's answer.
#pragma once

#include <filesystem>
#include <string>

#include "shell/result.hpp"

namespace vyr::commands::token_auth {

// The path in double quotes, each backslash and quote escaped.
std::string quoted_path(const std::filesystem::path& p);

}  // namespace vyr::commands::token_auth
