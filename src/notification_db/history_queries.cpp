// The statements of the history's reads (history_queries.hpp).
#include "notification_db/history_queries.hpp"

#include <algorithm>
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
  s.click_through_rate = s.total_notifications > 0
                             ? static_cast<double>(*clicked) / static_cast<double>(s.total_notifications) * 100.0
                             : 0.0;
  return s;
}

namespace {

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

}  // namespace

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

}  // namespace vyr::notification_db::detail
