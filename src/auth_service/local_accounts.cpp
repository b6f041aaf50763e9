/*
 * Builds the fallback accounts from the environment and checks a sign-in against them. The first
 * account_environment call copies the variables and then wipes the passwords; build_local_accounts
 * turns the copies into digests in a store, and verify_local_login hashes the given password the
 * same way and compares. The captured variables and the session token are function-local statics,
 * each set up once.
 */
#include "auth_service/local_accounts.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "utils/encoding/encoding.hpp"

extern char** environ;

namespace vyr::auth {

EnvReader process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    // The value is copied because wipe_variable later overwrites the memory that getenv points
    // into.
    std::string s(v);
    if (!encoding::is_valid_utf8(s)) return std::nullopt;
    return s;
  };
}

namespace {

// Overwrites the value of NAME in the environment block, then removes it.
void wipe_variable(const char* name) {
  const std::size_t len = std::strlen(name);
  // The test for = after the name keeps a longer name with the same beginning from matching. The
  // bytes are zeroed before unsetenv, which drops the entry but does not clear its text.
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') sodium_memzero(*e + len + 1, std::strlen(*e + len + 1));
  }
  ::unsetenv(name);
}

}  // namespace

const EnvReader& account_environment() {
  static const EnvReader reader = [] {
    std::map<std::string, std::optional<std::string>> values;
    EnvReader live = process_environment();
    // All three are read before the wipe; in the other order there would be no passwords left to
    // capture.
    for (const char* name : {"LOCAL_ADMIN_PASSWORD", "DEFAULT_ADMIN_USER", "DEFAULT_ADMIN_PASSWORD"})
      values[name] = live(name);
    wipe_variable("LOCAL_ADMIN_PASSWORD");
    wipe_variable("DEFAULT_ADMIN_PASSWORD");
    return EnvReader([values = std::move(values)](const std::string& name) -> std::optional<std::string> {
      auto it = values.find(name);
      return it == values.end() ? std::nullopt : it->second;
    });
  }();
  return reader;
}

std::string hash_password(std::string_view username, std::string_view password) {
  std::string joined;
  // Reserving the full length keeps the appends from reallocating, which would leave a copy of the
  // password in freed memory that the memzero below does not reach.
  joined.reserve(username.size() + 1 + password.size());
  joined.append(username).push_back(':');
  joined.append(password);
  std::string digest = encoding::sha1_hex(joined);
  sodium_memzero(joined.data(), joined.size());
  return digest;
}

LocalAccountStore build_local_accounts(const EnvReader& env) {
  LocalAccountStore store;
  if (auto pw = env("LOCAL_ADMIN_PASSWORD")) {
    LocalAccount a;
    a.password_hash = hash_password("admin", *pw);
    a.username = "admin";
    a.email = kLocalAdminEmail;
    a.battle_tag = kLocalAdminTag;
    a.id = 1;
    a.last_login = json::DateTime::now();
    store.insert_or_assign("admin", std::move(a));
  }
  std::string user = env("DEFAULT_ADMIN_USER").value_or("admin");
  if (auto pw = env("DEFAULT_ADMIN_PASSWORD")) {
    LocalAccount a;
    a.password_hash = hash_password(user, *pw);
    a.username = user;
    a.email = kDefaultAdminEmail;
    a.battle_tag = kDefaultAdminTag;
    a.id = 2;
    a.last_login = json::DateTime::now();
    store.insert_or_assign(user, std::move(a));
  }
  return store;
}

shell::Result<AccountProfile> verify_local_login(const LocalAccountStore& store, std::string_view username,
                                                 std::string_view password) {
  auto it = store.find(std::string(username));
  if (it == store.end()) return shell::Err("Account not found");
  std::string given = hash_password(username, password);
  // sodium_memcmp reads kept.size() bytes from both sides, so the sizes have to match first.
  const std::string& kept = it->second.password_hash;
  // Both are 40 hex characters; compared without an early exit.
  if (given.size() != kept.size() || sodium_memcmp(given.data(), kept.data(), kept.size()) != 0)
    return shell::Err("Invalid password");
  const LocalAccount& a = it->second;
  return AccountProfile{a.username, a.email, a.battle_tag, a.id, a.last_login, a.online, a.expansion};
}

const std::string& local_session_token() {
  static const std::string token = [] {
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    // 24 bytes give 48 hexadecimal characters, 54 with the prefix.
    unsigned char raw[24];
    randombytes_buf(raw, sizeof raw);
    return "local-" + encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  }();
  return token;
}

}  // namespace vyr::auth
