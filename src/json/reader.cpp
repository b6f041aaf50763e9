/*
 * Turns JSON text into values by moving one cursor, `cur_`, forward over the text up to `end_`.
 * Structure calls peek at the next byte past whitespace and consume it only once it is accepted,
 * so the callers that read strings, numbers and literals start on the value's first byte. Strings
 * go through a fast scan over plain bytes, and fall back to a slower path that decodes escapes
 * into a buffer. `parse_value` builds a tree by recursion within the depth limit, while
 * `skip_value` checks the same grammar with an explicit stack and keeps nothing. A failure stores
 * its message and position in `error_` and returns false, which must be passed straight up, since
 * the cursor is not put back.
 */
#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/detail/reader.hpp"
#include "json/detail/writer.hpp"
#include "utils/utf8/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyr::json::detail {

namespace {

// Takes an int so that the -1 that `peek_ws` returns at the end of the text can be tested
// directly; it is no digit.
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15 for a hex digit of either case, and -1 for any other byte, which `read_escape`
// turns into a failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- naming values found ------------------------------------------------

std::string describe(const Number& n) {
  std::string s;
  switch (n.kind) {
    case Number::UInt:
      s = "integer `";
      append_u64(s, n.u);
      break;
    case Number::NegInt:
      s = "integer `";
      append_i64(s, n.i);
      break;
    case Number::Float:
      s = "floating point `";
      append_f64(s, n.d);
      break;
  }
  // Closes the backtick that each of the three cases opened.
  s.push_back('`');
  return s;
}

std::string describe_string(std::string_view v) {
  std::string s = "string \"";
  // The bytes are walked as unsigned, or those of a multi-byte UTF-8 character would count as
  // negative, fall under 0x20 and be escaped. As it is, they are copied unchanged.
  for (unsigned char c : v) {
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case 0: s += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          s += "\\u{";
          if (c >> 4) s.push_back(hex[c >> 4]);
          s.push_back(hex[c & 15]);
          s.push_back('}');
        } else {
          s.push_back(static_cast<char>(c));
        }
    }
  }
  s.push_back('"');
  return s;
}

// ---- failures -----------------------------------------------------------

bool TextReader::fail_at(const char* where, std::string message) {
  // The line is counted only when a failure happens, by walking the text again from its start, so
  // successful reads pay nothing for positions. The column is the number of bytes, not characters,
  // between the line's start and `where`.
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p < where; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  error_.message = std::move(message);
  error_.line = line;
  error_.column = static_cast<std::size_t>(where - line_start);
  return false;
}

bool TextReader::fail_here(std::string message) { return fail_at(cur_, std::move(message)); }

// Counting the peeked byte makes the column its 1-based place in the line: in {"a" 1} the missing
// colon is noticed at the 1, offset 5, and reported as column 6. If the peeked byte is a line
// feed, the position is column 0 of the next line. At the end of the text there is no byte to
// count.
bool TextReader::fail_peek(std::string message) { return fail_at(cur_ < end_ ? cur_ + 1 : end_, std::move(message)); }

bool TextReader::invalid_value(const std::string& found, std::string_view expected) {
  std::string m = "invalid value: ";
  m.append(found).append(", expected ").append(expected);
  return fail_here(std::move(m));
}

bool TextReader::invalid_type(std::string_view expected) {
  // A scalar is read in full before the failure is recorded, both to name it and to place the
  // failure after its last byte. A list or object is only named, not entered, so its failure is
  // placed just before the bracket. For 5 where a string is wanted the message is: invalid type:
  // integer `5`, expected a string.
  int c = peek_ws();
  std::string found;
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    case 'n':
      // When the value itself is malformed, the reader called here has already recorded that
      // syntax failure, and it must not be overwritten by the type failure below.
      if (!read_literal("ull")) return false;
      found = "null";
      break;
    case 't':
      if (!read_literal("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      if (!read_literal("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      found = describe_string(s);
      break;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!read_number(n)) return false;
        found = describe(n);
        break;
      }
      return fail_peek("expected value");
  }
  std::string m = "invalid type: ";
  m.append(found).append(", expected ").append(expected);
  return fail_here(std::move(m));
}

// ---- structure ----------------------------------------------------------

int TextReader::skip_ws() noexcept {
  // Reached from `peek_ws` when the next byte is a space or lower, or the text has ended. A
  // control byte that is not JSON whitespace is returned like any other byte, for the caller to
  // refuse.
  const char* p = cur_;
#if defined(__SSE2__)
  // Indented text puts a line feed and a run of spaces before most tokens.
  while (end_ - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i ws =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
    // The movemask fills only 16 bits, so the inverted value is cut to 16; otherwise a block of
    // nothing but whitespace would still look as if it held another byte. With five blanks before
    // a quote the mask is 0x1F at least, `other` has bit 5 as its lowest set bit, and the cursor
    // moves by 5.
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other) {
      cur_ = p + __builtin_ctz(other);
      return static_cast<unsigned char>(*cur_);
    }
    p += 16;
  }
#endif
  // Handles the last bytes, fewer than 16, or the whole text where SSE2 is not available.
  while (p < end_) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++p;
    } else {
      cur_ = p;
      return c;
    }
  }
  cur_ = p;
  return -1;
}

bool TextReader::has_next_element(bool& first, bool& more) {
  int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a list");
  if (c == ']') {
    more = false;
    return true;
  }
  // Before the first element no comma is due, and the byte is not judged here: for [,1] this
  // reports that an element follows, and the value reader then fails on the comma.
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_peek("expected `,` or `]`");
  ++cur_;
  // The comma is already consumed, so a closing bracket here means a list such as [1,], which JSON
  // forbids.
  c = peek_ws();
  if (c == ']') return fail_peek("trailing comma");
  if (c == -1) return fail_peek("EOF while parsing a value");
  more = true;
  return true;
}

bool TextReader::has_next_key(bool& first, bool& more) {
  int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing an object");
  if (c == '}') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    // On success the key's opening quote is still unread, as `read_key` and `read_string` require.
    if (c != '"') return fail_peek("key must be a string");
    more = true;
    return true;
  }
  if (c != ',') return fail_peek("expected `,` or `}`");
  ++cur_;
  c = peek_ws();
  if (c == '"') {
    more = true;
    return true;
  }
  if (c == '}') return fail_peek("trailing comma");
  if (c == -1) return fail_peek("EOF while parsing a value");
  return fail_peek("key must be a string");
}

bool TextReader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    ++cur_;
    return true;
  }
  // A comma means the list is longer than wanted, so both outcomes fail; the second peek only
  // chooses between the messages for [1,2,] and [1,2,3] when two elements were wanted.
  if (c == ',') {
    ++cur_;
    if (peek_ws() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c == -1) return fail_peek("EOF while parsing a list");
  return fail_peek("expected `,` or `]`");
}

bool TextReader::parse_colon() {
  int c = peek_ws();
  if (c == ':') {
    ++cur_;
    return true;
  }
  if (c == -1) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool TextReader::finish() {
  if (peek_ws() != -1) return fail_peek("trailing characters");
  return true;
}

// ---- strings ------------------------------------------------------------

// Advances cur_ over plain bytes (no quote, backslash, control byte; valid
// UTF-8). Stops at the first byte that needs attention.
bool TextReader::scan_string(const char*& run_end) {
  // The scan works on a local pointer and sets `cur_` on the way out. A true result does not mean
  // a closing quote was found: the scan also stops at a backslash, a control byte or the end of
  // the text, so each caller must test `cur_` against `end_` before looking at the byte.
  const char* p = cur_;
  for (;;) {
#if defined(__SSE2__)
    while (end_ - p >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i q = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
      __m128i b = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
      // Signed compare: bytes >= 0x80 are negative, so this also flags them.
      __m128i c = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(q, b), c));
      if (mask) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        goto special;
      }
      p += 16;
    }
#endif
    while (p < end_) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) goto special;
      ++p;
    }
    run_end = p;
    cur_ = p;
    return true;
  special:
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Non-ASCII bytes stop the fast loop so that each sequence can be validated. A length of 0
      // is an invalid sequence; otherwise the whole sequence is stepped over and the scan resumes.
      std::size_t n = utf8::sequence_length(reinterpret_cast<const unsigned char*>(p),
                                            reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) {
        cur_ = p;
        return fail_peek("invalid unicode code point");
      }
      p += n;
      continue;
    }
    run_end = p;
    cur_ = p;
    return true;
  }
}

bool TextReader::read_escape(std::string& out) {
  // cur_ is at the backslash.
  ++cur_;
  if (cur_ >= end_) return fail_here("EOF while parsing a string");
  char e = *cur_++;
  switch (e) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  // Reads exactly four hex digits. With fewer than four bytes left the cursor goes to the end, so
  // the failure is reported there as an unfinished string.
  auto hex4 = [&](std::uint32_t& v) {
    if (end_ - cur_ < 4) {
      cur_ = end_;
      return fail_here("EOF while parsing a string");
    }
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(*cur_++);
      if (h < 0) return fail_here("invalid escape");
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (cur_ >= end_) return fail_here("EOF while parsing a string");
    if (*cur_ != '\\') return fail_peek("unexpected end of hex escape");
    ++cur_;
    if (cur_ >= end_) return fail_here("EOF while parsing a string");
    if (*cur_ != 'u') return fail_peek("unexpected end of hex escape");
    ++cur_;
    std::uint32_t lo = 0;
    if (!hex4(lo)) return false;
    if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
  }
  utf8::append(out, cp);
  return true;
}

bool TextReader::read_string(std::string& out) {
  ++cur_;  // opening quote
  const char* start = cur_;
  const char* run_end;
  if (!scan_string(run_end)) return false;
  if (cur_ < end_ && *cur_ == '"') {
    // Without escapes the bytes of the text are the string, so one copy is enough.
    out.assign(start, run_end);
    ++cur_;
    return true;
  }
  return read_string_slow(out, start);
}

bool TextReader::read_text(Text& out) {
  ++cur_;  // opening quote
  const char* start = cur_;
  const char* run_end;
  if (!scan_string(run_end)) return false;
  if (cur_ < end_ && *cur_ == '"') {
    ++cur_;
    out = arena_.make(std::string_view(start, static_cast<std::size_t>(run_end - start)), remaining());
    return true;
  }
  // Escaped strings are decoded into `scratch_` first, because their final length is not known
  // until the closing quote; the arena then copies them at their exact size.
  if (!read_string_slow(scratch_, start)) return false;
  out = arena_.make(scratch_, remaining());
  return true;
}

Text TextArena::make(std::string_view s, std::size_t left) {
  if (s.size() <= Text::kInline) return Text(s);
  // On the first call and after a block is retired both pointers are null, so there is no room and
  // a new block is made.
  if (static_cast<std::size_t>(end_ - next_) < s.size()) {
    // A long string gets a block of its own rather than retiring a block
    // with room left.
    if (s.size() > kLargestBlock / 4) return Text(s);
    retire();
    // The block is no larger than the strings still to come could fill, yet always holds `s`. With
    // a 100-byte string, 300 bytes left and a next size of 1024 it gets 400 bytes. The next size
    // doubles from 1024 up to 256 KiB.
    const std::size_t capacity = std::max(s.size(), std::min(next_size_, s.size() + left));
    block_ = TextBlock::make(capacity, kArenaShare);
    next_ = block_->bytes();
    end_ = next_ + capacity;
    handed_ = 0;
    next_size_ = std::min(next_size_ * 2, kLargestBlock);
  }
  std::memcpy(next_, s.data(), s.size());
  // The new `Text` takes over one of the references the arena already holds. `handed_` must go up
  // once for each, or `retire` would give back the wrong number.
  Text t(next_, s.size(), block_);
  next_ += s.size();
  ++handed_;
  return t;
}

void TextArena::retire() noexcept {
  if (!block_) return;
  // Gives back in one step the references not handed out. If the count before the subtraction
  // equals `unused`, no string holds the block any longer and it is freed here. With three handed
  // out and one already dropped, the count is `kArenaShare` - 1 against `kArenaShare` - 3 unused,
  // so two references remain and the block lives on.
  const std::int64_t unused = kArenaShare - handed_;
  if (block_->refs.fetch_sub(unused, std::memory_order_acq_rel) == unused) TextBlock::free_block(block_);
  block_ = nullptr;
  next_ = end_ = nullptr;
}

bool TextReader::read_string_slow(std::string& out, const char* start) {
  // Entered with `cur_` at the byte that stopped the scan, so start to `cur_` is the plain
  // beginning. From there each round decodes one escape and appends the plain run after it, until
  // the closing quote.
  out.assign(start, cur_);
  for (;;) {
    if (cur_ >= end_) return fail_here("EOF while parsing a string");
    char c = *cur_;
    if (c == '"') {
      ++cur_;
      return true;
    }
    if (c == '\\') {
      if (!read_escape(out)) return false;
    } else {
      // A control byte.
      ++cur_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const char* run = cur_;
    const char* run_end;
    if (!scan_string(run_end)) return false;
    out.append(run, run_end);
  }
}

bool TextReader::plain_string(std::string_view& out, const char*& start, bool& plain) {
  ++cur_;  // opening quote
  start = cur_;
  const char* run_end;
  if (!scan_string(run_end)) return false;
  plain = cur_ < end_ && *cur_ == '"';
  if (plain) {
    out = std::string_view(start, static_cast<std::size_t>(run_end - start));
    ++cur_;
  }
  return true;
}

bool TextReader::read_key(std::string_view& out) {
  const char* start;
  bool plain;
  if (!plain_string(out, start, plain)) return false;
  if (plain) return true;
  // The key's view then points into `scratch_`, which `read_text` and `skip_value` also use for
  // escapes. A caller that needs the key after reading its value must copy it first.
  if (!read_string_slow(scratch_, start)) return false;
  out = scratch_;
  return true;
}

bool TextReader::read_view(std::string_view& out) {
  const char* start;
  bool plain;
  if (!plain_string(out, start, plain)) return false;
  if (plain) return true;
  if (cur_ < end_ && *cur_ == '\\') return fail_here("a string with escapes cannot be read as a view of the text");
  // A control byte or the end of the text: the failure is the one any
  // string read reports.
  return read_string_slow(scratch_, start);
}

// ---- literals and numbers -------------------------------------------------

bool TextReader::read_literal(const char* rest) {
  // The first letter is skipped unchecked because the caller has peeked it. What follows the
  // literal is not looked at: nullx passes here, and the x is refused when the next token is read.
  ++cur_;
  for (const char* r = rest; *r; ++r) {
    if (cur_ >= end_) return fail_here("EOF while parsing a value");
    if (*cur_++ != *r) return fail_here("expected ident");
  }
  return true;
}

bool TextReader::read_number(Number& out) {
  const char* start = cur_;
  bool neg = false;
  if (*cur_ == '-') {
    neg = true;
    ++cur_;
  }
  if (cur_ >= end_) return fail_here("EOF while parsing a value");
  char c = *cur_++;
  std::uint64_t acc = 0;
  bool is_float = false;
  // Marks the first integer digit, past any minus sign, for the magnitude test at the end.
  const char* int_start = cur_ - 1;
  if (c == '0') {
    // JSON allows no leading zeros, so 01 fails here, while 0, 0.5 and 0e1 go on.
    if (cur_ < end_ && is_digit(*cur_)) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    acc = static_cast<std::uint64_t>(c - '0');
    while (cur_ < end_ && is_digit(*cur_)) {
      auto d = static_cast<std::uint64_t>(*cur_ - '0');
      // Tests before multiplying, so `acc` cannot wrap. 18446744073709551615 still fits: at its
      // last digit `acc` equals the limit 1844674407370955161. With a last digit of 6 the limit is
      // one lower and the number becomes a float.
      if (acc > (UINT64_MAX - d) / 10) {
        is_float = true;  // beyond 64 bits: read as a float
        while (cur_ < end_ && is_digit(*cur_)) ++cur_;
        break;
      }
      acc = acc * 10 + d;
      ++cur_;
    }
  } else {
    return fail_here("invalid number");
  }
  const char* int_end = cur_;
  long long exp_value = 0;
  if (cur_ < end_ && *cur_ == '.') {
    ++cur_;
    const char* digits = cur_;
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
    if (cur_ == digits) {
      if (cur_ < end_) return fail_peek("invalid number");
      return fail_peek("EOF while parsing a value");
    }
    is_float = true;
  }
  const char* mant_end = cur_;
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    bool eneg = false;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) {
      eneg = *cur_ == '-';
      ++cur_;
    }
    if (cur_ >= end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*cur_)) {
      ++cur_;
      return fail_here("invalid number");
    }
    while (cur_ < end_ && is_digit(*cur_)) {
      // The exponent stops growing at nine digits, so a long run of digits cannot overflow it; the
      // remaining digits are still consumed. The value serves only the magnitude test below, since
      // `from_chars` reads the exponent itself.
      if (exp_value < 100000000) exp_value = exp_value * 10 + (*cur_ - '0');
      ++cur_;
    }
    if (eneg) exp_value = -exp_value;
    is_float = true;
  }
  if (!is_float) {
    if (!neg) {
      out.kind = Number::UInt;
      out.u = acc;
    } else if (acc == 0) {
      // An integer cannot hold the sign of -0, so it is kept as a float.
      out.kind = Number::Float;
      out.d = -0.0;
    } else if (acc <= (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
      out.kind = Number::NegInt;
      // Negating as unsigned also covers the lowest value: 9223372036854775808 maps to INT64_MIN,
      // where negating a signed value would overflow. One further down no longer fits and becomes
      // a float.
      out.i = static_cast<std::int64_t>(0 - acc);
    } else {
      out.kind = Number::Float;
      out.d = -static_cast<double>(acc);
    }
    return true;
  }
  out.kind = Number::Float;
  auto res = std::from_chars(start, cur_, out.d);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow this way. Decide which
    // from the decimal magnitude: only overflow is an error.
    long long magnitude = 0;
    bool found = false;
    for (const char* p = int_start; p < int_end; ++p) {
      if (*p != '0') {
        // The magnitude is the power of ten that scales a fraction 0.d..., where d is the first
        // nonzero digit: 123 gives 3, and 0.001 gives -2.
        magnitude = int_end - p;
        found = true;
        break;
      }
    }
    if (!found && int_end < mant_end) {
      for (const char* p = int_end + 1; p < mant_end; ++p) {
        if (*p != '0') {
          magnitude = -(p - (int_end + 1));
          found = true;
          break;
        }
      }
    }
    // Doubles run out far from zero on either side, so the sign of the sum is enough. 1e400 gives
    // 1 + 400 and fails; 1e-400 gives 1 - 400 and becomes a zero with the number's sign. The zero
    // has to be set here because `from_chars` leaves its output untouched when out of range.
    if (found && magnitude + exp_value > 0) return fail_here("number out of range");
    out.d = neg ? -0.0 : 0.0;
  }
  return true;
}

// ---- skipping and values ------------------------------------------------------

bool TextReader::skip_value() {
  // The stack holds one opening bracket for each container still open. In [1,{}] the list is
  // pushed, 1 ends and the comma leads to the next value, the empty object ends at once without
  // being pushed, and the last bracket pops the list.
  skip_stack_.clear();
  for (;;) {
    // A value is expected here.
    int c = peek_ws();
    switch (c) {
      case -1: return fail_peek("EOF while parsing a value");
      case 'n':
        if (!read_literal("ull")) return false;
        break;
      case 't':
        if (!read_literal("rue")) return false;
        break;
      case 'f':
        if (!read_literal("alse")) return false;
        break;
      case '"': {
        ++cur_;
        for (;;) {
          const char* run_end;
          if (!scan_string(run_end)) return false;
          if (cur_ >= end_) return fail_here("EOF while parsing a string");
          if (*cur_ == '"') {
            ++cur_;
            break;
          }
          if (*cur_ == '\\') {
            // The decoded bytes are thrown away; the escape is read only so that a malformed one
            // fails as it would in a real read.
            scratch_.clear();
            if (!read_escape(scratch_)) return false;
          } else {
            ++cur_;
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
          }
        }
        break;
      }
      case '[': {
        ++cur_;
        int n = peek_ws();
        if (n == -1) return fail_peek("EOF while parsing a list");
        if (n == ']') {
          ++cur_;
          break;
        }
        skip_stack_.push_back('[');
        // Goes back to the top to read the first element; a break would instead treat the list as
        // a finished value.
        continue;
      }
      case '{': {
        ++cur_;
        int n = peek_ws();
        if (n == -1) return fail_peek("EOF while parsing an object");
        if (n == '}') {
          ++cur_;
          break;
        }
        if (n != '"') return fail_peek("key must be a string");
        std::string_view k;
        if (!read_key(k) || !parse_colon()) return false;
        skip_stack_.push_back('{');
        continue;
      }
      default:
        if (c == '-' || is_digit(c)) {
          Number num;
          if (!read_number(num)) return false;
          break;
        }
        return fail_peek("expected value");
    }
    // A value ended: close the containers that end here.
    for (;;) {
      // Returns before looking for more whitespace, so `cur_` stands right after the value's last
      // byte. `MemberCursor::next_text` relies on this to cut out the value's exact text.
      if (skip_stack_.empty()) return true;
      int n = peek_ws();
      if (skip_stack_.back() == '[') {
        if (n == ',') {
          ++cur_;
          int m = peek_ws();
          // The end of the text is not tested here, as the next round reports it when it looks for
          // a value.
          if (m == ']') return fail_peek("trailing comma");
          break;  // next element
        }
        if (n == ']') {
          ++cur_;
          skip_stack_.pop_back();
          continue;
        }
        if (n == -1) return fail_peek("EOF while parsing a list");
        return fail_peek("expected `,` or `]`");
      }
      if (n == ',') {
        ++cur_;
        int m = peek_ws();
        if (m == '}') return fail_peek("trailing comma");
        if (m == -1) return fail_peek("EOF while parsing a value");
        if (m != '"') return fail_peek("key must be a string");
        std::string_view k;
        if (!read_key(k) || !parse_colon()) return false;
        break;  // next member value
      }
      if (n == '}') {
        ++cur_;
        skip_stack_.pop_back();
        continue;
      }
      if (n == -1) return fail_peek("EOF while parsing an object");
      return fail_peek("expected `,` or `}`");
    }
  }
}

bool TextReader::parse_value(Value& out) {
  int c = peek_ws();
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n': out = Value(); return read_literal("ull");
    case 't': out = Value(true); return read_literal("rue");
    case 'f': out = Value(false); return read_literal("alse");
    case '"': {
      Text s;
      if (!read_text(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      // Each open level costs one call of this function, so the limit in `enter` also bounds the
      // recursion. The failure paths below skip `leave`, which leaves the level counted; a reader
      // that has failed is not meant to go on.
      if (!enter()) return false;
      Value::Array a;
      bool first = true, more = false;
      for (;;) {
        if (!has_next_element(first, more)) return false;
        if (!more) break;
        if (!parse_value(a.emplace_back())) return false;
      }
      close();
      leave();
      out = Value(std::move(a));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      out = Value(Value::Object());
      Value::Object& o = out.as_object();
      bool first = true, more = false;
      std::string key;
      // Taken just after the brace, so that `expected_members` measures only this object's
      // members. If the first 16 took 800 bytes and 100000 are left, it guesses 2000 members plus
      // a sixteenth, 2125.
      const std::size_t start = consumed();
      for (;;) {
        if (!has_next_key(first, more)) return false;
        if (!more) break;
        // A large object is sized once from its first members' length and
        // the text left, instead of doubling (and moving every member) step
        // by step; it still grows if the guess was short.
        if (o.size() == kSizingSample) o.reserve(o.size() + expected_members(start));
        // The key is read into a string of its own rather than as a view, because the object takes
        // it over and the value read next may reuse `scratch_`.
        if (!read_string(key) || !parse_colon()) return false;
        Value v;
        if (!parse_value(v)) return false;
        o.append_unordered(std::move(key), std::move(v));
        key = std::string();
      }
      close();
      leave();
      o.settle();  // sorted, and of a repeated key the last one wins
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!read_number(n)) return false;
        switch (n.kind) {
          case Number::UInt: out = Value(n.u); break;
          case Number::NegInt: out = Value(n.i); break;
          case Number::Float: out = Value(n.d); break;
        }
        return true;
      }
      return fail_peek("expected value");
  }
}

}  // namespace vyr::json::detail
