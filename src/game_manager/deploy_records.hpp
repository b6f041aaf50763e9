// Records of a build deployment to an FTP server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vyr {

// The kind a rejection of deploy_build carries beside its text when its
// cause has none of its own (an untrusted certificate keeps its kind): the
// page tells by it that the text already says what failed ("Deployment
// failed: " and the cause).
namespace deploy_rejection {
inline constexpr std::string_view deployment_failed = "deployment_failed";
inline constexpr auto kAll = std::to_array({deployment_failed});
}  // namespace deploy_rejection

// Argument `ftpCreds` of deploy_build.
struct FtpCredentials {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;

  bool operator==(const FtpCredentials&) const = default;
};
VYR_JSON_RECORD(FtpCredentials, host, port, username, password)

// Result of deploy_build; written only. An absent error is written as null.
struct DeploymentResult {
  bool success = false;
  std::uint64_t files_uploaded = 0;
  std::uint64_t files_deleted = 0;
  std::uint64_t total_bytes_uploaded = 0;
  std::optional<std::string> error;

  bool operator==(const DeploymentResult&) const = default;
};
VYR_JSON_RECORD(DeploymentResult, success, files_uploaded, files_deleted, total_bytes_uploaded, error)

// Payload of "deployment-progress"; written only.
struct DeploymentProgress {
  std::string current_file;
  std::uint64_t files_uploaded = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_uploaded = 0;
  std::uint64_t total_bytes = 0;
  std::string status;
  // Whether the FTP connection runs over TLS; false when the server offered
  // none and the password and the files travel in plain FTP.
  bool encrypted = true;

  bool operator==(const DeploymentProgress&) const = default;
};
VYR_JSON_RECORD(DeploymentProgress, current_file, files_uploaded, total_files, bytes_uploaded, total_bytes, status,
                encrypted)

}  // namespace vyr
