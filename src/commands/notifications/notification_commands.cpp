/*
 * Answers the notification history commands from one database handle shared through
 * NotificationDbState. init_notification_db opens the file and stores the handle. The other
 * handlers copy the handle out with current(), answer an error while it is empty, and then await a
 * job made by the database. Failures come back as error replies with a prefix naming the
 * operation, not as exceptions thrown here. register_notification_commands ties the handlers to
 * their command names and arguments.
 */
#include "commands/notifications/notification_commands.hpp"

#include <filesystem>
#include <system_error>

#include "notification_db/notification_database.hpp"
#include "notification_db/stored_time.hpp"
#include "utils/diag_log/diag_log.hpp"
#include "wire/events.hpp"

namespace vyr::commands::notifications {

namespace {

namespace fs = std::filesystem;
using app::NotificationDbState;
using shell::Reply;
using notification_db::HistoryPage;
using notification_db::NotificationDatabase;
using notification_db::plus_seconds;

// The default span of a history query by date: 30 * 86400 = 2592000 seconds.
constexpr std::int64_t kHistoryWindowSeconds = 30 * 86400;
// Exports reach back a year by default: 365 * 86400 = 31536000 seconds, which still fits the int
// the product is computed in.
constexpr std::int64_t kExportWindowSeconds = 365 * 86400;

// What the player reads when the window holds more than one export can carry.
std::string export_too_large_text(const json::DateTime& start, const json::DateTime& end, std::size_t limit) {
  // The first ten characters of an RFC 3339 text are its date, so 2025-03-04T10:20:30Z becomes
  // 2025-03-04.
  auto day = [](const json::DateTime& t) { return json::format_rfc3339(t).substr(0, 10); };
  // Shifting by 20 bits gives whole units of 1048576 bytes, rounded down: 8388608 gives 8, and the
  // text says "8 MB". A limit below 1048576 gives 0, and the text then states the exact bytes.
  const std::size_t mb = limit >> 20;
  return "Too many notifications to export at once: those from " + day(start) + " to " + day(end) + " make more than " +
         (mb > 0 ? std::to_string(mb) + " MB" : std::to_string(limit) + " bytes") +
         " of text. Choose a shorter date range and export each part on its own.";
}

// Copies the handle out of the holder: the lock is held for that alone, and
// the database thread keeps the commands' work in order.
rt::Task<std::optional<NotificationDatabase>> current(NotificationDbState& st) {
  // Taken at once when free (the usual case), without a trip through the pool.
  if (auto guard = st.db->try_lock(); guard.owns_lock()) co_return *guard;
  // Somebody holds the lock, so wait for it. The copy is made before the guard goes out of scope,
  // and the caller then works on its own handle without the lock.
  auto guard = co_await st.db->lock();
  co_return *guard;
}

// True only when the file exists and no write bit is set for owner, group or others: mode 0444
// gives true, 0644 gives false. A missing file or a failed status query gives false, so the caller
// falls through to its general error.
bool read_only(const fs::path& p) {
  std::error_code ec;
  auto s = fs::status(p, ec);
  if (ec || !fs::exists(s)) return false;
  constexpr auto write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (s.permissions() & write_bits) == fs::perms::none;
}

// Opens the database once and stores its handle. Two locks take part: the opening lock is held for
// the whole run, while the db lock is taken only to look at the handle and to store it. Other
// commands can therefore take the db lock during a slow opening, and they find an empty handle
// instead of hanging. Calling it again after success does nothing and answers null.
rt::Task<Reply> init_notification_db(shell::Shell& app, NotificationDbState& st) {
  // Overlapping inits share one opening: the later one waits here and then
  // finds the database the first one stored.
  auto opening = co_await st.opening->lock();
  {
    // This guard must end with its block. The same lock is taken again below to store the result,
    // while this coroutine would still be holding it.
    auto guard = co_await st.db->lock();
    if (*guard) {
      diag::info("Notification database already initialized");
      co_return nullptr;
    }
  }
  auto dir = app.app_data_dir();
  if (!dir) co_return Reply::error("Failed to get app data directory: " + dir.error());
  std::error_code ec;
  // A failed query counts as "not there" too, and the creation is tried. create_directories sets
  // ec anew, so the error reported is that of the creation.
  if (!fs::exists(*dir, ec)) {
    fs::create_directories(*dir, ec);
    if (ec) co_return Reply::error("Failed to create app data directory: " + ec.message());
  }
  const fs::path path = *dir / "notifications.db";
  diag::info("Initializing notification database at: " + path.string());

  // A damaged file moved aside for a new one is told to the page too, which
  // says so to the player.
  auto on_replaced = [&app](const notification_db::Replaced& r) {
    // The result of the emit is dropped: a page that cannot be told does not make the opening
    // fail. The callback borrows app, which is in use until the job awaited below has ended.
    json::Value payload = json::Value::object({{"error", json::Value(r.error)},
                                               {"kept_as", json::Value(r.kept_as.string())},
                                               {"path", json::Value(r.path.string())}});
    (void)wire::emit(app, wire::kNotificationHistoryReplaced, json::write_compact(payload));
  };
  auto job = notification_db::open_notification_database(path, on_replaced);
  auto opened = co_await std::move(job);
  if (opened) {
    auto guard = co_await st.db->lock();
    *guard = std::move(opened).value();  // one stored meanwhile is replaced
    diag::info("Notification database initialized successfully at: " + path.string());
    co_return nullptr;
  }
  // The engine's own error goes to the log first, because the replies below may name a more
  // telling cause in its place. The order runs from the outside in: a missing parent directory,
  // then a read-only file, then the engine's error for the rest.
  diag::error("Failed to initialize notification database at " + path.string() + ": " + opened.error());
  const fs::path parent = path.parent_path();
  if (!parent.empty() && !fs::exists(parent, ec))
    co_return Reply::error("Parent directory does not exist: " + parent.string());
  if (read_only(path)) co_return Reply::error("Database file is read-only: " + path.string());
  co_return Reply::error("Database initialization failed: " + opened.error());
}

// Takes the record by rvalue and moves it into the insert job, so it must not be read after that
// line.
rt::Task<Reply> save_notification_to_db(NotificationDbState& st, NotificationRecord&& record) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  auto job = db->insert_notification(std::move(record));
  shell::Status saved = co_await std::move(job);
  if (!saved) co_return Reply::error("Failed to save notification: " + saved.error());
  co_return nullptr;
}

// The handle is checked before the date, so an unopened database is reported even when the date is
// bad too. The date is parsed before the job is made, so a malformed one changes nothing in the
// database.
rt::Task<Reply> mark_notification_dismissed(NotificationDbState& st, std::string id, std::string dismissed_at) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  auto at = json::parse_rfc3339(dismissed_at);
  if (!at) co_return Reply::error("Invalid date format: " + at.error().message);
  auto job = db->mark_dismissed(std::move(id), *at);
  shell::Status done = co_await std::move(job);
  if (!done) co_return Reply::error("Failed to mark notification as dismissed: " + done.error());
  co_return nullptr;
}

// Works like mark_notification_dismissed, with one more value: action is handed on as an optional,
// so the database can tell a click without an action from one that names it.
rt::Task<Reply> mark_notification_clicked(NotificationDbState& st, std::string id, std::string clicked_at,
                                          std::optional<std::string> action) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  auto at = json::parse_rfc3339(clicked_at);
  if (!at) co_return Reply::error("Invalid date format: " + at.error().message);
  auto job = db->mark_clicked(std::move(id), *at, std::move(action));
  shell::Status done = co_await std::move(job);
  if (!done) co_return Reply::error("Failed to mark notification as clicked: " + done.error());
  co_return nullptr;
}

// Picks one of three queries. A search text wins, and then the dates are neither used nor parsed;
// otherwise either date selects the range query; with neither, the newest notifications are read.
// The type filter and the limit go to whichever query runs.
rt::Task<Reply> get_notification_history(NotificationDbState& st, NotificationHistoryQuery&& query) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  const std::int64_t limit = query.limit.value_or(kDefaultHistoryLimit);
  // A negative limit would mean "no limit" to the engine: refused, so a
  // page is always bounded by what the caller asked for.
  if (limit < 0) co_return Reply::error("Invalid limit: " + std::to_string(limit) + " (the limit must be 0 or more)");

  // Left empty until a branch fills it. Each branch either stores a result or returns an error
  // first, so reading it after the branches is valid.
  std::optional<shell::Result<HistoryPage>> page;
  std::string prefix;
  if (query.search_query) {
    auto job = db->search(*query.search_query, limit, query.notification_type);
    page.emplace(co_await std::move(job));
    prefix = "Failed to search notifications: ";
  } else if (query.start_date || query.end_date) {
    // A bound that was left out keeps its default: now for the end, 30 days before now for the
    // start. Both defaults come from a single reading of the database's clock.
    const json::DateTime now = db->now();
    json::DateTime start = plus_seconds(now, -kHistoryWindowSeconds);
    json::DateTime end = now;
    if (query.start_date) {
      auto t = json::parse_rfc3339(*query.start_date);
      if (!t) co_return Reply::error("Invalid start date format: " + t.error().message);
      start = *t;
    }
    if (query.end_date) {
      auto t = json::parse_rfc3339(*query.end_date);
      if (!t) co_return Reply::error("Invalid end date format: " + t.error().message);
      end = *t;
    }
    auto job = db->query_notifications_by_date(start, end, limit, query.notification_type);
    page.emplace(co_await std::move(job));
    prefix = "Failed to get notifications by date range: ";
  } else {
    auto job = db->query_recent(limit, query.notification_type);
    page.emplace(co_await std::move(job));
    prefix = "Failed to get recent notifications: ";
  }
  // The outer optional is set here; this tests the query's own result. The prefix was chosen by
  // the branch that ran, so the message names the right operation.
  if (!*page) co_return Reply::error(prefix + page->error());

  NotificationHistoryResult result;
  result.notifications = std::move(page->value().records);
  // Counts the records in this page, not those in the database. It has to follow the move above,
  // since it reads the size from the result. has_more is what tells the caller that further
  // records exist.
  result.total_count = static_cast<std::int64_t>(result.notifications.size());
  result.has_more = page->value().has_more;
  co_return Reply(result);
}

// Builds the export for a date range, by default the year up to now. Unlike the history query it
// takes no limit on the number of records; the bound is on the size of the text.
rt::Task<Reply> export_notification_history(NotificationDbState& st, std::optional<std::string> start_date,
                                            std::optional<std::string> end_date) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  const json::DateTime now = db->now();
  json::DateTime start = plus_seconds(now, -kExportWindowSeconds);
  json::DateTime end = now;
  if (start_date) {
    auto t = json::parse_rfc3339(*start_date);
    if (!t) co_return Reply::error("Invalid start date format: " + t.error().message);
    start = *t;
  }
  if (end_date) {
    auto t = json::parse_rfc3339(*end_date);
    if (!t) co_return Reply::error("Invalid end date format: " + t.error().message);
    end = *t;
  }
  auto job = db->export_by_date(start, end);
  auto text = co_await std::move(job);
  if (!text) co_return Reply::error("Failed to get notifications for export: " + text.error());
  // The answer has two layers. A failed result is a database error, handled above; a good result
  // holding no text means the range exceeds the export limit, and the player is told which dates
  // to shorten.
  if (!*text) co_return Reply::error(export_too_large_text(start, end, db->export_limit()));
  // Handed on as it is: the Qt page gets the text itself, unescaped; any
  // other caller its JSON string value.
  co_return Reply::string_text(std::move(**text));
}

rt::Task<Reply> get_notification_stats(NotificationDbState& st) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  // The statistics are reckoned from the database's own clock, the same one the default date
  // ranges use.
  auto job = db->stats(db->now());
  auto stats = co_await std::move(job);
  if (!stats) co_return Reply::error("Failed to get notification statistics: " + stats.error());
  co_return Reply(stats.value());
}

// Without keepCount, kDefaultKeepCount (100) applies. The reply is the number of rows deleted, not
// the number kept.
rt::Task<Reply> cleanup_notification_history(NotificationDbState& st, std::optional<std::int64_t> keep_count) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  auto job = db->cleanup(keep_count.value_or(kDefaultKeepCount));
  auto deleted = co_await std::move(job);
  if (!deleted) co_return Reply::error("Failed to cleanup notifications: " + deleted.error());
  co_return Reply(deleted.value());
}

rt::Task<Reply> save_notification_setting(NotificationDbState& st, std::string key, std::string value) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  auto job = db->save_setting(std::move(key), std::move(value));
  shell::Status saved = co_await std::move(job);
  if (!saved) co_return Reply::error("Failed to save setting: " + saved.error());
  co_return nullptr;
}

rt::Task<Reply> get_notification_setting(NotificationDbState& st, std::string key) {
  auto db = co_await current(st);
  if (!db) co_return Reply::error(kNotInitialized);
  auto job = db->get_setting(std::move(key));
  auto value = co_await std::move(job);
  if (!value) co_return Reply::error("Failed to get setting: " + value.error());
  // A key that was never saved is not an error: the query succeeds with an empty optional, and the
  // caller gets null.
  if (!value.value()) co_return nullptr;
  co_return Reply(*value.value());
}

}  // namespace

// The argument readers after each handler stand in the order of its parameters, so a change to one
// needs the same change in the other. The quoted names are what callers send. Arguments read with
// optional may be left out and reach the handler as an empty std::optional.
void register_notification_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("init_notification_db", returns<std::nullptr_t>(), &init_notification_db, app_handle(), db_state());
  table.add("save_notification_to_db", returns<std::nullptr_t>(), &save_notification_to_db, db_state(),
            sent<NotificationRecord>("record"));
  table.add("mark_notification_dismissed", returns<std::nullptr_t>(), &mark_notification_dismissed, db_state(),
            sent<std::string>("notificationId"), sent<std::string>("dismissedAt"));
  table.add("mark_notification_clicked", returns<std::nullptr_t>(), &mark_notification_clicked, db_state(),
            sent<std::string>("notificationId"), sent<std::string>("clickedAt"), optional<std::string>("action"));
  table.add("get_notification_history", returns<NotificationHistoryResult>(), &get_notification_history, db_state(),
            sent<NotificationHistoryQuery>("query"));
  table.add("export_notification_history", returns<std::string>(), &export_notification_history, db_state(),
            optional<std::string>("startDate"), optional<std::string>("endDate"));
  table.add("get_notification_stats", returns<NotificationStats>(), &get_notification_stats, db_state());
  table.add("cleanup_notification_history", returns<std::int64_t>(), &cleanup_notification_history, db_state(),
            optional<std::int64_t>("keepCount"));
  table.add("save_notification_setting", returns<std::nullptr_t>(), &save_notification_setting, db_state(),
            sent<std::string>("key"), sent<std::string>("value"));
  table.add("get_notification_setting", returns<std::optional<std::string>>(), &get_notification_setting, db_state(),
            sent<std::string>("key"));
}

}  // namespace vyr::commands::notifications
