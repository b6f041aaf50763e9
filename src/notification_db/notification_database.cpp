#include "notification_db/notification_database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "json/detail/writer.hpp"
#include "log/log.hpp"
#include "notification_db/sqlite_connection.hpp"
#include "notification_db/statements.hpp"
#include "notification_db/stored_time.hpp"
#include "utils/diag_log/diag_log.hpp"

namespace vyr::notification_db {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace detail {

class Worker;

struct JobBase {
  virtual ~JobBase() = default;
  virtual void run(Connection& conn, Worker& worker) = 0;
};

// Opens the file on the connection and creates the schema.
using Opener = std::function<Status(Connection&)>;

// The database thread: owns the connection and runs the queued jobs in
// arrival order. Destroyed with the last handle; it finishes what is queued,
// closes the connection on its own thread and is joined.
//
// A file found damaged (or not a database at all) by any statement is kept
// beside the new one under a name of its own (kept_copy_path), with its -wal and -shm,
// said once on standard error and to `on_replaced`; a new file is opened and
// the job that found the damage runs again on it, so recording goes on.
class Worker {
 public:
  Worker(fs::path path, Opener opener, ReplacedHandler on_replaced)
      : path_(std::move(path)),
        opener_(std::move(opener)),
        on_replaced_(std::move(on_replaced)),
        thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void push(std::unique_ptr<JobBase> job) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  const fs::path& path() const { return path_; }

  // The opening, posted as the first job.
  Status open(Connection& conn) {
    Status st = opener_(conn);
    opened_ = static_cast<bool>(st);
    return st;
  }

  // After a job: when it found the file damaged, moves the file aside and
  // opens a new one. True when the job is to run again on the new file.
  bool replace_if_damaged(Connection& conn);

  json::DateTime now() const {
    std::lock_guard lock(clock_mu_);
    return clock_ ? clock_() : json::DateTime::now();
  }
  std::size_t export_limit() const { return export_limit_.load(); }
  void set_export_limit(std::size_t n) { export_limit_.store(n); }
  void set_clock(Clock c) {
    std::lock_guard lock(clock_mu_);
    clock_ = std::move(c);
  }

 private:
  void loop() {
    for (;;) {
      std::unique_ptr<JobBase> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping and drained
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->run(conn_, *this);
    }
    conn_.close();
  }

  fs::path path_;
  Opener opener_;
  ReplacedHandler on_replaced_;
  bool opened_ = false;          // touched only by the thread
  bool told_unmovable_ = false;  // touched only by the thread
  Connection conn_;      // touched only by the thread
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<JobBase>> queue_;
  bool stop_ = false;
  std::atomic<std::size_t> export_limit_{kMaxExportBytes};
  mutable std::mutex clock_mu_;
  Clock clock_;
  std::thread thread_;  // last: starts once the members above exist
};

// A queued job: runs the work on the database thread, then resumes the
// awaiting task on its own executor with the result.
template <class F, class R, class Handler>
class Job final : public JobBase {
 public:
  Job(std::unique_ptr<F> fn, Handler handler) : fn_(std::move(fn)), handler_(std::move(handler)) {}
  void run(Connection& conn, Worker& worker) override {
    std::optional<R> result = attempt(conn);
    if (!*result && worker.replace_if_damaged(conn)) result = attempt(conn);
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [h = std::move(handler_), r = std::move(*result)]() mutable { h(std::move(r)); });
  }

 private:
  std::optional<R> attempt(Connection& conn) {
    std::optional<R> result;
    try {
      result.emplace((*fn_)(conn));
    } catch (const std::exception& e) {
      result.emplace(Err(std::string("database job failed: ") + e.what()));
    } catch (...) {
      result.emplace(Err("database job failed"));
    }
    return result;
  }

  std::unique_ptr<F> fn_;
  Handler handler_;
};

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

// The initiation of a job. A class with a constructor that owns the work
// through a pointer: g++ 12 destroys closures passed by value to a
// coroutine (asio's use_awaitable initiation is one) twice.
template <class F, class R>
class Start {
 public:
  Start(std::shared_ptr<Worker> w, std::unique_ptr<F> fn) : worker_(std::move(w)), fn_(std::move(fn)) {}
  Start(Start&&) noexcept = default;
  Start& operator=(Start&&) noexcept = default;

  template <class Handler>
  void operator()(Handler&& handler) {
    worker_->push(
        std::make_unique<Job<F, R, std::decay_t<Handler>>>(std::move(fn_), std::forward<Handler>(handler)));
  }

 private:
  std::shared_ptr<Worker> worker_;
  std::unique_ptr<F> fn_;
};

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

namespace {

using detail::Worker;

// Posts `fn(Connection&) -> R` to the database thread; the task resumes
// with its result.
template <class R, class F>
rt::Task<R> submit(const std::shared_ptr<Worker>& worker, F fn) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      detail::Start<F, R>(worker, std::make_unique<F>(std::move(fn))), asio::use_awaitable);
}

// ---------------------------------------------------------------- statements

using namespace sql;

// ---------------------------------------------------------------- rows

// Reads one row of kColumns; a row written by another program that does not
// fit the record gives the reason instead.
Result<NotificationRecord> read_row(const Query& q) {
  static constexpr const char* kNames[] = {"id",           "notification_type", "title",    "message",
                                           "timestamp",    "dismissed_at",      "clicked_at", "action_taken",
                                           "priority",     "duration",          "sound_played", "metadata"};
  auto bad = [](int col, const std::string& why) {
    return Err(std::string("column ") + kNames[col] + ": " + why);
  };
  NotificationRecord r;
  auto text = [&](int col, std::string& out) -> bool {
    if (q.is_null(col)) return false;
    out.assign(q.text(col));
    return true;
  };
  auto opt_text = [&](int col, std::optional<std::string>& out) {
    if (!q.is_null(col)) out.emplace(q.text(col));
  };
  auto date = [&](int col, std::optional<json::DateTime>& out) -> std::optional<std::string> {
    if (q.is_null(col)) return std::nullopt;
    auto t = json::parse_rfc3339(q.text(col));
    if (!t) return t.error().message;
    out = *t;
    return std::nullopt;
  };
  if (!text(0, r.id)) return bad(0, "unexpected null");
  if (!text(1, r.notification_type)) return bad(1, "unexpected null");
  if (!text(2, r.title)) return bad(2, "unexpected null");
  if (!text(3, r.message)) return bad(3, "unexpected null");
  {
    if (q.is_null(4)) return bad(4, "unexpected null");
    std::optional<json::DateTime> t;
    if (auto e = date(4, t)) return bad(4, *e);
    r.timestamp = *t;
  }
  if (auto e = date(5, r.dismissed_at)) return bad(5, *e);
  if (auto e = date(6, r.clicked_at)) return bad(6, *e);
  opt_text(7, r.action_taken);
  if (!text(8, r.priority)) return bad(8, "unexpected null");
  if (!q.is_null(9)) {
    if (q.type(9) != SQLITE_INTEGER) return bad(9, "not an integer");
    r.duration = q.int64(9);
  }
  opt_text(10, r.sound_played);
  opt_text(11, r.metadata);
  return r;
}

void skip_row(const Query& q, const std::string& why) {
  if (!diag::enabled(diag::Level::Warning)) return;
  std::string id = q.is_null(0) ? "(null)" : std::string(q.text(0));
  diag::warning("Skipped unreadable notification record " + id + ": " + why);
}

// Runs a history statement whose last parameter is the limit: one row more
// than the limit is asked for, and its presence is has_more.
template <class Bind>
Result<HistoryPage> fetch_page(Connection& c, const std::string& sql, std::int64_t limit, Bind bind) {
  auto q = c.query(sql);
  if (!q) return Err(q.error());
  Query& query = **q;
  bind(query);
  query.bind(limit < INT64_MAX ? limit + 1 : limit);
  HistoryPage page;
  std::int64_t seen = 0;
  while (query.step()) {
    if (seen == limit) {
      page.has_more = true;
      break;
    }
    ++seen;
    auto rec = read_row(query);
    if (rec)
      page.records.push_back(std::move(rec).value());
    else
      skip_row(query, rec.error());
  }
  if (query.failed()) return Err(query.error());
  return page;
}

std::string like_pattern(std::string_view text) {
  std::string p = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') p.push_back('\\');
    p.push_back(ch);
  }
  p.push_back('%');
  return p;
}

Result<std::int64_t> count(Connection& c, const std::string& sql, std::initializer_list<std::string> params) {
  auto q = c.query(sql);
  if (!q) return Err(q.error());
  for (const auto& p : params) (*q)->bind(p);
  std::int64_t n = 0;
  if ((*q)->step()) n = (*q)->int64(0);
  if ((*q)->failed()) return Err((*q)->error());
  return n;
}

Result<NotificationStats> run_stats(Connection& c, json::DateTime now) {
  NotificationStats s;
  auto total = count(c, kCountAll, {});
  if (!total) return Err(total.error());
  s.total_notifications = *total;

  // Today is the half-open UTC day [midnight, next midnight): a row at
  // 23:59:59.4 still belongs to it.
  const json::DateTime day = start_of_utc_day(now);
  auto today = count(c, kCountDay, {to_stored(day), to_stored(plus_seconds(day, 86400))});
  if (!today) return Err(today.error());
  s.notifications_today = *today;

  auto week = count(c, kCountSince, {to_stored(plus_seconds(day, -604800))});
  if (!week) return Err(week.error());
  s.notifications_this_week = *week;

  {
    auto q = c.query(kMostCommonType);
    if (!q) return Err(q.error());
    if ((*q)->step()) {
      if ((*q)->is_null(0)) return Err("error occurred while decoding column 0: unexpected null");
      s.most_common_type.emplace((*q)->text(0));
    }
    if ((*q)->failed()) return Err((*q)->error());
  }
  {
    auto q = c.query(kAverageDuration);
    if (!q) return Err(q.error());
    double avg = 0.0;
    if ((*q)->step() && !(*q)->is_null(0)) avg = (*q)->real(0);
    if ((*q)->failed()) return Err((*q)->error());
    s.average_duration = avg;
  }
  auto clicked = count(c, kCountClicked, {});
  if (!clicked) return Err(clicked.error());
  s.click_through_rate =
      s.total_notifications > 0
          ? static_cast<double>(*clicked) / static_cast<double>(s.total_notifications) * 100.0
          : 0.0;
  return s;
}

// The export as one JSON string value, written a row at a time: only the
// escaped text and the current record are held, never the list of records
// beside its text. The text grows in chunks that are joined into one
// exactly-sized string at the end, each chunk freed once copied, so a
// growing string's reallocation never holds the text twice either.
class ChunkedText {
 public:
  static constexpr std::size_t kChunk = 1 << 20;
  std::size_t size() const { return size_; }
  void append(std::string_view s) {
    if (chunks_.empty() || chunks_.back().size() + s.size() > kChunk) {
      chunks_.emplace_back();
      chunks_.back().reserve(std::max(kChunk, s.size()));
    }
    chunks_.back().append(s);
    size_ += s.size();
  }
  std::string join(std::string_view prefix, std::string_view suffix) {
    std::string out;
    out.reserve(prefix.size() + size_ + suffix.size());
    out.append(prefix);
    for (auto& c : chunks_) {
      out.append(c);
      std::string().swap(c);
    }
    chunks_.clear();
    out.append(suffix);
    return out;
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t size_ = 0;
};

Result<std::optional<std::string>> run_export(Connection& c, const json::DateTime& start, const json::DateTime& end,
                                             std::size_t max_bytes) {
  auto q = c.query(kExport);
  if (!q) return Err(q.error());
  Query& query = **q;
  query.bind(to_stored(start)).bind(to_stored(end));

  ChunkedText text;
  std::string escaped;
  json::detail::Writer w(true);
  auto flush = [&] {
    escaped.clear();
    json::detail::append_quoted(escaped, w.out());
    text.append(std::string_view(escaped).substr(1, escaped.size() - 2));
    w.out().clear();
  };
  w.begin_array();
  std::size_t n = 0;
  while (query.step()) {
    auto rec = read_row(query);
    if (!rec) {
      skip_row(query, rec.error());
      continue;
    }
    w.item(n++);
    json::detail::Codec<NotificationRecord>::write(w, *rec);
    flush();
    // The two quotes at least are still to come: past the bound already.
    if (text.size() + 2 > max_bytes) return std::optional<std::string>();
  }
  if (query.failed()) return Err(query.error());
  w.end_array(n);
  flush();
  if (text.size() + 2 > max_bytes) return std::optional<std::string>();
  return std::optional<std::string>(text.join("\"", "\""));
}

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

const std::vector<std::string>& schema_statements() {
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
void NotificationDatabase::set_clock(Clock clock) {
  if (worker_) worker_->set_clock(std::move(clock));
}
const fs::path& NotificationDatabase::path() const {
  static const fs::path kNone;
  return worker_ ? worker_->path() : kNone;
}

rt::Task<Status> NotificationDatabase::insert_notification(NotificationRecord record) {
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

rt::Task<Result<HistoryPage>> NotificationDatabase::query_recent(std::int64_t limit,
                                                                 std::optional<std::string> type) {
  return submit<Result<HistoryPage>>(worker_, [limit, type = std::move(type)](Connection& c) {
    return fetch_page(c, type ? kRecentOfType : kRecent, limit, [&](Query& q) {
      if (type) q.bind(*type);
    });
  });
}

rt::Task<Result<HistoryPage>> NotificationDatabase::search(std::string text, std::int64_t limit,
                                                           std::optional<std::string> type) {
  return submit<Result<HistoryPage>>(
      worker_, [pattern = like_pattern(text), limit, type = std::move(type)](Connection& c) {
        return fetch_page(c, type ? kSearchOfType : kSearch, limit, [&](Query& q) {
          q.bind(pattern).bind(pattern);
          if (type) q.bind(*type);
        });
      });
}

rt::Task<Result<HistoryPage>> NotificationDatabase::query_notifications_by_date(json::DateTime start,
                                                                               json::DateTime end,
                                                                               std::int64_t limit,
                                                                               std::optional<std::string> type) {
  return submit<Result<HistoryPage>>(
      worker_, [from = to_stored(start), to = to_stored(end), limit, type = std::move(type)](Connection& c) {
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
  const std::size_t max_bytes = export_limit();
  return submit<Result<std::optional<std::string>>>(
      worker_, [start, end, max_bytes](Connection& c) { return run_export(c, start, end, max_bytes); });
}

rt::Task<Result<NotificationStats>> NotificationDatabase::stats(json::DateTime now) {
  return submit<Result<NotificationStats>>(worker_, [now](Connection& c) { return run_stats(c, now); });
}

rt::Task<Result<std::int64_t>> NotificationDatabase::cleanup(std::int64_t keep_count) {
  return submit<Result<std::int64_t>>(worker_, [keep_count](Connection& c) -> Result<std::int64_t> {
    auto q = c.query(kCleanup);
    if (!q) return Err(q.error());
    (*q)->bind(keep_count);
    if (auto st = (*q)->run(); !st) return Err(st.error());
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
        std::optional<std::string> value;
        if ((*q)->step()) {
          if ((*q)->is_null(0)) return Err("error occurred while decoding column 0: unexpected null");
          value.emplace((*q)->text(0));
        }
        if ((*q)->failed()) return Err((*q)->error());
        return value;
      });
}

// ---------------------------------------------------------------- opening

namespace {

// The folder checks of the opening, run on the blocking pool.
Status prepare_folder(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  if (!fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return Err("Failed to create database directory " + parent.string() + ": " + ec.message());
  }
  const fs::path probe = parent / ".db_test";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err("Database directory is not writable " + parent.string() + ": " + os_error(errno));
  ssize_t n = ::write(fd, "test", 4);
  int write_err = errno;
  ::close(fd);
  if (n != 4) return Err("Database directory is not writable " + parent.string() + ": " + os_error(write_err));
  fs::remove(probe, ec);  // a probe that stays behind does no harm
  return {};
}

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
  auto folder_job = rt::spawn_blocking([p = path] { return prepare_folder(p); });
  Status folder = co_await std::move(folder_job);
  if (!folder) co_return Err(folder.error());

  auto worker = std::make_shared<Worker>(
      path, [path](Connection& c) { return open_and_create_schema(c, path); }, std::move(on_replaced));
  // Bound first: g++ 12 mishandles an owning temporary inside co_await.
  Worker* w = worker.get();
  auto open_job = submit<Status>(worker, [w](Connection& c) { return w->open(c); });
  Status opened = co_await std::move(open_job);
  if (!opened) co_return Err(opened.error());
  co_return NotificationDatabase(std::move(worker));
}

}  // namespace vyr::notification_db
