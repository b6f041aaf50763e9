// The statements of the history's reads: rows read into records (a row
// that does not fit is skipped and said), pages of history, the statistics
// and the export's text. They run on the database thread.
// Internal to notification_db.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "notification_db/notification_database.hpp"
#include "notification_db/sqlite_connection.hpp"

namespace vyr::notification_db::detail {

// Reads one row of kColumns; a row written by another program that does not
// fit the record gives the reason instead.
Result<NotificationRecord> read_row(const Query& q);
void skip_row(const Query& q, const std::string& why);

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
    if (rec) page.records.push_back(std::move(rec).value());
    else skip_row(query, rec.error());
  }
  if (query.failed()) return Err(query.error());
  return page;
}

Result<std::int64_t> count(Connection& c, const std::string& sql, std::initializer_list<std::string> params);
Result<NotificationStats> run_stats(Connection& c, json::DateTime now);
// The export's text of [start, end] (the indented list of its records);
// nothing when, written as a JSON string value, it would pass max_bytes.
Result<std::optional<std::string>> run_export(Connection& c, const json::DateTime& start, const json::DateTime& end,
                                              std::size_t max_bytes);

}  // namespace vyr::notification_db::detail
