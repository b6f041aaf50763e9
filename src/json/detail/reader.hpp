// Pull reader over JSON text. Record readers drive it directly, so reading a
// record never builds a Value tree. Every primitive returns false after
// recording the first failure; callers only propagate the false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"

namespace vyr::json::detail {

struct Number {
  enum Kind : std::uint8_t { UInt, NegInt, Float } kind = UInt;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

// How a value found is named in type and value failures ("integer `5`", ...).
std::string describe(const Number& n);
std::string describe_string(std::string_view s);
std::string describe(const Value& v);

// Packs the longer strings of one parse into shared blocks, so a document
// of many strings costs a few allocations. A block lives while any string
// in it does; blocks stay small enough that one string kept from a large
// document keeps little else.
class TextArena {
 public:
  TextArena() noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena() { retire(); }
  // `left` bounds the bytes of the strings still to come: the text not yet
  // read (escapes only shorten a string).
  Text make(std::string_view s, std::size_t left);

 private:
  void retire() noexcept;
  // While a block is filled, the arena holds this many references to it and
  // hands them to the strings it makes without touching the count; what it
  // did not hand out is given back when the block is retired.
  static constexpr std::int64_t kArenaShare = std::int64_t{1} << 62;
  static constexpr std::size_t kFirstBlock = 1024;
  static constexpr std::size_t kLargestBlock = 256 * 1024;
  TextBlock* block_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::int64_t handed_ = 0;
  std::size_t next_size_ = kFirstBlock;
};

class TextReader {
 public:
  // Lists and objects may nest this deep; the 128th level fails.
  static constexpr int kMaxDepth = 128;
  // Members read before a large object or map is sized from their length.
  static constexpr std::size_t kSizingSample = 16;

  explicit TextReader(std::string_view text) noexcept
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  // Skips whitespace and returns the next byte without consuming it, or -1 at
  // the end of the text.
  int peek_ws() noexcept {
    // Compact text has no whitespace between tokens: one test settles it.
    if (cur_<end_&& static_cast<unsigned char>(*cur_)> ' ') return static_cast<unsigned char>(*cur_);
    return skip_ws();
  }
  // Guesses the number of members of a large object or map from the length of
  // its first kSizingSample members and the text left. The guess runs a
  // sixteenth over, since a short guess costs a second full rehash or move
  // (an eighth over measured slower: the larger table costs more than it saves).
  std::size_t expected_members(std::size_t start) const noexcept {
    const std::size_t per_member = (consumed() - start) / kSizingSample;
    if (per_member == 0) return remaining();
    const std::size_t n = remaining() / per_member;
    return n + n / 16;
  }
  void advance() noexcept { ++cur_; }
  bool at_end() const noexcept { return cur_ >= end_; }
  // Bytes read so far, and bytes left to read.
  std::size_t consumed() const noexcept { return static_cast<std::size_t>(cur_ - begin_); }
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - cur_); }

  // Failures. "here" stops at the current point, "peek" just after the byte
  // looked at (or at the end of the text).
  bool fail_here(std::string message);
  bool fail_peek(std::string message);
  bool fail_at(const char* where, std::string message);
  Error take_error() { return std::move(error_); }
  const Error& error() const noexcept { return error_; }

  // Consumes the opening bracket or brace just peeked, counting the level.
  bool enter() {
    if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
    ++cur_;
    return true;
  }
  void leave() noexcept { ++remaining_depth_; }

  // Iteration over the list or object just entered. has_next_* sets more to
  // false when the closing bracket is next (not consumed); end_* consumes it.
  bool has_next_element(bool& first, bool& more);
  bool has_next_key(bool& first, bool& more);
  bool end_seq();                    // after the last wanted element of a fixed-length list
  void close() noexcept { ++cur_; }  // consumes the peeked closing bracket

  // Strings: call with the opening quote peeked. read_string replaces out.
  bool read_string(std::string& out);
  // The same for a Value's string, whose bytes go to this reader's arena.
  bool read_text(Text& out);
  // A member key: the view points into the text, or into a scratch buffer
  // when the key held escapes; valid until the next key is read.
  bool read_key(std::string_view& out);
  // A string as a view into the text itself, valid while the text is. A
  // string holding an escape has no such view: it fails the read.
  bool read_view(std::string_view& out);
  bool parse_colon();

  // Numbers: call with '-' or a digit peeked.
  bool read_number(Number& out);
  // Literals: call with the first letter peeked.
  bool read_literal(const char* rest);  // rest = "ull", "rue", "alse"

  // Reads and discards one value of any kind and depth, without recursion.
  bool skip_value();
  // Reads one value into a Value, within the depth limit.
  bool parse_value(Value& out);

  // The next value is not of the wanted kind: reports the invalid-type
  // failure naming what is there (or the syntax failure found reading it).
  bool invalid_type(std::string_view expected);
  bool invalid_value(const std::string& found, std::string_view expected);

  // Only whitespace may follow the complete value.
  bool finish();

 private:
  int skip_ws() noexcept;
  bool read_string_slow(std::string& out, const char* start);
  bool read_escape(std::string& out);
  bool scan_string(const char*& run_end);
  // Consumes the opening quote and the plain bytes after it; `plain` tells
  // whether the closing quote came next (then `out` views the string and
  // the quote is consumed too), else the string goes on from `start`.
  bool plain_string(std::string_view& out, const char*& start, bool& plain);

  const char* begin_;
  const char* cur_;
  const char* end_;
  int remaining_depth_ = kMaxDepth;
  Error error_;
  std::string scratch_;
  std::vector<char> skip_stack_;
  TextArena arena_;
};

}  // namespace vyr::json::detail
