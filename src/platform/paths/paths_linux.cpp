/*
 * Finds the user's data folder from the environment, with the password database as the last
 * resort, and gives the user's id.
 */
#include "platform/paths/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vyr::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> password_database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // The entry's texts did not fit. From 4096 the buffer doubles eight times to reach 1 MiB;
    // ERANGE at that size gives nullopt, so the loop ends.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A user without an entry shows as rc 0 with `found` null.
    if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

}  // namespace

std::optional<fs::path> user_data_home() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share";
  if (auto home = password_database_home()) return *home / ".local" / "share";
  return std::nullopt;
}

unsigned long long current_user_id() { return static_cast<unsigned long long>(::getuid()); }

}  // namespace vyr::platform
