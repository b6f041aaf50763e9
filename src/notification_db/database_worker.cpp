// The database thread's recovery from a damaged file (database_worker.hpp).
#include "notification_db/database_worker.hpp"

#include <string>
#include <system_error>

#include "log/log.hpp"
#include "utils/diag_log/diag_log.hpp"

namespace vyr::notification_db {

namespace detail {

namespace {

bool read_only_file(const fs::path& p) {
  std::error_code ec;
  auto s = fs::status(p, ec);
  if (ec || !fs::exists(s)) return false;
  constexpr auto write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (s.permissions() & write_bits) == fs::perms::none;
}

}  // namespace

bool Worker::replace_if_damaged(Connection& conn) {
  if (!conn.damaged()) return false;
  // A file marked read-only is the user's to keep as it is: it is not moved.
  if (read_only_file(path_)) return false;
  const std::string error = conn.damage();
  // Moved while the engine still holds them: closing a connection may
  // delete the -wal and -shm by name, and once moved they are not found.
  const fs::path kept = kept_copy_path(path_, now());
  std::error_code ec;
  fs::rename(path_, kept, ec);
  if (ec) {
    conn.close();
    if (!told_unmovable_)
      log::error("Notification history file " + path_.string() + " is damaged (" + error +
                 ") and could not be kept as " + kept.string() + ": " + ec.message());
    told_unmovable_ = true;
    // Back on the file as it is, so the calls keep their own errors.
    if (opened_) (void)opener_(conn);
    return false;
  }
  // The companions go with it, under the same name: a name of its own, so
  // nothing of an earlier kept copy is there to be overwritten.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path from = path_.string() + suffix;
    if (fs::exists(from, ec)) fs::rename(from, kept.string() + suffix, ec);
  }
  conn.close();
  const std::string message = "Notification history file " + path_.string() + " was damaged (" + error +
                              "); it is kept as " + kept.string() + " and a new one was started";
  log::error(message);
  diag::warning(message);
  if (on_replaced_) on_replaced_(Replaced{path_, kept, error});
  // The opening job runs again by itself; any other job needs the new file
  // opened first.
  if (opened_) {
    if (auto st = opener_(conn); !st) {
      log::error("Failed to start a new notification history file " + path_.string() + ": " + st.error());
      opened_ = false;
      return false;
    }
  }
  return true;
}

}  // namespace detail

fs::path kept_copy_path(const fs::path& path, const json::DateTime& when) {
  // 2026-12-17T04:20:09.5Z -> 20261217T042009Z: a name every file system takes.
  std::string stamp;
  for (char c : json::format_rfc3339(when)) {
    if (c == '.' || c == 'Z') break;
    if (c != '-' && c != ':') stamp += c;
  }
  stamp += 'Z';
  auto taken = [](const fs::path& p) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
      if (fs::exists(p.string() + suffix, ec) || ec) return true;
    return false;
  };
  for (int n = 1;; ++n) {
    fs::path candidate = path;
    candidate += "." + stamp + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".corrupt";
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace vyr::notification_db
