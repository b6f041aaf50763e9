/*
 * Turns SQLite calls into Status and Result values. Connection::query hands out a Query around a
 * cached statement; the caller binds in parameter order, steps, and reads columns before stepping
 * again. A failed bind or step sticks to its Query, while Connection keeps the first damage it saw
 * until the next successful open. Each Query must end before close(), which finalizes the
 * statement it points to.
 */
#include "notification_db/sqlite_connection.hpp"

namespace vyr::notification_db {

std::string sqlite_error_text(int extended_code, std::string_view message) {
  std::string s = "error returned from database: (code: ";
  s.append(std::to_string(extended_code)).append(") ").append(message);
  return s;
}

Query::~Query() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
  int rc = sqlite3_bind_text64(stmt_, next_++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && !failed_) {
    failed_ = true;
    error_ = conn_->error_text();
  }
  return *this;
}

Query& Query::bind(std::int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, next_++, v);
  if (rc != SQLITE_OK && !failed_) {
    failed_ = true;
    error_ = conn_->error_text();
  }
  return *this;
}

Query& Query::bind_null() {
  int rc = sqlite3_bind_null(stmt_, next_++);
  if (rc != SQLITE_OK && !failed_) {
    failed_ = true;
    error_ = conn_->error_text();
  }
  return *this;
}

bool Query::step() {
  // A failed bind stops the statement from running with a missing value. False thus means done or
  // failed; failed() tells which.
  if (failed_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    failed_ = true;
    error_ = conn_->error_text();
  }
  return false;
}

Status Query::run() {
  while (step()) {
  }
  if (failed_) return Err(error_);
  return {};
}

std::string_view Query::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  // NULL and an empty string both read as an empty view; is_null() tells them apart.
  if (!p) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

Status Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The text is taken before the close, which frees the handle that holds it.
    std::string text = db ? sqlite_error_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                          : sqlite_error_text(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return Err(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  db_ = db;
  damage_.clear();
  return {};
}

void Connection::close() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string Connection::error_text() {
  if (!db_) return sqlite_error_text(SQLITE_MISUSE, "the database is not open");
  const int code = sqlite3_extended_errcode(db_);
  std::string text = sqlite_error_text(code, sqlite3_errmsg(db_));
  // The low byte is the primary code: SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff gives 11,
  // SQLITE_CORRUPT.
  if (damage_.empty() && ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB)) damage_ = text;
  return text;
}

Result<std::unique_ptr<Query>> Connection::query(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
      std::string text = error_text();
      sqlite3_finalize(stmt);
      return Err(std::move(text));
    }
    it = cache_.emplace(sql, stmt).first;
  }
  // Two live Query objects for one text would share bindings and position, so the first must end
  // before the second is requested.
  return std::make_unique<Query>(*this, it->second);
}

Status Connection::exec(const std::string& sql) {
  auto q = query(sql);
  if (!q) return Err(q.error());
  return (*q)->run();
}

}  // namespace vyr::notification_db
