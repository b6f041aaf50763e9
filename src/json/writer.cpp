/*
 * Writes JSON numbers and quoted strings, computes sizes without writing, and walks a value tree
 * through a Sizer or a Writer. One recursive template makes the calls for both, so they receive
 * the same sequence for the same tree. Strings are scanned through a shared escape table, with
 * SSE2 testing sixteen bytes at once where available. The size functions and their append
 * counterparts must change together, or a computed size no longer fits the text.
 */
#include "json/detail/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyr::json::detail {

namespace {

// Lays out the shortest digits. to_chars in scientific form gives exactly the
// shortest round-trip digits "d.ddde±x"; the layout is ours.
template <class F>
std::size_t format_float(char* const start, F v, int limit, int floor) {
  // The caller must supply the room: the result has no terminator and its length is returned.
  char* out = start;
  auto put = [&](const char* s, std::size_t n) {
    std::memcpy(out, s, n);
    out += n;
  };
  // JSON has no NaN or infinity, so both become null.
  if (!std::isfinite(v)) {
    put("null", 4);
    return 4;
  }
  if (v == 0) {
    if (std::signbit(v)) {
      put("-0.0", 4);
      return 4;
    }
    put("0.0", 3);
    return 3;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[32];
  int n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  while (n > 1 && digits[n - 1] == '0') --n;  // to_chars never pads, but be safe
  int exp = 0;
  if (p < end) {
    ++p;  // 'e'
    // from_chars accepts no plus sign, so the sign is stepped over and applied by hand.
    bool neg = *p == '-';
    ++p;  // sign
    std::from_chars(p, end, exp);
    if (neg) exp = -exp;
  }
  const int pos = exp + 1;  // value = 0.d1d2..dn * 10^pos
  // 1500 has digits 15 and pos 4: two zeros and .0 follow. With limit 16, 1e16 has pos 17 and
  // takes the exponent form instead.
  if (n <= pos && pos <= limit) {
    put(digits, static_cast<std::size_t>(n));
    std::memset(out, '0', static_cast<std::size_t>(pos - n));
    out += pos - n;
    put(".0", 2);
  } else if (0 < pos && pos < n) {
    put(digits, static_cast<std::size_t>(pos));
    *out++ = '.';
    put(digits + pos, static_cast<std::size_t>(n - pos));
  } else if (floor < pos && pos <= 0) {
    // 0.00001234 has pos -4, so four zeros precede the digits; with floor -5, 1.234e-6 has pos -5
    // and keeps its exponent.
    put("0.", 2);
    std::memset(out, '0', static_cast<std::size_t>(-pos));
    out += -pos;
    put(digits, static_cast<std::size_t>(n));
  } else {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      put(digits + 1, static_cast<std::size_t>(n - 1));
    }
    *out++ = 'e';
    out = std::to_chars(out, out + 8, pos - 1).ptr;
  }
  return static_cast<std::size_t>(out - start);
}

// 0: written as is; otherwise the escape to write.
struct EscapeTable {
  // Indexed by unsigned byte; values from 0x80 up stay 0, so UTF-8 passes through unchanged.
  char t[256];
  constexpr EscapeTable() : t{} {
    // Must run first: the lines below replace 'u' with the short form for five of these.
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
  }
};
constexpr EscapeTable kEscape;

}  // namespace

std::size_t format_f64(char* buf, double d) { return format_float(buf, d, 16, -5); }
std::size_t format_f32(char* buf, float f) { return format_float(buf, f, 13, -6); }

void append_f64(std::string& out, double d) {
  // The longest double takes 24 bytes: sign, 17 digits, point and an exponent such as e-308.
  char buf[40];
  out.append(buf, format_f64(buf, d));
}
void append_f32(std::string& out, float f) {
  char buf[40];
  out.append(buf, format_f32(buf, f));
}

std::size_t u64_size(std::uint64_t v) {
  // Starts at 1 because 0 still takes a digit.
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

#if defined(__SSE2__)
// One bit per byte of the 16 at p that needs escaping: '"', '\\' or a
// control character.
inline int escape_mask16(const char* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i q = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  __m128i b = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  // SSE2 has no unsigned less-than for bytes; the maximum with 0x1F equals 0x1F just for bytes 0
  // to 0x1F, which leaves UTF-8 bytes out.
  __m128i c = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(q, b), c));
}
#endif

std::size_t plain_prefix(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (int mask = escape_mask16(p))
      return static_cast<std::size_t>(p - start) + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !kEscape.t[static_cast<unsigned char>(*p)]) ++p;
  return static_cast<std::size_t>(p - start);
}

char escape_letter(unsigned char c) { return kEscape.t[c]; }

std::size_t quoted_size(std::string_view s) {
  std::size_t n = s.size() + 2;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      if (escape_mask16(p)) break;
      p += 16;
    }
    // The block loop can stop exactly at the end, where reading *p would be out of range.
    if (p >= end) break;
#endif
    char e = kEscape.t[static_cast<unsigned char>(*p)];
    if (e) n += e == 'u' ? 5 : 1;
    ++p;
  }
  return n;
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_quoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  // run marks the first byte not yet copied; plain stretches are appended whole at the next escape
  // or at the end.
  const char* run = p;
  while (p < end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while nothing needs escaping.
    while (end - p >= 16) {
      int mask = escape_mask16(p);
      if (mask) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      p += 16;
    }
    if (p >= end) break;
#endif
    unsigned char c = static_cast<unsigned char>(*p);
    char e = kEscape.t[c];
    if (!e) {
      ++p;
      continue;
    }
    out.append(run, p);
    out.push_back('\\');
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      out.append("u00", 3);
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(e);
    }
    ++p;
    run = p;
  }
  out.append(run, end);
  out.push_back('"');
}

// Recursion goes one level deeper per nested container, so stack use grows with nesting depth.
template <class W>
void write_value(W& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.null(); break;
    case Value::Kind::Bool: w.boolean(v.as_bool()); break;
    case Value::Kind::UInt: w.u64(v.as_uint()); break;
    case Value::Kind::NegInt: w.i64(v.as_negint()); break;
    case Value::Kind::Float: w.f64(v.as_float()); break;
    case Value::Kind::String: w.string(v.as_string()); break;
    case Value::Kind::Array: {
      const auto& a = v.as_array();
      w.begin_array();
      for (std::size_t i = 0; i < a.size(); ++i) {
        w.item(i);
        write_value(w, a[i]);
      }
      w.end_array(a.size());
      break;
    }
    case Value::Kind::Object: {
      const auto& o = v.as_object();
      w.begin_object();
      std::size_t i = 0;
      for (const auto& [k, e] : o) {
        w.key(i++, k);
        write_value(w, e);
      }
      w.end_object(o.size());
      break;
    }
  }
}

void Sizer::value(const Value& v) { write_value(*this, v); }

void Writer::value(const Value& v) { write_value(*this, v); }

}  // namespace vyr::json::detail
