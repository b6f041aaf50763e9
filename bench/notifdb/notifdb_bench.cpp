// The notification database at 10,000, 100,000 and 1,000,000 rows: each
// operation through the whole command path (dispatcher, decoding, database
// thread, JSON result) beside the sqlite3 tool running the same statements,
// with the same values written in, on the same file, in the same run. The
// tool's own start-up (measured on an empty script) is taken off its time.
// Then the peak memory of an export of 100,000 rows, and the query plans.
//
//   notifdb_bench            all three sizes
//   notifdb_bench --quick    10,000 and 100,000 rows only (and the export at 200,000)
//   notifdb_bench --export   the export rows alone, at 200,000 and 1,000,000
#include <malloc.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "json/json.hpp"
#include "state/app_state.hpp"
#include "notification_db/notification_database.hpp"
#include "notification_db/statements.hpp"
#include "notification_db/stored_time.hpp"
#include "shell/testing/fake_shell.hpp"
#include "../summary_row.hpp"

using namespace vyr;
namespace fs = std::filesystem;
namespace sql = vyr::notification_db::sql;
using notification_db::plus_seconds;
using notification_db::to_stored;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CPU seconds (user + system) of this process, all threads, or of its
// finished children.
double cpu_seconds(int who) {
  // RUSAGE_CHILDREN counts a child only once it has been waited for, so a reading taken after
  // std::system returns includes the shell and the tool it ran.
  rusage u{};
  getrusage(who, &u);
  // Dividing by a double keeps the fraction: 2 s and 500,000 us give 2.5.
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Makes an SQL text literal: the value goes between single quotes and each quote inside it is
// doubled, so it's becomes 'it''s'. Other characters pass through unchanged.
std::string quote_sql(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q.push_back('\'');
    q.push_back(c);
  }
  return q + "'";
}

// The statement with its ? filled from the literals, in order.
std::string with_values(const std::string& stmt, const std::vector<std::string>& literals) {
  // Replacement is purely textual: a ? inside a quoted part of the statement would be filled too,
  // while a ? inside a literal is not looked at again. Literals must arrive ready for SQL, text
  // already quoted. With {"101"}, "LIMIT ?" becomes "LIMIT 101"; once the literals run out,
  // further ? marks stay as they are.
  std::string out;
  std::size_t k = 0;
  for (char c : stmt) {
    if (c == '?' && k < literals.size()) out += literals[k++];
    else out.push_back(c);
  }
  return out;
}

// Returns the number after the key in /proc/self/status, or -1 when no line starts with it. The
// key must include its colon: stol skips the blanks after it and stops at the unit, but would
// throw on a leading colon.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}
// Writing 5 to clear_refs sets VmHWM back to the current resident size, so a later VmHWM shows the
// peak since this call. The temporary stream is flushed and closed at the end of the statement, so
// the reset has happened before the next line runs.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const char* kTypes[] = {"message", "friend_request", "call", "system", "achievement"};

// The state shared by all measurements: the application wired to a fake shell, a second direct
// connection for filling and counting, and the start-up cost of the tool. start() must run before
// the other methods, because it sets the directory, the file, the connection and that cost.
struct Bench {
  fs::path dir;
  fs::path file;
  shell::testing::FakeShell shell;
  rt::Runtime runtime{4, 4};
  shell::AppConfig config = *app::build_app_config([](const std::string&) { return std::nullopt; });
  // Members are built in declaration order, and the dispatcher takes the table and the runtime in
  // its constructor, so both have to stay above it.
  shell::CommandTable table = app::build_command_table();
  app::Dispatcher dispatcher{table, runtime};
  sqlite3* loader = nullptr;
  // Fixed once per run, so rows loaded in later tiers continue the same time line and the query
  // windows keep their place in it.
  json::DateTime now = json::DateTime::now();
  // The index at which the next load_to goes on, not a live count of the table; count_rows() asks
  // the database for that.
  std::int64_t rows = 0;
  double cli_startup = 0;
  int cli_runs = 0;

  // A failed command ends the program, so no timing is ever reported for work that was refused.
  std::string call(const std::string& cmd, const std::string& args) {
    auto r = shell.call(cmd, args);
    if (!r.ok) {
      std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), r.text.c_str());
      std::exit(1);
    }
    return r.text;
  }

  // The tool on a script; wall time.
  double last_cli_cpu = 0;
  double cli_startup_cpu = 0;
  double run_cli(const std::string& script) {
    const fs::path sf = dir / "script.sql";
    std::ofstream(sf) << "PRAGMA synchronous = NORMAL;\nPRAGMA busy_timeout = 5000;\n" << script;
    const std::string cmd = "sqlite3 '" + file.string() + "' < '" + sf.string() + "' > /dev/null";
    auto t0 = Clock::now();
    const double c0 = cpu_seconds(RUSAGE_CHILDREN);
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "sqlite3 failed on %s\n", sf.c_str());
      std::exit(1);
    }
    ++cli_runs;
    const double wall = seconds_since(t0);
    last_cli_cpu = cpu_seconds(RUSAGE_CHILDREN) - c0;
    return wall;
  }
  // Wall and CPU seconds of the tool on a script, its start-up taken off.
  std::pair<double, double> cli(const std::string& script) {
    // The wall time has to come from run_cli before last_cli_cpu is read, since that call sets it.
    // Noise can make a run shorter than the measured start-up: 2.0 ms against 2.3 ms is reported
    // as 0, not as a negative time.
    const double wall = run_cli(script);
    return {std::max(0.0, wall - cli_startup), std::max(0.0, last_cli_cpu - cli_startup_cpu)};
  }

  void start() {
    // mkdtemp writes the generated name over the X characters, so the template has to be a
    // writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/vyr-notifdb-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    shell.set_app_data_dir(dir);
    std::fflush(stdout);
    if (!app::setup_app(shell, runtime, config, app::default_setup_hooks()).ok()) std::exit(1);
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
    call("init_notification_db", "{}");
    file = dir / "notifications.db";
    // Opened after the set-up and the init command, so the notifications table that load_to
    // inserts into already exists.
    sqlite3_open(file.c_str(), &loader);
    // Loading is not part of any measured operation, so this connection gives up syncing for
    // speed. The timeout makes it wait up to 5 s for a lock, since the application works on the
    // same file.
    sqlite3_exec(loader, "PRAGMA synchronous = OFF; PRAGMA busy_timeout = 5000", nullptr, nullptr, nullptr);
    // The smallest of five runs is the one least disturbed by other work. Wall and CPU minima are
    // kept separately and may come from different runs.
    double best = 1e9, best_cpu = 1e9;
    for (int i = 0; i < 5; ++i) {
      best = std::min(best, run_cli(""));
      best_cpu = std::min(best_cpu, last_cli_cpu);
    }
    cli_startup = best;
    cli_startup_cpu = best_cpu;
  }

  // Rows newest first: row i is i * 26 s before now, so 1,000,000 rows span
  // 300 days; every 97th message holds "needle", every 7th was clicked.
  void load_to(std::int64_t target) {
    auto t0 = Clock::now();
    sqlite3_stmt* st = nullptr;
    const std::string ins =
        "INSERT INTO notifications (id, notification_type, title, message, timestamp, clicked_at, action_taken, "
        "priority, duration, sound_played, metadata) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    sqlite3_prepare_v2(loader, ins.c_str(), -1, &st, nullptr);
    sqlite3_exec(loader, "BEGIN", nullptr, nullptr, nullptr);
    // Only the rows between the last load and the target are added, so calls must come with
    // growing targets. After 100,000 rows, a load to 200,000 keeps the existing ones and extends
    // them into the past.
    for (std::int64_t i = rows; i < target; ++i) {
      const std::string id = "b-" + std::to_string(i);
      const std::string title = "Player " + std::to_string(i % 5000) + " says hi";
      const std::string msg = (i % 97 == 0 ? "a needle in the stack " : "just a regular notification body ") +
                              std::to_string(i);
      // Row 0 lies 1 s before now and row 10 lies 261 s before it, so no loaded row is as new as
      // now itself.
      const json::DateTime ts = plus_seconds(now, -1 - i * 26);
      const std::string tss = to_stored(ts);
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, kTypes[i % 5], -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 3, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, msg.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 5, tss.c_str(), -1, SQLITE_TRANSIENT);
      if (i % 7 == 0) {
        // This string is gone at the closing brace, before sqlite3_step runs, so SQLite has to
        // take its own copy (SQLITE_TRANSIENT). Literals and kTypes outlive the statement and can
        // be bound as SQLITE_STATIC.
        const std::string c = to_stored(plus_seconds(ts, 3));
        sqlite3_bind_text(st, 6, c.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, "open", -1, SQLITE_STATIC);
      } else {
        // sqlite3_reset keeps the bindings, so without an explicit NULL a row would inherit the
        // click of the row before it. The duration below needs its NULL for the same reason.
        sqlite3_bind_null(st, 6);
        sqlite3_bind_null(st, 7);
      }
      sqlite3_bind_text(st, 8, "normal", -1, SQLITE_STATIC);
      // Every third row has no duration; the others range from 3000 to 6999.
      if (i % 3) sqlite3_bind_int64(st, 9, 3000 + i % 4000);
      else sqlite3_bind_null(st, 9);
      sqlite3_bind_text(st, 10, "chime", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 11, R"({"source":"bench"})", -1, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) {
        std::fprintf(stderr, "load failed: %s\n", sqlite3_errmsg(loader));
        std::exit(1);
      }
      sqlite3_reset(st);
      // Committing in batches bounds the size of a transaction. The batches follow the absolute
      // index, so the first one after an earlier load can be shorter, and the final COMMIT may
      // close an empty transaction.
      if ((i + 1) % 50000 == 0) {
        sqlite3_exec(loader, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
      }
    }
    sqlite3_exec(loader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
    // Moves the pages of the write-ahead log into the database file and cuts the log to zero
    // length, so the timed reads do not start behind the log of the bulk load.
    sqlite3_wal_checkpoint_v2(loader, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    rows = target;
    std::printf("  (loaded %lld rows in %.1f s)\n", static_cast<long long>(target), seconds_since(t0));
  }

  std::int64_t count_rows() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(loader, "SELECT COUNT(*) FROM notifications", -1, &st, nullptr);
    sqlite3_step(st);
    std::int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }
};

struct Line {
  std::string op;
  double ours_us, tool_us;          // wall time per operation
  double ours_cpu_us, tool_cpu_us;  // CPU time per operation
  // The highest accepted ratio of our wall time to the tool's; 0 means the operation has no
  // target.
  double target;
};

void print_line(std::int64_t rows, const Line& l) {
  // cli() can return 0 for the tool, and the guard then prints a ratio of 0 instead of dividing by
  // it. The verdict looks at wall time alone: 120 us against 100 us is 1.20x and meets a target of
  // 1.5.
  const double ratio = l.tool_us > 0 ? l.ours_us / l.tool_us : 0;
  const double cpu_ratio = l.tool_cpu_us > 0 ? l.ours_cpu_us / l.tool_cpu_us : 0;
  char verdict[64] = "the fixed cost of one call";
  if (l.target > 0)
    std::snprintf(verdict, sizeof verdict, "target %.1fx: %s", l.target, ratio <= l.target ? "met" : "MISSED");
  std::printf("%9lld  %-13s %10.1f %10.1f %7.2fx %10.1f %10.1f %7.2fx  %s\n", static_cast<long long>(rows),
              l.op.c_str(), l.ours_us, l.tool_us, ratio, l.ours_cpu_us, l.tool_cpu_us, cpu_ratio, verdict);
  std::fflush(stdout);
}

// Runs the command `reps` times (the arguments of rep k from make_args),
// then the tool on the same statements; microseconds per operation.
template <class ArgsFn, class SqlFn>
Line measure(Bench& b, const std::string& op, const std::string& cmd, int reps, ArgsFn make_args, SqlFn make_sql,
             double target, bool mutating = false) {
  // Arguments and script are prepared before any clock starts, so building them is charged to
  // neither side. All repetitions go into one script, so the tool starts once per round, which
  // matches the single start-up that cli() takes off.
  std::vector<std::string> args;
  std::string script;
  for (int k = 0; k < reps; ++k) {
    args.push_back(make_args(k));
    script += make_sql(k);
  }
  // The two sides take turns; the best round of each counts, which keeps
  // the figures steady on a machine that is busy with other work.
  const int rounds = mutating ? 1 : 3;
  double ours = 1e18, tool = 1e18, ours_cpu = 1e18, tool_cpu = 1e18;
  // A mutating operation gets one round, because a second would repeat its effects on changed
  // data: the same ids inserted again, or a trim to a count already reached. Within a round our
  // side always runs first, which the clean-up relies on.
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    const double c0 = cpu_seconds(RUSAGE_SELF);
    for (const auto& a : args) b.call(cmd, a);
    ours = std::min(ours, seconds_since(t0));
    ours_cpu = std::min(ours_cpu, cpu_seconds(RUSAGE_SELF) - c0);
    auto [w, c] = b.cli(script);
    tool = std::min(tool, w);
    tool_cpu = std::min(tool_cpu, c);
  }
  // Turns seconds for all repetitions into microseconds for one: 0.6 s over 600 repetitions is
  // 1000 us.
  const double k = 1e6 / reps;
  return {op, ours * k, tool * k, ours_cpu * k, tool_cpu * k, target};
}

// The order matters: recording adds rows, the reads run on the grown table, and the clean-up then
// counts what is really there before trimming it. The export comes last and sees the result.
void run_tier(Bench& b, std::int64_t target_rows, bool export_memory) {
  b.load_to(target_rows);
  const std::int64_t n = target_rows;
  const int fast = 600, slow = n >= 1000000 ? 3 : n >= 100000 ? 10 : 40;
  // Rows of earlier tiers stay in the table, so the tier is part of each recorded id: rec-10000-5
  // and rec-100000-5 do not collide.
  const std::string tier = std::to_string(n);

  // Recording: distinct rows, newest.
  print_line(n, measure(
                    b, "recording", "save_notification_to_db", 2000,
                    [&](int k) {
                      NotificationRecord r;
                      r.id = "rec-" + tier + "-" + std::to_string(k);
                      r.notification_type = "message";
                      r.title = "Recorded title";
                      r.message = "Recorded through the command path " + std::to_string(k);
                      r.timestamp = plus_seconds(b.now, k % 60);
                      r.priority = "normal";
                      r.duration = 5000;
                      r.sound_played = "chime";
                      return R"({"record":)" + json::write_compact(r) + "}";
                    },
                    [&](int k) {
                      // The literals follow the order of the placeholders in kInsert. The cli-
                      // prefix keeps these ids apart from the rec- ones of our side, and as the
                      // script opens no transaction, each INSERT commits by itself.
                      return with_values(sql::kInsert, {quote_sql("cli-" + tier + "-" + std::to_string(k)), "'message'",
                                                        "'Recorded title'",
                                                        quote_sql("Recorded through the tool " + std::to_string(k)),
                                                        quote_sql(to_stored(plus_seconds(b.now, k % 60))), "'normal'",
                                                        "5000", "'chime'", "NULL"}) +
                             ";\n";
                    },
                    2.0, true));
  // Both sides recorded 2,000 rows. Counting them makes the next load start 4,000 indexes later,
  // at 14,000 after the first tier, instead of adding its full share on top.
  b.rows += 4000;

  // The fixed cost of one call: a settings read of one row.
  print_line(n, measure(
                    b, "round trip", "get_notification_setting", fast, [](int) { return R"({"key":"volume"})"; },
                    [](int) { return with_values(sql::kGetSetting, {"'volume'"}) + ";\n"; }, 0.0));

  print_line(n, measure(
                    b, "newest", "get_notification_history", fast, [](int) { return R"({"query":{}})"; },
                    [](int) { return with_values(sql::kRecent, {"101"}) + ";\n"; }, 1.5));

  // A one-day window, from 48 to 24 hours before now. At 26 s per row it holds about 3,323 rows,
  // and the smallest tier reaches back about three days, so the window is filled in each tier.
  const json::DateTime w_end = plus_seconds(b.now, -86400), w_start = plus_seconds(b.now, -2 * 86400);
  print_line(n, measure(
                    b, "date window", "get_notification_history", fast,
                    [&](int) {
                      return R"({"query":{"start_date":")" + json::format_rfc3339(w_start) + R"(","end_date":")" +
                             json::format_rfc3339(w_end) + R"("}})";
                    },
                    [&](int) {
                      return with_values(sql::kByDate,
                                         {quote_sql(to_stored(w_start)), quote_sql(to_stored(w_end)), "101"}) +
                             ";\n";
                    },
                    1.5));

  print_line(n, measure(
                    b, "search", "get_notification_history", n >= 1000000 ? 100 : fast,
                    [](int) { return R"({"query":{"search_query":"needle"}})"; },
                    [](int) {
                      return with_values(sql::kSearch, {"'needle'", "'needle'", "101"}) + ";\n";
                    },
                    1.5));

  // One call of the statistics command is set against six statements of the tool, and both bounds
  // of the day come from this one value. The week starts 604,800 s, seven days, before it.
  const json::DateTime day = notification_db::start_of_utc_day(b.now);
  print_line(n, measure(
                    b, "statistics", "get_notification_stats", slow, [](int) { return "{}"; },
                    [&](int) {
                      return sql::kCountAll + ";\n" +
                             with_values(sql::kCountDay,
                                         {quote_sql(to_stored(day)), quote_sql(to_stored(plus_seconds(day, 86400)))}) +
                             ";\n" + with_values(sql::kCountSince, {quote_sql(to_stored(plus_seconds(day, -604800)))}) +
                             ";\n" + sql::kMostCommonType + ";\n" + sql::kAverageDuration + ";\n" + sql::kCountClicked +
                             ";\n";
                    },
                    1.5));

  // Clean-up: each call trims the 20 oldest rows, so both sides delete.
  std::int64_t count = b.count_rows();
  // The tool goes on where our side stopped, which is why its k is shifted by creps. With count
  // 1,000,000 and creps 3, our calls keep 999,980, 999,960 and 999,940, and the tool then keeps
  // 999,920 down to 999,880.
  const int creps = slow;
  print_line(n, measure(
                    b, "clean-up", "cleanup_notification_history", creps,
                    [&](int k) { return R"({"keepCount":)" + std::to_string(count - 20 * (k + 1)) + "}"; },
                    [&](int k) {
                      return with_values(sql::kCleanup, {std::to_string(count - 20 * (creps + k + 1))}) + ";\n";
                    },
                    1.5, true));

  if (export_memory) {
    const std::string args = R"({"startDate":"2000-01-01T00:00:00Z"})";
    // Hands freed heap pages back to the system first; otherwise the export could reuse them and
    // its growth would not show above the baseline. The resident size is read before the peak is
    // reset, so both start from the same state.
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    reset_peak();
    std::size_t text_size = 0;
    {
      auto r = b.shell.invoke("export_notification_history", args);
      b.shell.wait(r);
      text_size = r->text.size();
    }
    const long peak = status_kib("VmHWM:");
    // The same window written the plain way for comparison: every record
    // in a list, the indented text, then its JSON string value.
    malloc_trim(0);
    // A fresh baseline, since the first export may have left the process at a different size.
    const long before2 = status_kib("VmRSS:");
    reset_peak();
    {
      auto h =
          b.call("get_notification_history", R"({"query":{"limit":10000000,"start_date":"2000-01-01T00:00:00Z"}})");
      auto list = json::read<NotificationHistoryResult>(h);
      // Swapping with an empty string releases the buffer of the reply, which clear() need not do.
      // Without it the parsed reply would still count towards the peak while the two texts are
      // built.
      std::string().swap(h);
      std::string text = json::write_indented(list->notifications);
      std::string value = json::write_compact(text);
      if (value.empty()) std::exit(1);
    }
    const long peak2 = status_kib("VmHWM:");
    // Memory figures are in KiB and the reply in bytes, hence the factor 1024: 50,000 KiB over a
    // reply of 25,600,000 bytes is 2.00x. An empty reply divides by 1.
    std::printf(
        "  export of %lld rows: reply %.1f MiB; peak memory above the idle process: %.1f MiB "
        "(%.2fx the reply) through the command path, %.1f MiB for the plain list-then-text way\n",
        static_cast<long long>(b.count_rows()), text_size / 1048576.0, (peak - before) / 1024.0,
        (peak - before) * 1024.0 / std::max<std::size_t>(text_size, 1), (peak2 - before2) / 1024.0);
  }
}

using vyr::bench::summary_row;

// The limit stays in force for later exports until it is set again, so export_rows sets it before
// each kind of run. The guard holds the database until the function returns.
void set_export_limit(Bench& b, std::size_t n) {
  auto st = b.shell.state().get<app::NotificationDbState>();
  auto g = st->db->lock_blocking();
  (*g)->set_export_limit(n);
}

// One export through the command path: its outcome, wall time and peak
// memory above the process before it.
struct ExportRun {
  bool ok = false;
  std::string text;  // the refusal, when not ok
  std::size_t size = 0;
  double seconds = 0;
  long peak_kib = 0;
};
ExportRun run_export_command(Bench& b, const std::string& args) {
  malloc_trim(0);
  const long before = status_kib("VmRSS:");
  reset_peak();
  ExportRun run;
  auto t0 = Clock::now();
  {
    // Uses invoke and not call(), because a refusal is a result to report here and must not end
    // the program.
    auto out = b.shell.invoke("export_notification_history", args);
    b.shell.wait(out, std::chrono::minutes(10));
    run.ok = out->ok;
    // The size is taken before the text may be moved away. Of a successful export only the size is
    // kept, so its text does not stay behind in the result and weigh on the next baseline.
    run.size = out->text.size();
    if (!out->ok) run.text = std::move(out->text);
  }
  run.seconds = seconds_since(t0);
  run.peak_kib = status_kib("VmHWM:") - before;
  return run;
}

// The whole history exported through the command path (the bound lifted, so
// the text is built to the end) beside `sqlite3 -json` writing the same rows
// from the same file; then, at the bound the page gets, what the refusal of a
// history larger than it costs.
void export_rows(Bench& b) {
  const std::int64_t n = b.count_rows();
  const std::string args = R"({"startDate":"2000-01-01T00:00:00Z"})";
  // A label rounded down: 198,432 rows read "198,000", and 1,001,880 read "1,000,000".
  const std::string rows_text = n >= 1000000 ? std::to_string(n / 1000000) + ",000,000"
                                             : std::to_string(n / 1000) + ",000";
  const fs::path sf = b.dir / "export.sql";
  // These bounds enclose all the rows: the loaded ones reach back about 301 days, and the recorded
  // ones lie up to 59 s after now.
  std::ofstream(sf) << with_values(sql::kExport, {quote_sql(to_stored(plus_seconds(b.now, -400 * 86400))),
                                                  quote_sql(to_stored(plus_seconds(b.now, 86400)))})
                    << ";\n";
  const std::string tool_cmd = "sqlite3 -json '" + b.file.string() + "' < '" + sf.string() + "' > /dev/null";
  double ours = 1e18, tool = 1e18;
  long peak_kib = 0;
  std::size_t text_size = 0;
  set_export_limit(b, SIZE_MAX);
  const int rounds = n >= 1000000 ? 2 : 3;
  for (int r = 0; r < rounds; ++r) {
    const ExportRun run = run_export_command(b, args);
    if (!run.ok) {
      std::fprintf(stderr, "export failed: %s\n", run.text.substr(0, 200).c_str());
      std::exit(1);
    }
    text_size = run.size;
    // Time keeps the best round but memory the worst, since noise can only lengthen a run while
    // the peak has to hold for each of them.
    ours = std::min(ours, run.seconds);
    peak_kib = std::max(peak_kib, run.peak_kib);
    const auto t0 = Clock::now();
    if (std::system(tool_cmd.c_str()) != 0) std::exit(1);
    // The floor of one microsecond keeps the ratio below from dividing by zero when the start-up
    // outweighs the run.
    tool = std::min(tool, std::max(1e-6, seconds_since(t0) - b.cli_startup));
  }
  const double mem_ratio = peak_kib * 1024.0 / std::max<std::size_t>(text_size, 1);
  std::printf(
      "  export of %lld rows: %.2f s (sqlite3 -json %.2f s, %.2fx); reply %.1f MiB, peak memory above the "
      "idle process %.1f MiB (%.2fx the reply)\n",
      static_cast<long long>(n), ours, tool, ours / tool, text_size / 1048576.0, peak_kib / 1024.0, mem_ratio);
  summary_row("export of " + rows_text + " rows (time)", "sqlite3 -json", ours / tool, "<= 3");
  summary_row("export of " + rows_text + " rows (peak memory / reply size)", "the reply text", mem_ratio, "<= 2.5");

  set_export_limit(b, notification_db::kMaxExportBytes);
  // A history that fits within the bound would not be refused, so there is nothing to measure
  // then. The quoted text is empty if the export is handed over, as only a refusal fills it.
  if (text_size > notification_db::kMaxExportBytes) {
    const ExportRun run = run_export_command(b, args);
    std::printf(
        "  at the page's bound of %zu MiB: %s after %.2f s, peak memory above the idle process %.1f MiB\n    "
        "\"%s\"\n",
        notification_db::kMaxExportBytes >> 20, run.ok ? "HANDED OVER" : "refused", run.seconds, run.peak_kib / 1024.0,
        run.text.c_str());
  }
}

void print_plans(Bench& b) {
  const json::DateTime day = notification_db::start_of_utc_day(b.now);
  const std::string t0 = quote_sql(to_stored(plus_seconds(b.now, -86400)));
  const std::string t1 = quote_sql(to_stored(b.now));
  // EXPLAIN QUERY PLAN prepares a statement without running it, so the clean-up deletes nothing
  // here, and "today" can use the same instant for both of its bounds.
  const std::vector<std::pair<std::string, std::string>> stmts = {
      {"newest", with_values(sql::kRecent, {"101"})},
      {"newest, one type", with_values(sql::kRecentOfType, {"'call'", "101"})},
      {"date window", with_values(sql::kByDate, {t0, t1, "101"})},
      {"date window, one type", with_values(sql::kByDateOfType, {t0, t1, "'call'", "101"})},
      {"export", with_values(sql::kExport, {t0, t1})},
      {"search", with_values(sql::kSearch, {"'needle'", "'needle'", "101"})},
      {"today", with_values(sql::kCountDay, {quote_sql(to_stored(day)), quote_sql(to_stored(day))})},
      {"this week", with_values(sql::kCountSince, {quote_sql(to_stored(day))})},
      {"most common type", sql::kMostCommonType},
      {"clean-up", with_values(sql::kCleanup, {"100"})},
  };
  std::printf("\nQuery plans (EXPLAIN QUERY PLAN through the sqlite3 tool):\n");
  for (const auto& [name, s] : stmts) {
    const fs::path sf = b.dir / "plan.sql";
    std::ofstream(sf) << "EXPLAIN QUERY PLAN " << s << ";\n";
    const std::string cmd = "sqlite3 '" + b.file.string() + "' < '" + sf.string() + "' | grep -v '^QUERY PLAN'";
    std::printf("  %s:\n", name.c_str());
    // The tool writes straight to the same output, so the buffered heading has to go out first or
    // it could appear after its plan.
    std::fflush(stdout);
    // The status is that of grep, the last command in the pipe: it is non-zero when no line is
    // left to print.
    if (std::system(cmd.c_str()) != 0) std::printf("    (no plan)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  Bench b;
  b.start();
  if (argc > 2 && std::string(argv[1]) == "--calls") {  // for a profiler: one command, many times
    for (int i = 0, n = std::stoi(argv[2]); i < n; ++i) b.call("get_notification_setting", R"({"key":"volume"})");
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--export") {  // the export rows alone
    std::printf("notification history export vs sqlite3 -json\n");
    // The smaller size has to come first, because load_to only adds rows.
    b.load_to(200000);
    export_rows(b);
    b.load_to(1000000);
    export_rows(b);
    sqlite3_close(b.loader);
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, so
    // leftovers in the directory do not turn a finished run into a failure.
    fs::remove_all(b.dir, ec);
    return 0;
  }
  std::printf("notification database: microseconds per operation, command path vs the sqlite3 tool\n");
  std::printf("%9s  %-13s %10s %10s %8s %10s %10s %8s\n", "rows", "operation", "launcher", "sqlite3", "ratio",
              "cpu ours", "cpu tool", "ratio");
  run_tier(b, 10000, false);
  run_tier(b, 100000, true);
  b.load_to(200000);
  export_rows(b);
  if (!quick) {
    run_tier(b, 1000000, false);
    export_rows(b);
  }
  // Runs last, so the plans are those chosen on the largest table of this run, and before the
  // directory with the database and the script is removed.
  print_plans(b);
  sqlite3_close(b.loader);
  std::error_code ec;
  fs::remove_all(b.dir, ec);
  return 0;
}
