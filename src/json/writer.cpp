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
void append_float(std::string& out, F v, int limit, int floor) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  if (v == 0) {
    std::signbit(v) ? out.append("-0.0", 4) : out.append("0.0", 3);
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out.push_back('-');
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
    bool neg = *p == '-';
    ++p;  // sign
    std::from_chars(p, end, exp);
    if (neg) exp = -exp;
  }
  const int pos = exp + 1;  // value = 0.d1d2..dn * 10^pos
  if (n <= pos && pos <= limit) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(pos - n), '0');
    out.append(".0", 2);
  } else if (0 < pos && pos < n) {
    out.append(digits, pos);
    out.push_back('.');
    out.append(digits + pos, n - pos);
  } else if (floor < pos && pos <= 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-pos), '0');
    out.append(digits, n);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    char eb[16];
    auto er = std::to_chars(eb, eb + sizeof eb, pos - 1);
    out.append(eb, er.ptr);
  }
}

// 0: written as is; otherwise the escape to write.
struct EscapeTable {
  char t[256];
  constexpr EscapeTable() : t{} {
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

void append_f64(std::string& out, double d) { append_float(out, d, 16, -5); }
void append_f32(std::string& out, float f) { append_float(out, f, 13, -6); }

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
  const char* run = p;
  while (p < end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while nothing needs escaping.
    while (end - p >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i q = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
      __m128i b = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
      __m128i c = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(q, b), c));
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

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: boolean(v.as_bool()); break;
    case Value::Kind::UInt: u64(v.as_uint()); break;
    case Value::Kind::NegInt: i64(v.as_negint()); break;
    case Value::Kind::Float: f64(v.as_float()); break;
    case Value::Kind::String: string(v.as_string()); break;
    case Value::Kind::Array: {
      const auto& a = v.as_array();
      begin_array();
      for (std::size_t i = 0; i < a.size(); ++i) {
        item(i);
        value(a[i]);
      }
      end_array(a.size());
      break;
    }
    case Value::Kind::Object: {
      const auto& o = v.as_object();
      begin_object();
      std::size_t i = 0;
      for (const auto& [k, e] : o) {
        key(i++, k);
        value(e);
      }
      end_object(o.size());
      break;
    }
  }
}

}  // namespace vyr::json::detail
