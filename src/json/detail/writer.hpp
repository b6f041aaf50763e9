// Text writer shared by the Value writer and the record writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/datetime.hpp"
#include "json/value.hpp"

namespace vyr::json::detail {

// Shortest text that reads back as the same value of its own width, laid out
// as the JSON forms need ("10.0", "1e16", "1e-6", "0.33333334").
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
void append_quoted(std::string& out, std::string_view s);
// Formats into buf (at least 32 bytes); returns the length.
std::size_t format_f64(char* buf, double d);
std::size_t format_f32(char* buf, float f);
// Length of the quoted, escaped form of s.
std::size_t quoted_size(std::string_view s);
std::size_t u64_size(std::uint64_t v);
// Bytes from p before the first one that a JSON string must escape.
std::size_t plain_prefix(const char* p, const char* end);
// The letter of the escape of c ('u' for \u00XX), or 0 when it is written as is.
char escape_letter(unsigned char c);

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
  void datetime(const DateTime& t) {
    out_.push_back('"');
    append_rfc3339(out_, t);
    out_.push_back('"');
  }

  // Containers: begin, then item()/key() before each element or member, then
  // end() with the number of items written.
  void begin_array() {
    out_.push_back('[');
    ++depth_;
  }
  void begin_object() {
    out_.push_back('{');
    ++depth_;
  }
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

// Measures the text a Writer would produce, so that the writer can reserve
// the exact size once: a large manifest then costs one allocation instead of
// a chain of doublings, each copying and touching fresh pages.
class Sizer {
 public:
  explicit Sizer(bool indented) : indented_(indented) {}
  std::size_t size() const noexcept { return n_; }

  void null() { n_ += 4; }
  void boolean(bool b) { n_ += b ? 4 : 5; }
  void u64(std::uint64_t v) { n_ += u64_size(v); }
  void i64(std::int64_t v) {
    n_ += v < 0 ? 1 + u64_size(0 - static_cast<std::uint64_t>(v)) : u64_size(static_cast<std::uint64_t>(v));
  }
  void f64(double d) {
    char buf[40];
    n_ += format_f64(buf, d);
  }
  void f32(float f) {
    char buf[40];
    n_ += format_f32(buf, f);
  }
  void string(std::string_view s) { n_ += quoted_size(s); }
  void datetime(const DateTime& t) {
    std::string tmp;
    append_rfc3339(tmp, t);
    n_ += tmp.size() + 2;
  }
  void begin_array() {
    ++n_;
    ++depth_;
  }
  void begin_object() {
    ++n_;
    ++depth_;
  }
  void item(std::size_t index) {
    if (index) ++n_;
    if (indented_) n_ += 1 + 2 * static_cast<std::size_t>(depth_);
  }
  void key(std::size_t index, std::string_view k) {
    item(index);
    n_ += quoted_size(k) + (indented_ ? 2 : 1);
  }
  void end_array(std::size_t count) { close(count); }
  void end_object(std::size_t count) { close(count); }
  void value(const Value& v);

 private:
  void close(std::size_t count) {
    --depth_;
    if (indented_ && count) n_ += 1 + 2 * static_cast<std::size_t>(depth_);
    ++n_;
  }
  std::size_t n_ = 0;
  bool indented_;
  int depth_ = 0;
};

}  // namespace vyr::json::detail
