// The ten notification commands through the real setup step and the
// dispatcher, on the fake shell, with the database in a temporary folder.
// The sqlite3 command-line tool reads the file from outside, as a person
// inspecting it would.
#include "support/diag_capture.hpp"
#include "support/temp_dir.hpp"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "json/json.hpp"
#include "notification_db/notification_database.hpp"
#include "notification_db/stored_time.hpp"
#include "shell/testing/fake_shell.hpp"
#include "utils/diag_log/diag_log.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using shell::testing::CallOutcome;
using shell::testing::FakeShell;

// ------------------------------------------------------------ helpers

std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The sqlite3 tool on the file: what it prints for one command.
std::string cli(const fs::path& db, const std::string& sql) {
  return run_capture("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(sql) + " 2>&1");
}

json::DateTime at(const std::string& text) {
  auto t = json::parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : json::DateTime{};
}

NotificationRecord rec(std::string id, std::string ts, std::string type = "message", std::string title = "Title",
                       std::string message = "Body") {
  NotificationRecord r;
  r.id = std::move(id);
  r.notification_type = std::move(type);
  r.title = std::move(title);
  r.message = std::move(message);
  r.timestamp = at(ts);
  r.priority = "normal";
  return r;
}

std::string save_args(const NotificationRecord& r) { return R"({"record":)" + json::write_compact(r) + "}"; }
std::string q(const std::string& query) { return R"({"query":)" + query + "}"; }

// The ids of a history result, in order.
std::vector<std::string> ids_of(const std::string& result_json) {
  auto v = json::read<NotificationHistoryResult>(result_json);
  EXPECT_TRUE(v) << result_json;
  std::vector<std::string> ids;
  if (v)
    for (const auto& r : v->notifications) ids.push_back(r.id);
  return ids;
}

// The fixed "now" of most tests: noon, 1 March 2025, UTC.
const char* kNow = "2025-03-01T12:00:00Z";

// The entries as "level: text".
class DiagCapture {
 public:
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto& e : capture_.entries()) out.push_back(std::string(diag::level_name(e.level)) + ": " + e.text);
    return out;
  }
  void clear() { capture_.clear(); }

 private:
  test_support::DiagCapture capture_;
};

// A launcher on the fake shell: setup step, the program's command table
// behind the dispatcher.
class NotificationDb : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path() / "data" / "com.brimvale.vyr-launcher";
    shell.set_app_data_dir(data);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app::setup_app(shell, runtime, config, app::default_setup_hooks()).ok());
    testing::internal::GetCapturedStdout();
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
  }

  CallOutcome call(const std::string& cmd, const std::string& args = "{}") {
    auto r = shell.call(cmd, args);
    EXPECT_TRUE(r.settled) << cmd;
    return r;
  }
  // Calls that must succeed; the result's JSON text.
  std::string ok(const std::string& cmd, const std::string& args = "{}") {
    auto r = call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << " " << args << " -> " << r.text;
    return r.text;
  }
  std::string err(const std::string& cmd, const std::string& args = "{}") {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " " << args << " -> " << r.text;
    return r.text;
  }

  // Opens the database and pins its clock.
  void init(const char* now = kNow) {
    ASSERT_EQ(ok("init_notification_db"), "null");
    auto st = shell.state().get<app::NotificationDbState>();
    auto g = st->db->lock_blocking();
    ASSERT_TRUE(g->has_value());
    json::DateTime fixed = at(now);
    (*g)->set_clock([fixed] { return fixed; });
  }
  void save(const NotificationRecord& r) { ASSERT_EQ(ok("save_notification_to_db", save_args(r)), "null") << r.id; }

  fs::path db_file() const { return data / "notifications.db"; }

  // Another process start on `dir`: a fresh setup and managed state over
  // the same command table and task pool.
  std::unique_ptr<FakeShell> start_on(const fs::path& dir) {
    auto other = std::make_unique<FakeShell>();
    other->set_app_data_dir(dir);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(app::setup_app(*other, runtime, config, app::default_setup_hooks()).ok());
    testing::internal::GetCapturedStdout();
    shell::Builder b;
    b.invoke = dispatcher.handler();
    other->install(std::move(b));
    return other;
  }

  vyr::test_support::TempDir tmp{"vyr-notifdb"};
  fs::path data;
  // The runtime outlives the shell, as in the launcher: the shell's managed
  // state (the database thread, which posts its answers to the runtime) goes
  // first, so no thread is still posting while the runtime's pools are torn down.
  rt::Runtime runtime{2, 2};
  FakeShell shell;
  shell::AppConfig config = *app::build_app_config([](const std::string&) { return std::nullopt; });
  shell::CommandTable table = app::build_command_table();
  app::Dispatcher dispatcher{table, runtime};
};

// ------------------------------------------------------------ opening

TEST_F(NotificationDb, InitCreatesTheFolderTheFileAndTheSchemaOnce) {
  fs::remove_all(data);  // a first start on this machine
  DiagCapture log;
  EXPECT_EQ(ok("init_notification_db"), "null");
  EXPECT_TRUE(fs::exists(db_file()));
  EXPECT_FALSE(fs::exists(data / ".db_test"));
  const std::string path = db_file().string();
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "info: Initializing notification database at: " + path,
                             "info: Notification database schema initialized",
                             "info: Notification database initialized successfully at: " + path,
                         }));

  EXPECT_EQ(cli(db_file(), ".schema"),
            "CREATE TABLE notifications (\n"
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
            ");\n"
            "CREATE INDEX idx_notifications_timestamp ON notifications(timestamp);\n"
            "CREATE INDEX idx_notifications_type ON notifications(notification_type);\n"
            "CREATE INDEX idx_notifications_dismissed ON notifications(dismissed_at);\n"
            "CREATE TABLE notification_settings (\n"
            "    key TEXT PRIMARY KEY,\n"
            "    value TEXT NOT NULL,\n"
            "    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
            ");\n");
  EXPECT_EQ(cli(db_file(), "PRAGMA journal_mode"), "wal\n");

  // The second call finds it open and touches nothing.
  log.clear();
  EXPECT_EQ(ok("init_notification_db"), "null");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"info: Notification database already initialized"}));
}

TEST_F(NotificationDb, AnExistingFileKeepsItsRowsAndCreatedAtIsFilledByTheEngine) {
  init();
  save(rec("keep-1", "2025-02-28T12:00:00Z"));
  ok("save_notification_setting", R"({"key":"k","value":"v"})");
  // A second process start: a fresh state over the same file.
  auto other = start_on(data);
  ASSERT_EQ(other->call("init_notification_db").text, "null");
  auto h = other->call("get_notification_history", q("{}"));
  EXPECT_EQ(ids_of(h.text), std::vector<std::string>{"keep-1"});
  EXPECT_EQ(other->call("get_notification_setting", R"({"key":"k"})").text, R"("v")");
  EXPECT_EQ(cli(db_file(), "SELECT created_at IS NOT NULL FROM notifications"), "1\n");
}

// Every command but init, before init: the one text, before any argument is
// looked at (the bad dates below are never parsed).
TEST_F(NotificationDb, EveryCommandBeforeInitAnswersDatabaseNotInitialized) {
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"save_notification_to_db", save_args(rec("n", "2025-03-01T00:00:00Z"))},
      {"mark_notification_dismissed", R"({"notificationId":"n","dismissedAt":"not a date"})"},
      {"mark_notification_clicked", R"({"notificationId":"n","clickedAt":"not a date"})"},
      {"get_notification_history", q(R"({"start_date":"bad","limit":-5})")},
      {"export_notification_history", R"({"startDate":"bad"})"},
      {"get_notification_stats", "{}"},
      {"cleanup_notification_history", "{}"},
      {"save_notification_setting", R"({"key":"k","value":"v"})"},
      {"get_notification_setting", R"({"key":"k"})"},
  };
  for (const auto& [cmd, args] : calls) EXPECT_EQ(err(cmd, args), "Database not initialized") << cmd;
  EXPECT_FALSE(fs::exists(db_file()));
}

TEST_F(NotificationDb, ArgumentsThatDoNotDecodeAreRejectedBeforeTheBody) {
  init();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"save_notification_to_db",
       R"({"record":{"id":"n","notification_type":"t","title":"x","message":"m","timestamp":"2025-03-01T00:00:00Z"}})"},
      {"cleanup_notification_history", R"({"keepCount":2.5})"},
      {"get_notification_history", R"({"query":{"limit":"10"}})"},
      {"get_notification_history", "{}"},
      {"save_notification_setting", R"({"key":"k"})"},
  };
  const std::vector<std::string> want_prefix = {
      "invalid args `record` for command `save_notification_to_db`: missing field `priority`",
      "invalid args `keepCount` for command `cleanup_notification_history`: ",
      "invalid args `query` for command `get_notification_history`: ",
      "invalid args `query` for command `get_notification_history`: command get_notification_history missing "
      "required key query",
      "invalid args `value` for command `save_notification_setting`: command save_notification_setting missing "
      "required key value",
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string text = err(cases[i].first, cases[i].second);
    EXPECT_EQ(text.rfind(want_prefix[i], 0), 0u) << text;
  }
  EXPECT_EQ(cli(db_file(), "SELECT COUNT(*) FROM notifications"), "0\n");
}

// ------------------------------------------------------------ recording

TEST_F(NotificationDb, SavedRecordIsStoredInUtcWithTheNumericOffsetAndReadBackWithZ) {
  init();
  NotificationRecord r = rec("n-1", "2025-03-01T12:30:00.500+02:00", "friend_request", "Ayla", "wants to be friends");
  r.dismissed_at = at("2025-03-01T11:00:00Z");
  r.clicked_at = at("2025-03-01T11:00:00Z");
  r.action_taken = "accept";
  r.duration = 5000;
  r.sound_played = "chime";
  r.metadata = R"({"from":7})";
  r.priority = "high";
  {
    DiagCapture log;
    save(r);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"debug: Inserted notification record: n-1"});
  }
  save(rec("n-2", "2025-03-01T08:00:00Z"));

  EXPECT_EQ(cli(db_file(),
                "SELECT timestamp, dismissed_at IS NULL, clicked_at IS NULL, action_taken IS NULL, priority, duration "
                "FROM notifications WHERE id = 'n-1'"),
            "2025-03-01T10:30:00.500+00:00|1|1|1|high|5000\n");
  EXPECT_EQ(cli(db_file(), "SELECT timestamp FROM notifications WHERE id = 'n-2'"), "2025-03-01T08:00:00+00:00\n");

  std::string h = ok("get_notification_history", q("{}"));
  EXPECT_EQ(
      h,
      R"({"notifications":[{"id":"n-1","notification_type":"friend_request","title":"Ayla","message":"wants to be friends","timestamp":"2025-03-01T10:30:00.500Z","dismissed_at":null,"clicked_at":null,"action_taken":null,"priority":"high","duration":5000,"sound_played":"chime","metadata":"{\"from\":7}"},)"
      R"({"id":"n-2","notification_type":"message","title":"Title","message":"Body","timestamp":"2025-03-01T08:00:00Z","dismissed_at":null,"clicked_at":null,"action_taken":null,"priority":"normal","duration":null,"sound_played":null,"metadata":null}],"total_count":2,"has_more":false})");
}

// A preview that ends in an emoji outside the basic plane travels as a
// surrogate pair (escaped or not) and is stored whole; half a pair is
// refused by the reader, with its reason, and stores nothing.
TEST_F(NotificationDb, ARecordWhosePreviewEndsInAnEmojiPairIsStoredWhole) {
  init();
  const std::string head = R"({"record":{"id":")";
  const std::string tail = R"(","timestamp":"2025-03-01T08:00:00Z","priority":"normal"}})";
  auto record = [&](const std::string& id, const std::string& message) {
    return head + id + R"(","notification_type":"message","title":"New Message","message":")" + message + tail;
  };
  EXPECT_EQ(ok("save_notification_to_db", record("escaped", R"(Ann: see you \ud83d\ude00...)")), "null");
  EXPECT_EQ(ok("save_notification_to_db", record("raw", "Ann: see you \xF0\x9F\x98\x80...")), "null");
  EXPECT_EQ(cli(db_file(), "SELECT id, hex(message) FROM notifications ORDER BY id"),
            "escaped|416E6E3A2073656520796F7520F09F98802E2E2E\nraw|416E6E3A2073656520796F7520F09F98802E2E2E\n");
  const std::string half = err("save_notification_to_db", record("half", R"(Ann: see you \ud83d...)"));
  EXPECT_EQ(half.rfind("invalid args `record` for command `save_notification_to_db`: ", 0), 0u) << half;
  EXPECT_NE(half.find(" hex escape"), std::string::npos) << half;  // either of the reader's two texts
  EXPECT_EQ(cli(db_file(), "SELECT COUNT(*) FROM notifications WHERE id = 'half'"), "0\n");
}

TEST_F(NotificationDb, ADuplicateIdIsRefusedByThePrimaryKeyAndTheRowStays) {
  init();
  save(rec("dup", "2025-03-01T08:00:00Z", "message", "first"));
  EXPECT_EQ(err("save_notification_to_db", save_args(rec("dup", "2025-03-01T09:00:00Z", "message", "second"))),
            "Failed to save notification: error returned from database: (code: 1555) UNIQUE constraint failed: "
            "notifications.id");
  EXPECT_EQ(cli(db_file(), "SELECT title, timestamp FROM notifications"), "first|2025-03-01T08:00:00+00:00\n");
}

TEST_F(NotificationDb, MarksStampTheRowWithTheLastCall) {
  init();
  save(rec("n", "2025-03-01T08:00:00Z"));
  auto row = [&] { return cli(db_file(), "SELECT dismissed_at, clicked_at, action_taken FROM notifications"); };

  EXPECT_EQ(ok("mark_notification_dismissed", R"({"notificationId":"n","dismissedAt":"2025-03-01T09:00:00.250Z"})"),
            "null");
  // The later call wins even with an earlier time.
  ok("mark_notification_dismissed", R"({"notificationId":"n","dismissedAt":"2025-03-01T10:00:00+01:00"})");
  EXPECT_EQ(row(), "2025-03-01T09:00:00+00:00||\n");

  ok("mark_notification_clicked", R"({"notificationId":"n","clickedAt":"2025-03-01T09:30:00Z","action":"reply"})");
  EXPECT_EQ(row(), "2025-03-01T09:00:00+00:00|2025-03-01T09:30:00+00:00|reply\n");
  // A click without an action clears the earlier one.
  ok("mark_notification_clicked", R"({"notificationId":"n","clickedAt":"2025-03-01T09:31:00Z","action":null})");
  EXPECT_EQ(row(), "2025-03-01T09:00:00+00:00|2025-03-01T09:31:00+00:00|\n");

  // An unknown id succeeds and changes nothing.
  EXPECT_EQ(ok("mark_notification_clicked", R"({"notificationId":"nobody","clickedAt":"2025-03-01T09:30:00Z"})"),
            "null");

  // Bad times are refused with the parser's text and write nothing.
  EXPECT_EQ(err("mark_notification_dismissed", R"({"notificationId":"n","dismissedAt":"yesterday"})"),
            "Invalid date format: input contains invalid characters");
  EXPECT_EQ(err("mark_notification_clicked", R"({"notificationId":"n","clickedAt":"2025-03-01T09:30"})"),
            "Invalid date format: premature end of input");
  EXPECT_EQ(row(), "2025-03-01T09:00:00+00:00|2025-03-01T09:31:00+00:00|\n");
}

// ------------------------------------------------------------ history

class History : public NotificationDb {
 protected:
  // 150 rows, one a minute back from 11:59 on 1 March; every 10th a "call".
  void fill() {
    init();
    for (int i = 0; i < 150; ++i) {
      char ts[32];
      std::snprintf(ts, sizeof ts, "2025-03-01T%02d:%02d:00Z", 11 - i / 60, 59 - i % 60);
      save(rec("r" + std::to_string(i), ts, i % 10 == 0 ? "call" : "message", "Title " + std::to_string(i)));
    }
  }
  NotificationHistoryResult history(const std::string& query) {
    auto v = json::read<NotificationHistoryResult>(ok("get_notification_history", q(query)));
    EXPECT_TRUE(v);
    return v ? *v : NotificationHistoryResult{};
  }
};

TEST_F(History, EmptyQueryGivesTheNewestHundredAndHasMoreFromTheRowBeyond) {
  fill();
  auto h = history("{}");
  ASSERT_EQ(h.total_count, 100);
  EXPECT_EQ(h.notifications.front().id, "r0");
  EXPECT_EQ(h.notifications.back().id, "r99");
  EXPECT_TRUE(h.has_more);

  // Exactly as many rows as the limit: nothing more to fetch.
  auto all = history(R"({"limit":150})");
  EXPECT_EQ(all.total_count, 150);
  EXPECT_FALSE(all.has_more);
  EXPECT_TRUE(history(R"({"limit":149})").has_more);

  auto zero = history(R"({"limit":0})");
  EXPECT_EQ(zero.total_count, 0);
  EXPECT_TRUE(zero.has_more);
}

TEST_F(History, TheTypeFilterRunsInTheStatementSoAPageIsFullAndCaseSensitive) {
  fill();
  // 15 calls among 150 rows: the newest 10 of them, with more behind.
  auto calls = history(R"({"limit":10,"notification_type":"call"})");
  ASSERT_EQ(calls.total_count, 10);
  EXPECT_EQ(calls.notifications.front().id, "r0");
  EXPECT_EQ(calls.notifications.back().id, "r90");
  EXPECT_TRUE(calls.has_more);
  EXPECT_EQ(history(R"({"limit":15,"notification_type":"call"})").has_more, false);
  for (const auto& r : history(R"({"limit":100,"notification_type":"call"})").notifications)
    EXPECT_EQ(r.notification_type, "call");

  EXPECT_EQ(history(R"({"notification_type":"Call"})").total_count, 0);
  // The same filter in the date and search forms.
  auto windowed = history(R"({"start_date":"2025-03-01T11:00:00Z","notification_type":"call","limit":3})");
  EXPECT_EQ(ids_of(json::write_compact(windowed)), (std::vector<std::string>{"r0", "r10", "r20"}));
  auto searched = history(R"({"search_query":"Title 1","notification_type":"call"})");
  EXPECT_EQ(ids_of(json::write_compact(searched)),
            (std::vector<std::string>{"r10", "r100", "r110", "r120", "r130", "r140"}));
}

TEST_F(History, DateWindowDefaultsAndBounds) {
  fill();
  // Only an end: the start is still 30 days before now.
  EXPECT_EQ(history(R"({"end_date":"2025-03-01T10:00:00Z","limit":500})").total_count, 31);
  EXPECT_EQ(history(R"({"end_date":"2025-01-01T00:00:00Z"})").total_count, 0);
  // Only a start: the end is now. Both ends are included.
  auto from = history(R"({"start_date":"2025-03-01T11:50:00Z"})");
  EXPECT_EQ(from.total_count, 10);
  EXPECT_EQ(from.notifications.back().id, "r9");
  auto exact = history(R"({"start_date":"2025-03-01T11:57:00Z","end_date":"2025-03-01T11:58:00Z"})");
  EXPECT_EQ(ids_of(json::write_compact(exact)), (std::vector<std::string>{"r1", "r2"}));
  // An offset moves the window to UTC: 13:57+02:00 is 11:57Z.
  auto shifted = history(R"({"start_date":"2025-03-01T13:57:00+02:00","end_date":"2025-03-01T13:58:00+02:00"})");
  EXPECT_EQ(shifted.total_count, 2);
  // Start after end: nothing, and nothing more.
  auto inverted = history(R"({"start_date":"2025-03-01T11:00:00Z","end_date":"2025-03-01T10:00:00Z"})");
  EXPECT_EQ(inverted.total_count, 0);
  EXPECT_FALSE(inverted.has_more);
  // The window takes the limit too.
  auto limited = history(R"({"start_date":"2025-03-01T00:00:00Z","limit":5})");
  EXPECT_EQ(limited.total_count, 5);
  EXPECT_TRUE(limited.has_more);
}

TEST_F(History, BadDatesAndANegativeLimitAreRefused) {
  fill();
  EXPECT_EQ(err("get_notification_history", q(R"({"start_date":"soon","end_date":"later"})")),
            "Invalid start date format: input contains invalid characters");
  EXPECT_EQ(err("get_notification_history", q(R"({"end_date":"2025-02-30T00:00:00Z"})")),
            "Invalid end date format: input is out of range");
  EXPECT_EQ(err("get_notification_history", q(R"({"limit":-1})")), "Invalid limit: -1 (the limit must be 0 or more)");
  EXPECT_EQ(err("get_notification_history", q(R"({"limit":-5,"search_query":"x"})")),
            "Invalid limit: -5 (the limit must be 0 or more)");
  // The largest limit is still a bound, not an overflow.
  EXPECT_EQ(history(R"({"limit":9223372036854775807})").total_count, 150);
}

// The search text is matched as it stands, over the whole of each text:
// wildcards and a NUL are characters like any other, and a NUL is never
// taken as the end of the search (which would match every row).
TEST_F(History, SearchMatchesTheTextItselfAndIgnoresDates) {
  using namespace std::string_literals;
  init();
  save(rec("pct", "2025-03-01T10:00:00Z", "message", "Sale: 50% off"));
  save(rec("fifty", "2025-03-01T10:01:00Z", "message", "50 players online"));
  save(rec("under", "2025-03-01T10:02:00Z", "message", "a_c", "x"));
  save(rec("abc", "2025-03-01T10:03:00Z", "message", "abc", "x"));
  save(rec("slash", "2025-03-01T10:04:00Z", "message", "path", R"(C:\Games\VyR)"));
  save(rec("upper", "2025-02-01T10:05:00Z", "message", "Server RESTART", "soon"));
  save(rec("nul", "2025-01-01T10:06:00Z", "message", "before\0after"s, "x"));
  save(rec("nul-msg", "2025-01-01T10:07:00Z", "message", "t", "one\0two\0"s));
  save(rec("accent", "2025-01-01T10:08:00Z", "message", "Élan", "x"));
  auto search = [&](const std::string& text, const std::string& extra = "") {
    return ids_of(ok("get_notification_history", q(R"({"search_query":)" + json::write_compact(text) + extra + "}")));
  };
  using Ids = std::vector<std::string>;
  const Ids every = {"slash", "abc", "under", "fifty", "pct", "upper", "accent", "nul-msg", "nul"};
  const struct {
    std::string text;
    Ids ids;
  } cases[] = {
      {"50%", {"pct"}},
      {"%", {"pct"}},
      {"a_c", {"under"}},
      {"_", {"under"}},
      {R"(\Games)", {"slash"}},
      {"\\", {"slash"}},
      // ASCII letters match in any case, in the message as in the title;
      // other letters only as they stand.
      {"restart", {"upper"}},
      {"SOON", {"upper"}},
      {"élan", {}},
      {"Élan", {"accent"}},
      // A NUL finds the texts holding one, and what follows it counts.
      {"\0"s, {"nul-msg", "nul"}},
      {"e\0a"s, {"nul"}},
      {"after", {"nul"}},
      {"\0\0"s, {}},
      {"two\0"s, {"nul-msg"}},
      {"x\0"s, {}},
      // The empty search is in every text.
      {"", every},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.text), c.ids) << json::write_compact(c.text);
  // Dates are ignored by the search form; its limit is not.
  EXPECT_EQ(search("restart", R"(,"start_date":"2025-03-01T00:00:00Z","end_date":"bad")"), Ids{"upper"});
  EXPECT_EQ(search("a", R"(,"limit":2)"), (Ids{"slash", "abc"}));
  // The type filter applies to a NUL search as to any other.
  EXPECT_EQ(search("\0"s, R"(,"notification_type":"call")"), Ids{});
}

TEST_F(History, ARowAnotherProgramBrokeIsSkippedAndTheRestAnswered) {
  init();
  save(rec("good-1", "2025-03-01T10:00:00Z"));
  save(rec("good-2", "2025-03-01T09:00:00Z"));
  cli(db_file(),
      "INSERT INTO notifications (id, notification_type, title, message, timestamp, priority) VALUES "
      "('broken', 'message', 't', 'm', '2025-03-01T09:30:00 not a date', 'normal');"
      "INSERT INTO notifications (id, notification_type, title, message, timestamp, priority, duration) VALUES "
      "('textual', 'message', 't', 'm', '2025-03-01T09:40:00+00:00', 'normal', 'long')");
  DiagCapture log;
  EXPECT_EQ(ids_of(ok("get_notification_history", q("{}"))), (std::vector<std::string>{"good-1", "good-2"}));
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "warning: Skipped unreadable notification record textual: column duration: not an integer");
  EXPECT_EQ(texts[1].rfind("warning: Skipped unreadable notification record broken: column timestamp: ", 0), 0u);
  auto exported = json::read<std::string>(ok("export_notification_history"));
  ASSERT_TRUE(exported);
  EXPECT_EQ(json::read<std::vector<NotificationRecord>>(*exported)->size(), 2u);
}

// ------------------------------------------------------------ export

// An export larger than the page can take is refused with words that tell
// the player what to do, and the work stops at the bound: the reply up to
// exactly the bound is handed over, one byte more is refused, and a
// narrower window of the same history still exports.
TEST_F(NotificationDb, AnExportLargerThanTheBoundIsRefusedWithWhatToDo) {
  init();
  for (int i = 0; i < 40; ++i)
    save(rec("n" + std::to_string(i), i < 20 ? "2025-02-10T10:00:00Z" : "2025-02-27T10:00:00Z"));
  const std::string whole = ok("export_notification_history");
  auto st = shell.state().get<app::NotificationDbState>();
  auto set_limit = [&](std::size_t n) {
    auto g = st->db->lock_blocking();
    (*g)->set_export_limit(n);
  };
  {
    auto g = st->db->lock_blocking();
    EXPECT_EQ((*g)->export_limit(), notification_db::kMaxExportBytes);
  }
  set_limit(whole.size());
  EXPECT_EQ(ok("export_notification_history"), whole);

  const std::string refused =
      "Too many notifications to export at once: those from 2024-03-01 to 2025-03-01 make more than " +
      std::to_string(whole.size() - 1) + " bytes of text. Choose a shorter date range and export each part on its own.";
  for (std::size_t limit : {whole.size() - 1, std::size_t{100}, std::size_t{0}}) {
    set_limit(limit);
    if (limit == whole.size() - 1) EXPECT_EQ(err("export_notification_history"), refused);
    else EXPECT_EQ(err("export_notification_history").rfind("Too many notifications to export at once: ", 0), 0u);
  }
  // The half of the history in a shorter window fits.
  set_limit(whole.size() - 1);
  auto part = json::read<std::string>(ok("export_notification_history", R"({"startDate":"2025-02-20T00:00:00Z"})"));
  ASSERT_TRUE(part);
  EXPECT_EQ(json::read<std::vector<NotificationRecord>>(*part)->size(), 20u);
}

TEST_F(NotificationDb, ExportIsTheIndentedListOfTheWindowNewestFirst) {
  init();
  EXPECT_EQ(ok("export_notification_history"), R"("[]")");
  NotificationRecord a = rec("a", "2025-02-27T10:00:00Z", "message", "Quote \" and \\ and\nline");
  a.duration = 1200;
  a.metadata = R"({"k":"v"})";
  NotificationRecord b = rec("b", "2025-02-28T10:00:00.123456Z", "call", "Ünïcode ✓");
  NotificationRecord old = rec("old", "2024-02-01T10:00:00Z");        // beyond the default 365 days
  NotificationRecord future = rec("future", "2025-03-02T10:00:00Z");  // after now
  for (const auto& r : {a, b, old, future}) save(r);
  ok("mark_notification_clicked", R"({"notificationId":"a","clickedAt":"2025-02-27T10:00:05Z","action":"open"})");
  a.clicked_at = at("2025-02-27T10:00:05Z");
  a.action_taken = "open";

  const std::string text = ok("export_notification_history");
  auto inner = json::read<std::string>(text);
  ASSERT_TRUE(inner) << text;
  EXPECT_EQ(*inner, json::write_indented(std::vector<NotificationRecord>{b, a}));
  EXPECT_EQ(inner->substr(0, 23), "[\n  {\n    \"id\": \"b\",\n  ");
  // The whole reply is the JSON string value of that text.
  EXPECT_EQ(text, json::write_compact(*inner));

  auto windowed = json::read<std::string>(
      ok("export_notification_history", R"({"startDate":"2024-01-01T00:00:00Z","endDate":"2025-02-28T00:00:00Z"})"));
  EXPECT_EQ(*windowed, json::write_indented(std::vector<NotificationRecord>{a, old}));
  EXPECT_EQ(err("export_notification_history", R"({"startDate":"x","endDate":"y"})"),
            "Invalid start date format: input contains invalid characters");
  EXPECT_EQ(err("export_notification_history", R"({"endDate":"2025-03-01T00:00:00"})"),
            "Invalid end date format: premature end of input");
}

// The export is written straight in its escaped form: every kind of byte a
// text may hold, every optional field present or absent, a long text and a
// row another program broke come out as the record writer and the reader
// would have them.
TEST_F(NotificationDb, ExportWritesEveryTextAndFieldAsTheRecordWriterDoes) {
  init();
  std::string every_byte;  // every ASCII byte but NUL, then wider characters
  for (int c = 1; c < 128; ++c) every_byte.push_back(static_cast<char>(c));
  every_byte += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // every width of UTF-8
  NotificationRecord full = rec("full \"quoted\" \\ id", "2025-02-20T10:00:00.5Z", "call\t\r\b\f", every_byte,
                                std::string(300000, 'm') + "\x1f" + "end");
  full.priority = "high";
  full.duration = -9223372036854775807 - 1;
  full.sound_played = "";
  full.metadata = R"({"k":"v\u0000","n":[1,2]})";
  NotificationRecord bare = rec("bare", "2025-02-21T10:00:00Z", "", "", "");
  bare.dismissed_at = at("2025-02-20T10:00:01Z");
  bare.clicked_at = at("2025-02-20T10:00:02.000000001Z");
  bare.action_taken = "a\nb";
  save(full);
  save(bare);
  // Recording leaves these three to later calls: written here as stored.
  cli(db_file(),
      "UPDATE notifications SET dismissed_at = '2025-02-20T10:00:01+00:00', "
      "clicked_at = '2025-02-20T10:00:02.000000001+00:00', action_taken = 'a' || char(10) || 'b' WHERE id = 'bare';"
      "INSERT INTO notifications (id, notification_type, title, message, timestamp, priority, duration) VALUES "
      "('textual', 'message', 't', 'm', '2025-02-20T12:00:00+00:00', 'normal', 'long')");
  DiagCapture log;
  const std::string text = ok("export_notification_history");
  const std::string want = json::write_compact(json::write_indented(std::vector<NotificationRecord>{bare, full}));
  EXPECT_EQ(text, want);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{
                "warning: Skipped unreadable notification record textual: column duration: not an integer"});
}

// ------------------------------------------------------------ statistics

TEST_F(NotificationDb, StatisticsOfAnEmptyTable) {
  init();
  EXPECT_EQ(
      ok("get_notification_stats"),
      R"({"total_notifications":0,"notifications_today":0,"notifications_this_week":0,"most_common_type":null,"average_duration":0.0,"click_through_rate":0.0})");
}

TEST_F(NotificationDb, StatisticsCountHalfOpenUtcDaysAveragesAndRates) {
  init();
  struct Row {
    const char* id;
    const char* ts;
    const char* type;
    std::optional<std::int64_t> duration;
  };
  const Row rows[] = {
      {"midnight", "2025-03-01T00:00:00Z", "call", 1000},
      {"last-second", "2025-03-01T23:59:59Z", "message", 2000},
      {"last-fraction", "2025-03-01T23:59:59.400Z", "message", std::nullopt},  // still today
      {"tomorrow", "2025-03-02T00:00:00Z", "message", std::nullopt},           // future: week only
      {"yesterday-end", "2025-02-28T23:59:59.999Z", "call", std::nullopt},
      {"week-start", "2025-02-22T00:00:00Z", "call", std::nullopt},
      {"before-week", "2025-02-21T23:59:59.999Z", "system", std::nullopt},
  };
  for (const auto& r : rows) {
    NotificationRecord n = rec(r.id, r.ts, r.type);
    n.duration = r.duration;
    save(n);
  }
  ok("mark_notification_clicked", R"({"notificationId":"midnight","clickedAt":"2025-03-01T00:00:01Z"})");
  ok("mark_notification_clicked", R"({"notificationId":"tomorrow","clickedAt":"2025-03-01T00:00:01Z"})");
  EXPECT_EQ(
      ok("get_notification_stats"),
      R"({"total_notifications":7,"notifications_today":3,"notifications_this_week":6,"most_common_type":"call","average_duration":1500.0,"click_through_rate":28.57142857142857})");

  // One clicked out of three: the division comes first.
  ok("cleanup_notification_history", R"({"keepCount":3})");
  EXPECT_NE(ok("get_notification_stats").find(R"("click_through_rate":33.33333333333333})"), std::string::npos);
}

// ------------------------------------------------------------ clean-up and settings

TEST_F(NotificationDb, CleanupKeepsTheNewestAndReportsWhatItDeleted) {
  init();
  for (int i = 0; i < 120; ++i) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2025-02-%02dT%02d:00:00Z", 1 + i / 24, i % 24);
    save(rec("c" + std::to_string(i), ts));
  }
  DiagCapture log;
  EXPECT_EQ(ok("cleanup_notification_history", R"({"keepCount":-3})"), "0");
  EXPECT_EQ(ok("cleanup_notification_history", R"({"keepCount":500})"), "0");
  EXPECT_EQ(ok("cleanup_notification_history"), "20");
  EXPECT_EQ(cli(db_file(), "SELECT MIN(id), COUNT(*) FROM notifications WHERE CAST(substr(id, 2) AS INT) < 20"),
            "|0\n");
  EXPECT_EQ(ok("cleanup_notification_history", R"({"keepCount":null})"), "0");
  EXPECT_EQ(ok("cleanup_notification_history", R"({"keepCount":0})"), "100");
  EXPECT_EQ(cli(db_file(), "SELECT COUNT(*) FROM notifications"), "0\n");
  EXPECT_EQ(log.texts()[2], "info: Cleaned up 20 old notification records");
}

TEST_F(NotificationDb, SettingsKeepOneValuePerExactKey) {
  init();
  EXPECT_EQ(ok("get_notification_setting", R"({"key":"volume"})"), "null");
  EXPECT_EQ(ok("save_notification_setting", R"({"key":"volume","value":"0.5"})"), "null");
  ok("save_notification_setting", R"({"key":"volume","value":"0.8"})");
  ok("save_notification_setting", R"({"key":"Volume","value":""})");
  EXPECT_EQ(ok("get_notification_setting", R"({"key":"volume"})"), R"("0.8")");
  EXPECT_EQ(ok("get_notification_setting", R"({"key":"Volume"})"), R"("")");
  EXPECT_EQ(cli(db_file(), "SELECT key, value, updated_at IS NOT NULL FROM notification_settings ORDER BY key"),
            "Volume||1\nvolume|0.8|1\n");
  // Text that looks like SQL is only a value.
  ok("save_notification_setting", R"({"key":"x'); DROP TABLE notifications; --","value":"v"})");
  EXPECT_EQ(ok("get_notification_setting", R"({"key":"x'); DROP TABLE notifications; --"})"), R"("v")");
  EXPECT_EQ(cli(db_file(), "SELECT COUNT(*) FROM notifications"), "0\n");
}

// ------------------------------------------------------------ keeping rows

// An opening never deletes: not rows decades old, not rows dated after a
// clock that runs behind, not rows beyond any count. Only the clean-up
// command trims.
TEST_F(NotificationDb, OpeningAFileWithOldAndManyRowsDeletesNone) {
  init();
  // 100,001 rows a minute apart from 2001 on, one from 2001 at midnight and
  // one dated far ahead of any clock.
  EXPECT_EQ(cli(db_file(),
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                "INSERT INTO notifications (id, notification_type, title, message, timestamp, priority) "
                "SELECT 'm' || i, 'message', 't', 'm', strftime('%Y-%m-%dT%H:%M:%S+00:00', '2001-01-01', "
                "'+' || i || ' minutes'), 'normal' FROM n; "
                "INSERT INTO notifications (id, notification_type, title, message, timestamp, priority) VALUES "
                "('ancient', 't', 'x', 'm', '2001-01-01T00:00:00+00:00', 'normal'), "
                "('ahead', 't', 'x', 'm', '2999-01-01T00:00:00+00:00', 'normal');"
                "SELECT COUNT(*) FROM notifications"),
            "100003\n");
  const std::string before = cli(db_file(), "SELECT COUNT(*), MIN(timestamp), MAX(timestamp) FROM notifications");

  auto again = start_on(data);
  DiagCapture log;
  ASSERT_EQ(again->call("init_notification_db").text, "null");
  const std::string path = db_file().string();
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "info: Initializing notification database at: " + path,
                             "info: Notification database schema initialized",
                             "info: Notification database initialized successfully at: " + path,
                         }));
  EXPECT_EQ(cli(db_file(), "SELECT COUNT(*), MIN(timestamp), MAX(timestamp) FROM notifications"), before);
  EXPECT_EQ(before, "100003|2001-01-01T00:00:00+00:00|2999-01-01T00:00:00+00:00\n");
  // The newest of them all is the one ahead of the clock, still there.
  auto h = again->call("get_notification_history", q(R"({"limit":1})"));
  EXPECT_EQ(ids_of(h.text), std::vector<std::string>{"ahead"});
}

// ------------------------------------------------------------ opening failures

TEST_F(NotificationDb, DataFolderThatCannotBeFoundOrMade) {
  shell.set_app_data_dir(std::nullopt);
  std::string text = err("init_notification_db");
  EXPECT_EQ(text.rfind("Failed to get app data directory: ", 0), 0u) << text;

  std::ofstream(tmp.path() / "blocked") << "a file where a folder goes";
  shell.set_app_data_dir(tmp.path() / "blocked" / "com.brimvale.vyr-launcher");
  EXPECT_EQ(err("init_notification_db"), "Failed to create app data directory: Not a directory");
  EXPECT_EQ(err("get_notification_stats"), "Database not initialized");
}

// A file marked read-only is the user's: even when it is no database it is
// left where it is, and the opening says why it failed.
TEST_F(NotificationDb, AReadOnlyFileThatIsNoDatabaseIsLeftAndTheOpeningSaysSo) {
  fs::create_directories(data);
  std::ofstream(db_file()) << std::string(4096, 'x');
  fs::permissions(db_file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  DiagCapture log;
  testing::internal::CaptureStderr();
  const std::string path = db_file().string();
  EXPECT_EQ(err("init_notification_db"), "Database file is read-only: " + path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log.texts().back(), "error: Failed to initialize notification database at " + path +
                                    ": Failed to connect to database " + path +
                                    ": error returned from database: (code: 26) file is not a database");
  EXPECT_EQ(vyr::test_support::read_all(db_file()), std::string(4096, 'x'));
  EXPECT_FALSE(fs::exists(path + ".corrupt"));
  EXPECT_EQ(err("save_notification_to_db", save_args(rec("n", "2025-03-01T00:00:00Z"))), "Database not initialized");

  // Mended, the next call starts again and succeeds.
  fs::remove(db_file());
  EXPECT_EQ(ok("init_notification_db"), "null");
}

// The kept copies beside `file`: the names that start with its name and end
// in ".corrupt", sorted.
std::vector<std::string> kept_copies(const fs::path& file) {
  std::vector<std::string> out;
  const std::string prefix = file.filename().string() + ".";
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".corrupt")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A broken history does not stop recording: the broken file is kept under a
// name of its own with its -wal and -shm, the player is told once (standard
// error and the page), and the record that found the damage and those after
// it land in a new file.
TEST_F(NotificationDb, ABrokenFileIsKeptAsCorruptAndRecordingGoesOnInANewFile) {
  const std::string damaged_page(4096, 'x');
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // writes the broken file
    std::string error;                          // the database error that finds it
    bool old_companions;                        // it came with a -wal and -shm of its own
  };
  const std::vector<Case> cases = {
      {"not a database, with companions",
       [](const fs::path& f) {
         std::ofstream(f) << std::string(4096, 'x');
         std::ofstream(f.string() + "-wal") << "old wal";
         std::ofstream(f.string() + "-shm") << "old shm";
       },
       "error returned from database: (code: 26) file is not a database", true},
      {"a database with a damaged table page",
       [&](const fs::path& f) {
         // A sound first page and schema, 300 rows, then the table's root
         // page overwritten: the opening succeeds and the first write fails.
         std::string sql;
         for (const auto& st : notification_db::schema_statements()) sql += st + ";";
         sql +=
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
             "INSERT INTO notifications (id, notification_type, title, message, timestamp, priority) "
             "SELECT 'old' || i, 'message', 't', replace(hex(zeroblob(100)), '00', 'mm'), '2025-01-01T00:00:00+00:00', 'normal' "
             "FROM n;";
         ASSERT_EQ(cli(f, sql), "");
         const int root = std::stoi(cli(f, "SELECT rootpage FROM sqlite_master WHERE name = 'notifications'"));
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(static_cast<std::streamoff>(root - 1) * 4096);
         io.write(damaged_page.data(), static_cast<std::streamsize>(damaged_page.size()));
       },
       "error returned from database: (code: 11) database disk image is malformed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp.path() / c.name;
    fs::create_directories(dir);
    const fs::path file = dir / "notifications.db";
    c.make(file);
    const std::string before = vyr::test_support::read_all(file);
    auto app = start_on(dir);

    testing::internal::CaptureStderr();
    EXPECT_EQ(app->call("init_notification_db").text, "null");
    EXPECT_EQ(app->call("save_notification_to_db", save_args(rec("first", kNow))).text, "null");
    EXPECT_EQ(app->call("save_notification_to_db", save_args(rec("second", kNow))).text, "null");
    const std::string said = testing::internal::GetCapturedStderr();
    const auto copies = kept_copies(file);
    ASSERT_EQ(copies.size(), 1u);
    const std::string kept = copies[0];

    const std::string message = "Notification history file " + file.string() + " was damaged (" + c.error +
                                "); it is kept as " + kept + " and a new one was started";
    EXPECT_EQ(said, message + "\n");
    std::vector<std::string> told;
    for (const auto& e : app->events())
      if (e.name == "notification-history-replaced") told.push_back(e.payload);
    EXPECT_EQ(
        told,
        std::vector<std::string>{json::write_compact(json::Value::object(
            {{"error", json::Value(c.error)}, {"kept_as", json::Value(kept)}, {"path", json::Value(file.string())}}))});

    // The broken bytes are kept: the whole file, or its damaged page.
    ASSERT_TRUE(fs::exists(kept));
    const std::string kept_bytes = vyr::test_support::read_all(kept);
    EXPECT_EQ(kept_bytes.size(), before.size());
    EXPECT_NE(kept_bytes.find(damaged_page), std::string::npos);
    // The companions go with it.
    EXPECT_TRUE(fs::exists(kept + "-wal"));
    EXPECT_TRUE(fs::exists(kept + "-shm"));
    if (c.old_companions) {
      EXPECT_EQ(vyr::test_support::read_all(kept + "-wal"), "old wal");
    }
    EXPECT_EQ(cli(file, "SELECT id FROM notifications ORDER BY id"), "first\nsecond\n");
    EXPECT_EQ(cli(file, "PRAGMA integrity_check"), "ok\n");
  }
}

// Two damages in a row keep two copies: the second never takes the first
// one's name, whatever the clock says, and each keeps its own bytes.
TEST_F(NotificationDb, EachDamagedFileIsKeptUnderANameOfItsOwn) {
  const fs::path dir = tmp.path() / "twice";
  fs::create_directories(dir);
  const fs::path file = dir / "notifications.db";
  std::vector<std::string> told;
  for (const std::string& bytes : {std::string(4096, 'a'), std::string(8192, 'b')}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    auto app = start_on(dir);
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->call("init_notification_db").text, "null");
    EXPECT_EQ(app->call("save_notification_to_db", save_args(rec("after " + bytes.substr(0, 1), kNow))).text, "null");
    (void)testing::internal::GetCapturedStderr();
    for (const auto& e : app->events())
      if (e.name == "notification-history-replaced")
        told.push_back(json::parse(e.payload).value().find("kept_as")->as_string());
    // The new file is made unreadable for the next round only after this
    // process start has let it go.
    app.reset();
  }
  const auto copies = kept_copies(file);
  ASSERT_EQ(copies.size(), 2u);
  std::vector<std::string> sorted_told = told;
  std::sort(sorted_told.begin(), sorted_told.end());
  EXPECT_EQ(sorted_told, copies);
  EXPECT_EQ(vyr::test_support::read_all(told[0]), std::string(4096, 'a'));
  EXPECT_EQ(vyr::test_support::read_all(told[1]), std::string(8192, 'b'));
}

TEST(KeptCopyName, NamedAfterTheTimeWithACounterPastEveryTakenName) {
  vyr::test_support::TempDir tmp{"vyr-kept"};
  const fs::path file = tmp.path() / "notifications.db";
  const json::DateTime when = json::parse_rfc3339("2026-12-17T04:20:09.750Z").value();
  const std::string base = file.string() + ".20261217T042009Z";
  struct Case {
    std::vector<std::string> present;  // files already there
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, base + ".corrupt"},
      // An older copy of the plain name takes nothing from the new ones.
      {{file.string() + ".corrupt"}, base + ".corrupt"},
      {{base + ".corrupt"}, base + "-2.corrupt"},
      // A companion alone holds the name too: no copy gets another's -wal.
      {{base + ".corrupt-wal"}, base + "-2.corrupt"},
      {{base + ".corrupt-shm", base + "-2.corrupt"}, base + "-3.corrupt"},
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(tmp.path())) fs::remove(e.path());
    for (const auto& p : c.present) std::ofstream(p) << "kept";
    EXPECT_EQ(notification_db::kept_copy_path(file, when).string(), c.expected);
  }
}

// The folder checks as a user who may not write there: tests run as root,
// who may write anywhere, so the call runs in a child process of this test
// binary that has dropped to the user "nobody" before it starts.
constexpr const char* kChildEnv = "VYR_NOTIFDB_CHILD_DATA_DIR";

// In the child: one init_notification_db on the given folder, its outcome on
// standard output, then the child ends before the tests would run.
[[maybe_unused]] const bool child_ran = [] {
  const char* dir = std::getenv(kChildEnv);
  if (!dir) return false;
  {
    rt::Runtime runtime{2, 2};  // outlives the shell's state, as in the launcher
    FakeShell shell;
    shell.set_app_data_dir(fs::path(dir));
    auto config = *app::build_app_config([](const std::string&) { return std::nullopt; });
    shell::CommandTable table = app::build_command_table();
    app::Dispatcher dispatcher{table, runtime};
    (void)app::setup_app(shell, runtime, config, app::SetupHooks{});
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
    auto r = shell.call("init_notification_db");
    std::printf("OUTCOME %s %s\n", r.ok ? "ok" : "error", r.text.c_str());
    std::fflush(stdout);
  }
  std::_Exit(0);
}();

struct ChildOutcome {
  bool ran = false;
  std::string line;
};

// Runs init_notification_db on `dir` as the user nobody (or in this process
// when not root: then the permissions apply already).
ChildOutcome init_as_unprivileged(FakeShell& in_process, const fs::path& scratch, const fs::path& dir) {
  ChildOutcome out;
  if (::geteuid() != 0) {
    auto r = in_process.call("init_notification_db");
    out.ran = true;
    out.line = std::string("OUTCOME ") + (r.ok ? "ok " : "error ") + r.text;
    return out;
  }
  // A copy of this binary where nobody may run it, whatever the build
  // folder's permissions.
  const fs::path exe = scratch / "child-test";
  fs::copy_file("/proc/self/exe", exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  int fds[2];
  if (::pipe(fds) != 0) return out;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
    std::string env = std::string(kChildEnv) + "=" + dir.string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    char* envp[] = {env.data(), const_cast<char*>("HOME=/nonexistent"), nullptr};
    ::execve(exe.c_str(), argv, envp);
    std::_Exit(4);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto pos = text.find("OUTCOME ");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && pos != std::string::npos) {
    out.ran = true;
    out.line = text.substr(pos);
    if (!out.line.empty() && out.line.back() == '\n') out.line.pop_back();
  } else {
    out.line = "child failed with status " + std::to_string(status) + ": " + text;
  }
  return out;
}

TEST_F(NotificationDb, AFolderThatCannotBeWrittenLeavesTheHolderEmpty) {
  // The scratch root must be passable for nobody; the data folder is not writable.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(data);
  fs::permissions(tmp.path() / "data", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  auto outcome = init_as_unprivileged(shell, tmp.path(), data);
  ASSERT_TRUE(outcome.ran) << outcome.line;
  EXPECT_EQ(outcome.line, "OUTCOME error Database initialization failed: Database directory is not writable " +
                              data.string() + ": Permission denied");
  EXPECT_FALSE(fs::exists(db_file()));
  EXPECT_EQ(err("get_notification_setting", R"({"key":"k"})"), "Database not initialized");
}

TEST_F(NotificationDb, AProbeFileThatCannotBeDeletedDoesNotFailTheOpening) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  std::ifstream pr("/proc/sys/fs/protected_regular");
  int protected_regular = 0;
  pr >> protected_regular;
  if (protected_regular != 0) GTEST_SKIP() << "fs.protected_regular refuses the shared probe file";
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(data);
  fs::permissions(tmp.path() / "data", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // World-writable and sticky: nobody may create files, and write the
  // probe that root left, but not delete it.
  fs::permissions(data, fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(data / ".db_test") << "old";
  fs::permissions(data / ".db_test", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  auto outcome = init_as_unprivileged(shell, tmp.path(), data);
  ASSERT_TRUE(outcome.ran) << outcome.line;
  EXPECT_EQ(outcome.line, "OUTCOME ok null");
  EXPECT_EQ(vyr::test_support::read_all(data / ".db_test"), "test");
  EXPECT_TRUE(fs::exists(db_file()));
}

// ------------------------------------------------------------ concurrency

TEST_F(NotificationDb, ManyCallsAtOnceAreAllAnsweredAndAllRecorded) {
  init();
  std::vector<std::shared_ptr<CallOutcome>> calls;
  for (int i = 0; i < 200; ++i) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2025-02-%02dT10:%02d:00Z", 1 + i % 28, i % 60);
    calls.push_back(shell.invoke("save_notification_to_db", save_args(rec("p" + std::to_string(i), ts))));
    if (i % 20 == 0) calls.push_back(shell.invoke("get_notification_stats"));
    if (i % 50 == 0) calls.push_back(shell.invoke("export_notification_history"));
  }
  for (auto& c : calls) {
    ASSERT_TRUE(shell.wait(c));
    EXPECT_TRUE(c->ok) << c->text;
  }
  EXPECT_NE(ok("get_notification_stats").find(R"({"total_notifications":200,)"), std::string::npos);
}

// Two inits at once on a first start share one opening: both answer null,
// the file is set up once, and the database they leave records. Run many
// times over, each on a new folder, since the overlap that used to fail
// ("database is locked") was a matter of timing.
TEST_F(NotificationDb, OverlappingInitsBothSucceedAndLeaveOneOpenDatabase) {
  DiagCapture log;
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path dir = tmp.path() / ("start-" + std::to_string(run));
    auto app = start_on(dir);
    log.clear();
    auto a = app->invoke("init_notification_db");
    auto b = app->invoke("init_notification_db");
    ASSERT_TRUE(app->wait(a));
    ASSERT_TRUE(app->wait(b));
    ASSERT_EQ(a->text, "null");
    ASSERT_EQ(b->text, "null");
    auto texts = log.texts();
    ASSERT_EQ(std::count(texts.begin(), texts.end(), "info: Notification database schema initialized"), 1);
    ASSERT_EQ(std::count(texts.begin(), texts.end(), "info: Notification database already initialized"), 1);
    ASSERT_EQ(app->call("save_notification_to_db", save_args(rec("after", kNow))).text, "null");
  }
  EXPECT_EQ(cli(tmp.path() / "start-199" / "notifications.db", "SELECT id FROM notifications"), "after\n");
}

// While the database thread waits on a file another program has locked, the
// task pool (two workers here) still serves other commands: the queued saves
// hold no worker. Calls in flight together reach the database in no set
// order, so a statistics call made while the saves wait sees some of them,
// each whole; one made after their answers sees all four.
TEST_F(NotificationDb, AWaitingDatabaseDoesNotHoldTheTaskPool) {
  init();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_file().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::shared_ptr<CallOutcome>> saves;
  for (int i = 0; i < 4; ++i)
    saves.push_back(shell.invoke("save_notification_to_db", save_args(rec("w" + std::to_string(i), kNow))));
  auto settings = call("load_settings");
  EXPECT_TRUE(settings.ok) << settings.text;
  auto during = shell.invoke("get_notification_stats");
  for (auto& s : saves) EXPECT_FALSE(s->settled);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  for (auto& s : saves) {
    ASSERT_TRUE(shell.wait(s));
    EXPECT_EQ(s->text, "null");
  }
  ASSERT_TRUE(shell.wait(during));
  auto seen = json::read<NotificationStats>(during->text);
  ASSERT_TRUE(seen) << during->text;
  EXPECT_GE(seen->total_notifications, 0);
  EXPECT_LE(seen->total_notifications, 4);
  EXPECT_EQ(ok("get_notification_stats").rfind(R"({"total_notifications":4,)", 0), 0u);
}

}  // namespace
}  // namespace vyr
