// Text writer shared by the Value writer and the record writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace vyr::json::detail {

// Shortest text that reads back as the same value of its own width, laid out
// as the JSON forms need ("10.0", "1e16", "1e-6", "0.33333334").
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
void append_quoted(std::string& out, std::string_view s);

class Writer {
 public:
  explicit Writer(bool indented) : indented_(indented) {}

  std::string& out() noexcept { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

  void null() { out_.append("null", 4); }
  void boolean(bool b) { b ? out_.append("true", 4) : out_.append("false", 5); }
  void u64(std::uint64_t v) { append_u64(out_, v); }
  void i64(std::int64_t v) { append_i64(out_, v); }
  void f64(double d) { append_f64(out_, d); }
  void f32(float f) { append_f32(out_, f); }
  void string(std::string_view s) { append_quoted(out_, s); }

  // Containers: begin, then item()/key() before each element or member, then
  // end() with the number of items written.
  void begin_array() { out_.push_back('['); ++depth_; }
  void begin_object() { out_.push_back('{'); ++depth_; }
  void item(std::size_t index) {
    if (index) out_.push_back(',');
    if (indented_) newline(depth_);
  }
  void key(std::size_t index, std::string_view k) {
    item(index);
    append_quoted(out_, k);
    indented_ ? out_.append(": ", 2) : out_.append(":", 1);
  }
  void end_array(std::size_t count) { close(count, ']'); }
  void end_object(std::size_t count) { close(count, '}'); }

  void value(const Value& v);

 private:
  void close(std::size_t count, char bracket) {
    --depth_;
    if (indented_ && count) newline(depth_);
    out_.push_back(bracket);
  }
  void newline(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  std::string out_;
  bool indented_;
  int depth_ = 0;
};

}  // namespace vyr::json::detail
