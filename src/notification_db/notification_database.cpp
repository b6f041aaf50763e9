/*
 * Turns each call on the history handle into a job for the single database thread and hands its
 * result back to the awaiting task. A method moves its arguments into a closure, submit queues it,
 * and the closure prepares a statement, binds its values in placeholder order, and runs or steps
 * it. Opening comes first: the folder is checked on the blocking pool, then a worker is created
 * and the opening is posted as its first job, so a handle is returned only once the schema is in
 * place. Export limit and clock live in the worker, shared by the handles that hold it.
 */
#include "notification_db/notification_database.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>

#include "log/log.hpp"
#include "notification_db/database_worker.hpp"
#include "notification_db/history_queries.hpp"
#include "notification_db/sqlite_connection.hpp"
#include "notification_db/statements.hpp"
#include "platform/file_io/file_status.hpp"
#include "notification_db/stored_time.hpp"
#include "utils/diag_log/diag_log.hpp"

namespace vyr::notification_db {

namespace {

using namespace detail;
using namespace sql;

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

const std::vector<std::string>& schema_statements() {
  // Built once and run in this order at every opening, so a table has to precede its indexes. IF
  // NOT EXISTS makes a repeat harmless on a file already set up, but it also leaves an existing
  // table as it is: a column added here would not appear in older files.
  static const std::vector<std::string> kSchema = {
      "CREATE TABLE IF NOT EXISTS notifications (\n"
      "    id TEXT PRIMARY KEY,\n"
      "    notification_type TEXT NOT NULL,\n"
      "    title TEXT NOT NULL,\n"
      "    message TEXT NOT NULL,\n"
      "    timestamp DATETIME NOT NULL,\n"
      "    dismissed_at DATETIME,\n"
      "    clicked_at DATETIME,\n"
      "    action_taken TEXT,\n"
      "    priority TEXT NOT NULL DEFAULT 'normal',\n"
      "    duration INTEGER,\n"
      "    sound_played TEXT,\n"
      "    metadata TEXT,\n"
      "    created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
      ")",
      "CREATE INDEX IF NOT EXISTS idx_notifications_timestamp ON notifications(timestamp)",
      "CREATE INDEX IF NOT EXISTS idx_notifications_type ON notifications(notification_type)",
      "CREATE INDEX IF NOT EXISTS idx_notifications_dismissed ON notifications(dismissed_at)",
      "CREATE TABLE IF NOT EXISTS notification_settings (\n"
      "    key TEXT PRIMARY KEY,\n"
      "    value TEXT NOT NULL,\n"
      "    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
      ")",
  };
  return kSchema;
}

// ---------------------------------------------------------------- handle

json::DateTime NotificationDatabase::now() const { return worker_ ? worker_->now() : json::DateTime::now(); }
// Without a worker the clock is dropped, and now() keeps giving the system time.
void NotificationDatabase::set_clock(Clock clock) {
  if (worker_) worker_->set_clock(std::move(clock));
}
const fs::path& NotificationDatabase::path() const {
  // Static because the method returns a reference, which must outlive the call even when there is
  // no worker to own a path.
  static const fs::path kNone;
  return worker_ ? worker_->path() : kNone;
}

rt::Task<Status> NotificationDatabase::insert_notification(NotificationRecord record) {
  // The closure owns the record because it runs later, on another thread. It may also run twice,
  // when the first attempt finds the file damaged and a new one is started, so it must leave its
  // captures intact: bind from them, never move out of them. The same holds for the other jobs
  // below. The record's dismissed_at, clicked_at and action_taken are not bound here.
  return submit<Status>(worker_, [r = std::move(record)](Connection& c) -> Status {
    auto q = c.query(kInsert);
    if (!q) return Err(q.error());
    (*q)->bind(r.id)
        .bind(r.notification_type)
        .bind(r.title)
        .bind(r.message)
        .bind(to_stored(r.timestamp))
        .bind(r.priority)
        .bind(r.duration)
        .bind(r.sound_played)
        .bind(r.metadata);
    if (auto st = (*q)->run(); !st) return st;
    if (diag::enabled(diag::Level::Debug)) diag::debug("Inserted notification record: " + r.id);
    return {};
  });
}

rt::Task<Status> NotificationDatabase::mark_dismissed(std::string id, json::DateTime at) {
  return submit<Status>(worker_, [id = std::move(id), at](Connection& c) -> Status {
    auto q = c.query(kMarkDismissed);
    if (!q) return Err(q.error());
    (*q)->bind(to_stored(at)).bind(id);
    return (*q)->run();
  });
}

rt::Task<Status> NotificationDatabase::mark_clicked(std::string id, json::DateTime at,
                                                    std::optional<std::string> action) {
  return submit<Status>(worker_, [id = std::move(id), at, action = std::move(action)](Connection& c) -> Status {
    auto q = c.query(kMarkClicked);
    if (!q) return Err(q.error());
    (*q)->bind(to_stored(at)).bind(action).bind(id);
    return (*q)->run();
  });
}

rt::Task<Result<HistoryPage>> NotificationDatabase::query_recent(std::int64_t limit, std::optional<std::string> type) {
  return submit<Result<HistoryPage>>(worker_, [limit, type = std::move(type)](Connection& c) {
    // Only the type is bound here, since fetch_page binds the limit after this callback returns.
    // The statement chosen and the callback must agree on whether a type is present, or the limit
    // would land in the wrong placeholder.
    return fetch_page(c, type ? kRecentOfType : kRecent, limit, [&](Query& q) {
      if (type) q.bind(*type);
    });
  });
}

rt::Task<Result<HistoryPage>> NotificationDatabase::search(std::string text, std::int64_t limit,
                                                           std::optional<std::string> type) {
  return submit<Result<HistoryPage>>(worker_, [text = std::move(text), limit, type = std::move(type)](Connection& c) {
    return fetch_page(c, type ? kSearchOfType : kSearch, limit, [&](Query& q) {
      // The same text fills two placeholders, ahead of the optional type and the limit.
      q.bind(text).bind(text);
      if (type) q.bind(*type);
    });
  });
}

rt::Task<Result<HistoryPage>> NotificationDatabase::query_notifications_by_date(json::DateTime start,
                                                                                json::DateTime end, std::int64_t limit,
                                                                                std::optional<std::string> type) {
  return submit<Result<HistoryPage>>(worker_, [from = to_stored(start), to = to_stored(end), limit,
                                               type = std::move(type)](Connection& c) {
    return fetch_page(c, type ? kByDateOfType : kByDate, limit, [&](Query& q) {
      q.bind(from).bind(to);
      if (type) q.bind(*type);
    });
  });
}

std::size_t NotificationDatabase::export_limit() const { return worker_ ? worker_->export_limit() : kMaxExportBytes; }
void NotificationDatabase::set_export_limit(std::size_t max_bytes) {
  if (worker_) worker_->set_export_limit(max_bytes);
}

rt::Task<Result<std::optional<std::string>>> NotificationDatabase::export_by_date(json::DateTime start,
                                                                                  json::DateTime end) {
  // Read when the export is requested, not when the job runs, so a later set_export_limit does not
  // affect an export already queued.
  const std::size_t max_bytes = export_limit();
  return submit<Result<std::optional<std::string>>>(worker_, [start, end, max_bytes](Connection& c) {
    return run_export(c, start, end, max_bytes);
  });
}

rt::Task<Result<NotificationStats>> NotificationDatabase::stats(json::DateTime now) {
  // The day and week are counted from the caller's time, not from the worker's clock.
  return submit<Result<NotificationStats>>(worker_, [now](Connection& c) { return run_stats(c, now); });
}

rt::Task<Result<std::int64_t>> NotificationDatabase::cleanup(std::int64_t keep_count) {
  return submit<Result<std::int64_t>>(worker_, [keep_count](Connection& c) -> Result<std::int64_t> {
    auto q = c.query(kCleanup);
    if (!q) return Err(q.error());
    (*q)->bind(keep_count);
    if (auto st = (*q)->run(); !st) return Err(st.error());
    // Read straight after the delete, before another statement on this connection can change the
    // count. No other job can come between, as they all run on this one thread.
    std::int64_t n = c.changes();
    diag::info("Cleaned up " + std::to_string(n) + " old notification records");
    return n;
  });
}

rt::Task<Status> NotificationDatabase::save_setting(std::string key, std::string value) {
  return submit<Status>(worker_, [key = std::move(key), value = std::move(value)](Connection& c) -> Status {
    auto q = c.query(kSaveSetting);
    if (!q) return Err(q.error());
    (*q)->bind(key).bind(value);
    return (*q)->run();
  });
}

rt::Task<Result<std::optional<std::string>>> NotificationDatabase::get_setting(std::string key) {
  return submit<Result<std::optional<std::string>>>(
      worker_, [key = std::move(key)](Connection& c) -> Result<std::optional<std::string>> {
        auto q = c.query(kGetSetting);
        if (!q) return Err(q.error());
        (*q)->bind(key);
        // Stays empty when the key has no row, which is a success and not an error; a row holding
        // null is an error.
        std::optional<std::string> value;
        if ((*q)->step()) {
          if ((*q)->is_null(0)) return Err("error occurred while decoding column 0: unexpected null");
          value.emplace((*q)->text(0));
        }
        // A false step() means either no more rows or a failure, so this check keeps a failed read
        // from passing as a missing setting.
        if ((*q)->failed()) return Err((*q)->error());
        return value;
      });
}

// ---------------------------------------------------------------- opening

namespace {

// The folder checks of the opening, run on the blocking pool.
Status prepare_folder(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare file name such as "history.db" has no parent part, so there is no folder to create or
  // probe.
  if (parent.empty()) return {};
  std::error_code ec;
  // An exists() that itself fails also gives false, so creation is then tried and its error is the
  // one reported.
  if (!fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return Err("Failed to create database directory " + parent.string() + ": " + ec.message());
  }
  const fs::path probe = parent / ".db_test";
  // Actually writing a file shows whether the folder takes one, which permission bits alone may
  // not. A non-zero result is the system error number that os_error puts into words.
  if (int err = platform::write_probe(probe))
    return Err("Database directory is not writable " + parent.string() + ": " + os_error(err));
  fs::remove(probe, ec);  // a probe that stays behind does no harm
  return {};
}

// Also the worker's opener: after a damaged file is moved aside it runs again on the same
// connection, so it has to work both for an existing file and for one that is not there yet.
Status open_and_create_schema(Connection& c, const fs::path& path) {
  auto connect_error = [&](const std::string& e) {
    return Err("Failed to connect to database " + path.string() + ": " + e);
  };
  if (auto st = c.open(path.string()); !st) return connect_error(st.error());
  // The busy timeout first: another connection opening the same file at
  // that moment holds its lock while it sets WAL mode.
  // A damaged file stays open: the database thread moves it aside with its
  // companions before it closes it.
  auto give_up = [&] {
    if (!c.damaged()) c.close();
  };
  // Run at every opening because all but the WAL mode last only as long as the connection. The
  // busy timeout is in milliseconds: a locked file is waited on for up to 5 seconds.
  for (const char* pragma : {"PRAGMA busy_timeout = 5000", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                             "PRAGMA foreign_keys = ON"}) {
    if (auto st = c.exec(pragma); !st) {
      give_up();
      return connect_error(st.error());
    }
  }
  for (const auto& sql : schema_statements()) {
    if (auto st = c.exec(sql); !st) {
      give_up();
      return st;
    }
  }
  diag::info("Notification database schema initialized");
  return {};
}

}  // namespace

rt::Task<Result<NotificationDatabase>> open_notification_database(fs::path path, ReplacedHandler on_replaced) {
  // Done before the worker exists, so an unusable folder fails without starting a database thread.
  auto folder_job = rt::spawn_blocking([p = path] { return prepare_folder(p); });
  Status folder = co_await std::move(folder_job);
  if (!folder) co_return Err(folder.error());

  // The opener keeps its own copy of the path, since the worker holds on to it and may call it
  // long after this coroutine has ended.
  auto worker = std::make_shared<Worker>(
      path, [path](Connection& c) { return open_and_create_schema(c, path); }, std::move(on_replaced));
  // Bound first: g++ 12 mishandles an owning temporary inside co_await.
  Worker* w = worker.get();
  // Goes through Worker::open rather than calling the opener directly, so the worker records
  // whether the file was opened. If this job finds the file damaged, that flag is still false: the
  // file is moved aside and this same job, run again, opens the new one. The plain pointer is
  // enough because the worker itself runs the job and joins its thread before its members go.
  auto open_job = submit<Status>(worker, [w](Connection& c) { return w->open(c); });
  Status opened = co_await std::move(open_job);
  // No handle is made on failure; once the last reference to the worker goes, its thread closes
  // the connection and is joined.
  if (!opened) co_return Err(opened.error());
  co_return NotificationDatabase(std::move(worker));
}

}  // namespace vyr::notification_db
