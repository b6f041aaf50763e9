// A thin owner of one SQLite connection and its prepared statements. Used
// only on the database thread; nothing here is thread-safe.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/result.hpp"

namespace vyr::notification_db {

using shell::Err;
using shell::Result;
using shell::Status;

// "error returned from database: (code: 1555) UNIQUE constraint failed: ..."
std::string sqlite_error_text(int extended_code, std::string_view message);

class Connection;

// A prepared statement in use: bindings are 1-based in statement order; the
// statement is reset and its bindings cleared when the Query ends, so the
// cached statement is ready for the next caller.
class Query {
 public:
  Query(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  Query& bind(std::string_view text);
  Query& bind(std::int64_t v);
  Query& bind_null();
  template <class T>
  Query& bind(const std::optional<T>& v) {
    return v ? bind(*v) : bind_null();
  }

  // One step: true with a row, false when done; an error is kept and
  // reported by error().
  bool step();
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // Runs to the end, discarding rows; the error text on failure.
  Status run();

  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int type(int col) const { return sqlite3_column_type(stmt_, col); }
  std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string_view text(int col) const;

 private:
  Connection* conn_;
  sqlite3_stmt* stmt_;
  int next_ = 1;
  bool failed_ = false;
  std::string error_;
};

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Opens or creates the file (read-write) with extended result codes.
  Status open(const std::string& path);
  void close();
  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() { return db_; }

  // The text of the connection's last error.
  std::string error_text();
  // True once a statement since the last open() found the file damaged or
  // not a database at all (SQLITE_CORRUPT, SQLITE_NOTADB); close() keeps it.
  bool damaged() const { return !damage_.empty(); }
  // The error text of the first such finding.
  const std::string& damage() const { return damage_; }

  // A statement from the cache, prepared on first use. The cache holds the
  // fixed statement texts of this module only, so it stays small.
  Result<std::unique_ptr<Query>> query(const std::string& sql);
  // One statement run to its end (schema, pragmas).
  Status exec(const std::string& sql);
  std::int64_t changes() const { return sqlite3_changes64(db_); }

 private:
  sqlite3* db_ = nullptr;
  std::string damage_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace vyr::notification_db
