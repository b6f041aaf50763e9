// Saved credentials: credentials.json in the data folder holds the user name
// and the Base64 of the protected password, compact. An older file whose
// value is the plain Base64 of the password is still read.
//   save_credentials {username, password} -> null
//   load_credentials                      -> {username, encrypted_password: the clear password}
//   clear_credentials                     -> null
// The result of load_credentials is never logged.
#pragma once

#include <filesystem>
#include <string>

#include "auth_service/auth_records.hpp"
#include "platform/secrets/secret_protector.hpp"
#include "shell/command_table.hpp"
#include "shell/result.hpp"

namespace vyr::commands::auth {

shell::Status save_credentials(const std::filesystem::path& data_dir, platform::SecretProtector& protector,
                               const std::string& username, const std::string& password);
shell::Result<UserCredentials> load_credentials(const std::filesystem::path& data_dir,
                                                platform::SecretProtector& protector);
shell::Status clear_credentials(const std::filesystem::path& data_dir);

void register_credentials_commands(shell::CommandTable& table);

}  // namespace vyr::commands::auth
