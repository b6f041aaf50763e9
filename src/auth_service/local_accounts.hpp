// The local fallback accounts: up to two administrator accounts configured
// through the environment at start, checked when the backend sign-in fails.
//
//   LOCAL_ADMIN_PASSWORD    password of "admin" (id 1); unset: no such account
//   DEFAULT_ADMIN_USER      name of the second account ("admin" when unset)
//   DEFAULT_ADMIN_PASSWORD  its password (id 2); unset: no such account
//
// The second account is inserted last, so under the name "admin" it replaces
// the first. Only digests are kept; they are compared in constant time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/datetime.hpp"
#include "shell/result.hpp"

namespace vyr::auth {

// An account without its digest, as sign-in and registration produce it.
struct AccountProfile {
  std::string username;
  std::string email;
  std::optional<std::string> battle_tag;
  std::uint32_t id = 0;
  std::optional<json::DateTime> last_login;
  bool online = false;
  std::uint8_t expansion = 2;
};

struct LocalAccount {
  std::string password_hash;  // hash_password(username, password)
  std::string username;
  std::string email;
  std::optional<std::string> battle_tag;
  std::uint32_t id = 0;
  std::optional<json::DateTime> last_login;
  bool online = false;
  std::uint8_t expansion = 2;
};

// Keys compared byte for byte.
using LocalAccountStore = std::unordered_map<std::string, LocalAccount>;

inline constexpr const char* kLocalAdminEmail = "admin@torvanis.local";
inline constexpr const char* kDefaultAdminEmail = "operator@torvanis.local";
inline constexpr const char* kLocalAdminTag = "Fpbhl#9799";
inline constexpr const char* kDefaultAdminTag = "VyROperator#002";

// Reads one environment variable: its value, or nothing when unset or not
// valid UTF-8.
using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;
EnvReader process_environment();

// The three variables above, read from the process environment once, at
// the first call: the two passwords are then wiped and removed from it, so
// no process started later (the web engine's, the game client) inherits
// them. Every call gives the values of that one read.
const EnvReader& account_environment();

LocalAccountStore build_local_accounts(const EnvReader& env = account_environment());

// SHA-1 of "username:password", 40 lower-case hexadecimal characters.
std::string hash_password(std::string_view username, std::string_view password);

// The profile of the account, or "Account not found" / "Invalid password".
shell::Result<AccountProfile> verify_local_login(const LocalAccountStore& store, std::string_view username,
                                                 std::string_view password);

// The token a local sign-in hands out: random, made once per process, not
// shaped like a JWT (so the front end finds nothing to decode in it).
const std::string& local_session_token();

}  // namespace vyr::auth
