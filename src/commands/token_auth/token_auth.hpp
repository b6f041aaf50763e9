// The token record commands. One file per storage key, secure_tokens/<key>.json
// under the data folder, holding the Base64 of the protected record text;
// a file whose text starts with "{" is an older clear record and is still
// read. The record text is checked for its shape and returned exactly as
// saved.
//   save_auth_token {tokenData, storageKey}  -> null
//   load_auth_token {storageKey}             -> the record text
//   clear_auth_token {storageKey}            -> null
//   has_auth_token {storageKey}              -> true / false
//   get_token_storage_stats, migrate_old_credentials -> always rejected
#pragma once

#include <filesystem>
#include <string>

#include "platform/secrets/secret_protector.hpp"
#include "shell/command_table.hpp"
#include "shell/result.hpp"

namespace vyr::commands::token_auth {

// A storage key is a plain file-name stem: not empty, not "." or "..", no
// "/", "\\", ":" and no control character (NUL included).
shell::Status check_storage_key(const std::string& key);

// secure_tokens/<key>.json under the data folder; makes the folder (0700).
shell::Result<std::filesystem::path> token_storage_path(const std::filesystem::path& data_dir, const std::string& key);

// The commands' work on a data folder, blocking; logs as the commands do.
shell::Status save_auth_token(const std::filesystem::path& data_dir, platform::SecretProtector& protector,
                              const std::string& token_data, const std::string& storage_key);
shell::Result<std::string> load_auth_token(const std::filesystem::path& data_dir, platform::SecretProtector& protector,
                                           const std::string& storage_key);
shell::Status clear_auth_token(const std::filesystem::path& data_dir, const std::string& storage_key);
shell::Result<bool> has_auth_token(const std::filesystem::path& data_dir, const std::string& storage_key);

void register_token_auth_commands(shell::CommandTable& table);

}  // namespace vyr::commands::token_auth
