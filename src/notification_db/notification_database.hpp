// The open notification database: a shared handle to one database thread
// that owns the SQLite connection on notifications.db and runs jobs from a
// queue, one at a time, in the order they were posted. A command posts its
// whole database work as one job and awaits it, so the commands' statements
// never interleave and no worker of the task pool waits on the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "notification_db/notification_records.hpp"
#include "runtime/runtime.hpp"
#include "shell/result.hpp"

namespace vyr::notification_db {

using shell::Err;
using shell::Result;
using shell::Status;

// One page of history: the records (newest first) and whether more rows
// matched beyond the limit.
struct HistoryPage {
  std::vector<NotificationRecord> records;
  bool has_more = false;
};

using Clock = std::function<json::DateTime()>;

// A damaged file that was moved aside for a new one: where it was, where it
// is kept, and the database error that found it.
struct Replaced {
  std::filesystem::path path;
  std::filesystem::path kept_as;
  std::string error;
};
// Called on the database thread, once for each file moved aside.
using ReplacedHandler = std::function<void(const Replaced&)>;

namespace detail {
class Worker;
}

// The largest export handed to the page: the page holds the reply as one
// string of the engine, whose length is bounded (2^29 - 24 characters in the
// engine of Qt 6.4), and parses it into a second one; half of that bound
// leaves room for both and for what the bridge wraps around it.
inline constexpr std::size_t kMaxExportBytes = std::size_t{256} << 20;

class NotificationDatabase {
 public:
  NotificationDatabase() = default;  // no database (a moved-from or empty handle)

  // --- Recording
  rt::Task<Status> insert_notification(NotificationRecord record);
  rt::Task<Status> mark_dismissed(std::string id, json::DateTime at);
  rt::Task<Status> mark_clicked(std::string id, json::DateTime at, std::optional<std::string> action);

  // --- History. `type` narrows the rows in the statement itself; limit >= 0.
  rt::Task<Result<HistoryPage>> query_recent(std::int64_t limit, std::optional<std::string> type);
  // `text` matches itself inside title or message (ASCII letters in any case).
  rt::Task<Result<HistoryPage>> search(std::string text, std::int64_t limit, std::optional<std::string> type);
  // Both ends included.
  rt::Task<Result<HistoryPage>> query_notifications_by_date(json::DateTime start, json::DateTime end,
                                                            std::int64_t limit, std::optional<std::string> type);
  // Every record of the window as the indented export text, built row by
  // row. Nullopt once that text written as a JSON string value (the reply)
  // would pass `max_bytes`: the work stops there, so a window too large to
  // hand over never costs more than that much memory.
  rt::Task<Result<std::optional<std::string>>> export_by_date(json::DateTime start, json::DateTime end);
  // The bound above: kMaxExportBytes unless a test or benchmark sets another.
  std::size_t export_limit() const;
  void set_export_limit(std::size_t max_bytes);

  // --- Statistics, clean-up, settings
  rt::Task<Result<NotificationStats>> stats(json::DateTime now);
  rt::Task<Result<std::int64_t>> cleanup(std::int64_t keep_count);
  rt::Task<Status> save_setting(std::string key, std::string value);
  rt::Task<Result<std::optional<std::string>>> get_setting(std::string key);

  // The clock the commands read "now" from (the system clock unless a test
  // sets another).
  json::DateTime now() const;
  void set_clock(Clock clock);

  const std::filesystem::path& path() const;
  explicit operator bool() const { return worker_ != nullptr; }

 private:
  friend rt::Task<Result<NotificationDatabase>> open_notification_database(std::filesystem::path, ReplacedHandler);
  explicit NotificationDatabase(std::shared_ptr<detail::Worker> w) : worker_(std::move(w)) {}
  std::shared_ptr<detail::Worker> worker_;
};

// Makes sure the folder is usable, starts the database thread, opens the
// file (WAL, synchronous NORMAL) and creates the schema. An existing file
// keeps every row: only cleanup() deletes. A file that is damaged or not a
// database, found now or by any later statement, is kept as
// a copy of its own (kept_copy_path, with -wal and -shm) and replaced by a
// new one, unless it is marked read-only; `on_replaced` hears of each. The failure text is one of the opening texts
// ("Failed to create database directory ...", "Database directory is not
// writable ...", "Failed to connect to database ...", or a schema
// statement's database error).
rt::Task<Result<NotificationDatabase>> open_notification_database(std::filesystem::path path,
                                                                  ReplacedHandler on_replaced = nullptr);

// Where a damaged file at `path` is kept: beside it, named after the time it
// was found, "notifications.db.20261217T042009Z.corrupt", with a counter
// ("...Z-2.corrupt") when that name or its -wal or -shm is there already. No
// kept copy is ever overwritten.
std::filesystem::path kept_copy_path(const std::filesystem::path& path, const json::DateTime& when);

// The schema statements, in the order they run.
const std::vector<std::string>& schema_statements();

}  // namespace vyr::notification_db
