// The statements of the history's reads (history_queries.hpp).
#include "notification_db/history_queries.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include "json/detail/writer.hpp"
#include "notification_db/statements.hpp"
#include "notification_db/stored_time.hpp"
#include "utils/diag_log/diag_log.hpp"

namespace vyr::notification_db::detail {

using namespace sql;

Result<NotificationRecord> read_row(const Query& q) {
  static constexpr const char* kNames[] = {"id",        "notification_type", "title",        "message",
                                           "timestamp", "dismissed_at",      "clicked_at",   "action_taken",
                                           "priority",  "duration",          "sound_played", "metadata"};
  auto bad = [](int col, const std::string& why) { return Err(std::string("column ") + kNames[col] + ": " + why); };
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
  s.click_through_rate = s.total_notifications > 0
                             ? static_cast<double>(*clicked) / static_cast<double>(s.total_notifications) * 100.0
                             : 0.0;
  return s;
}

namespace {

// The export's text, written in one pass straight into the one string that
// is handed on: the indented list of records, laid out as the indented
// writer lays it out, from the row's own columns (no record, list or second
// text is made). The reply is this text as a JSON string value; its length
// as such is counted alongside, since that is what the bound is on.
class ExportText {
 public:
  explicit ExportText(std::size_t max_bytes) {
    // Reserved whole up front (below the bound): the pages are only taken
    // as the text reaches them, and the text is never moved to grow.
    if (max_bytes <= kReserveAtMost) out_.reserve(max_bytes);
    buf_.resize(kScratch);
    p_ = buf_.data();
    put("[", 1, 0);
  }

  // The reply's length so far as a JSON string value, without its quotes.
  std::size_t json_size() const { return out_.size() + static_cast<std::size_t>(p_ - buf_.data()) + escapes_; }

  // Writes one row; false when it cannot be read as a record.
  bool row(const Query& q, std::size_t index) {
    std::string_view text[12];
    bool present[12] = {};
    // The columns as the row reader takes them: a row it would skip is
    // skipped here too.
    for (int col = 0; col < 12; ++col) {
      if (col == 9) {
        if (!q.is_null(9)) {
          if (q.type(9) != SQLITE_INTEGER) return false;
          present[9] = true;
          duration_ = q.int64(9);
        }
        continue;
      }
      if (q.is_null(col)) {
        if (kRequired[col]) return false;
        continue;
      }
      present[col] = true;
      text[col] = q.text(col);
    }
    dates_.clear();
    std::size_t date_at[12] = {}, date_end[12] = {};
    for (int col : {4, 5, 6}) {
      if (!present[col]) continue;
      auto t = json::parse_rfc3339(text[col]);
      if (!t) return false;
      date_at[col] = dates_.size();
      json::append_rfc3339(dates_, *t);
      date_end[col] = dates_.size();
    }
    std::size_t texts = 0;
    for (int col = 0; col < 12; ++col)
      if (present[col] && !kDate[col]) texts += text[col].size();
    // An escaped text is at most 6 bytes for each of its own; the layout,
    // the dates and the number take less than the rest.
    room(6 * texts + dates_.size() + 1024);
    if (index) put(",", 1, 0);
    put("\n  {", 4, 1);
    for (int col = 0; col < 12; ++col) {
      put(kKeys[col].data(), kKeys[col].size(), 3);
      if (!present[col]) {
        put("null", 4, 0);
      } else if (col == 9) {
        p_ = std::to_chars(p_, p_ + 24, duration_).ptr;
      } else if (kDate[col]) {
        put("\"", 1, 1);
        put(dates_.data() + date_at[col], date_end[col] - date_at[col], 0);
        put("\"", 1, 1);
      } else {
        quoted(text[col]);
      }
    }
    put("\n  }", 4, 1);
    return true;
  }

  // Closes the list; nothing when the whole would pass max_bytes.
  std::optional<std::string> finish(std::size_t rows, std::size_t max_bytes) {
    room(4);
    if (rows) put("\n", 1, 1);
    put("]", 1, 0);
    flush();
    if (json_size() + 2 > max_bytes) return std::nullopt;
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kScratch = 256 * 1024;
  static constexpr std::size_t kReserveAtMost = std::size_t{1} << 30;
  static constexpr bool kRequired[12] = {true, true, true, true, true, false, false, false, true, false, false, false};
  static constexpr bool kDate[12] = {false, false, false, false, true, true, true, false, false, false, false, false};
  // Each member's line break, indent and key (three bytes a JSON string
  // escapes: the break and two quotes).
  static constexpr std::string_view kKeys[12] = {
      "\n    \"id\": ",          ",\n    \"notification_type\": ", ",\n    \"title\": ",
      ",\n    \"message\": ",    ",\n    \"timestamp\": ",         ",\n    \"dismissed_at\": ",
      ",\n    \"clicked_at\": ", ",\n    \"action_taken\": ",      ",\n    \"priority\": ",
      ",\n    \"duration\": ",   ",\n    \"sound_played\": ",      ",\n    \"metadata\": ",
  };

  // n bytes, `escaped` of which the reply's JSON string escapes.
  void put(const char* s, std::size_t n, std::size_t escaped) {
    std::memcpy(p_, s, n);
    p_ += n;
    escapes_ += escaped;
  }
  // The scratch holds at least n more bytes.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(buf_.data() + buf_.size() - p_) >= n) return;
    flush();
    if (buf_.size() < n) buf_.resize(n);
    p_ = buf_.data();
  }
  void flush() {
    out_.append(buf_.data(), static_cast<std::size_t>(p_ - buf_.data()));
    p_ = buf_.data();
  }
  // s as a JSON string, as the record writer writes it.
  void quoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    put("\"", 1, 1);
    const char* at = s.data();
    const char* end = at + s.size();
    while (at < end) {
      const std::size_t plain = json::detail::plain_prefix(at, end);
      put(at, plain, 0);
      at += plain;
      if (at == end) break;
      const auto c = static_cast<unsigned char>(*at++);
      const char e = json::detail::escape_letter(c);
      if (e == 'u') {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        put(u, 6, 1);
      } else {
        const char l[2] = {'\\', e};
        put(l, 2, e == '"' || e == '\\' ? 2 : 1);
      }
    }
    put("\"", 1, 1);
  }

  std::string out_;
  std::vector<char> buf_;
  char* p_ = nullptr;
  std::size_t escapes_ = 0;
  std::string dates_;
  std::int64_t duration_ = 0;
};

}  // namespace

Result<std::optional<std::string>> run_export(Connection& c, const json::DateTime& start, const json::DateTime& end,
                                              std::size_t max_bytes) {
  auto q = c.query(kExport);
  if (!q) return Err(q.error());
  Query& query = **q;
  query.bind(to_stored(start)).bind(to_stored(end));

  ExportText text(max_bytes);
  std::size_t n = 0;
  while (query.step()) {
    if (!text.row(query, n)) {
      // The row reader says why.
      auto rec = read_row(query);
      skip_row(query, rec ? std::string("unreadable") : rec.error());
      continue;
    }
    ++n;
    // The two quotes at least are still to come: past the bound already.
    if (text.json_size() + 2 > max_bytes) return std::optional<std::string>();
  }
  if (query.failed()) return Err(query.error());
  return text.finish(n, max_bytes);
}

}  // namespace vyr::notification_db::detail
