// Records of the accounts subsystem: the signed-in user, the sign-in and
// registration requests, the saved credentials and the stored token record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vyr {

// The signed-in user as the front end and the other subsystems see it. Read
// from the `user` argument of sync_auth_context; written as the `user` member
// of the sign-in results.
struct User {
  std::uint32_t id = 0;
  std::string username;
  std::string email;
  std::optional<std::uint8_t> expansion;
  std::optional<std::string> last_login;
  std::optional<bool> online;
  std::optional<std::string> role;
  std::optional<std::string> battle_tag;

  bool operator==(const User&) const = default;
};
VYR_JSON_RECORD(User, id, username, email, expansion, last_login, online, role, battle_tag)

inline constexpr std::size_t kUserFieldCount = 8;

// The User field (0..7, declared order) that a member key sets, by exact,
// case-sensitive comparison; none for any other key, whose value the reader
// skips.
std::optional<std::size_t> user_field_id(std::string_view key);

// Argument `request` of login.
struct LoginRequest {
  std::string username;
  std::string password;

  bool operator==(const LoginRequest&) const = default;
};
VYR_JSON_RECORD(LoginRequest, username, password)

// Argument `request` of register.
struct RegisterRequest {
  std::string username;
  std::string email;
  std::string password;

  bool operator==(const RegisterRequest&) const = default;
};
VYR_JSON_RECORD(RegisterRequest, username, email, password)

// Argument `request` of update_battletag.
struct UpdateBattleTagRequest {
  std::int32_t account_id = 0;
  std::string new_battle_tag;

  bool operator==(const UpdateBattleTagRequest&) const = default;
};
VYR_JSON_RECORD(UpdateBattleTagRequest, account_id, new_battle_tag)

// The whole content of credentials.json (compact) and the result of
// load_credentials.
struct UserCredentials {
  std::string username;
  std::string encrypted_password;

  bool operator==(const UserCredentials&) const = default;
};
VYR_JSON_RECORD(UserCredentials, username, encrypted_password)

// A stored token record. It only checks a text: a text that reads as this
// record is stored and returned exactly as received (member order, spacing
// and further members included), so it is never written.
struct TokenStorageData {
  std::string token;
  std::string user_data;
  std::string expires_at;
  std::string issued_at;
  std::optional<std::string> refresh_threshold;

  bool operator==(const TokenStorageData&) const = default;
};
VYR_JSON_RECORD(TokenStorageData, token, user_data, expires_at, issued_at, refresh_threshold)

// Succeeds when text reads as a TokenStorageData; otherwise the reader's
// error, with its position. The value read is discarded on purpose.
json::Result<void> check_token_storage_text(std::string_view text);

}  // namespace vyr
