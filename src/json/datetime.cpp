/*
 * Converts between UTC instants and RFC 3339 text. Writing splits the seconds into a day number
 * and a second of day, turns the day into a civil date and appends the digits. Reading runs a
 * cursor over the text field by field, checks the values that depend on each other, then subtracts
 * the offset to reach UTC. Both directions share the day arithmetic, which must floor rather than
 * truncate so that instants before 1970 land on the right day.
 */
#include "json/datetime.hpp"

#include <charconv>
#include <cstdlib>

namespace vyr::json {

namespace {

// The parser's texts. Of its full set, "no possible date and time matching
// input", "input is not enough for unique date and time" and "bad or
// unsupported format string" cannot arise from the one fixed RFC 3339 form.
constexpr const char* kOutOfRange = "input is out of range";
// Given when a character other than the expected digit, separator or sign is found.
constexpr const char* kInvalid = "input contains invalid characters";
// Given when the text ends where a required part should still follow.
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// The years the reader accepts, before and after the offset is applied.
constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end.
  y -= m <= 2;
  // Eras are 400-year blocks of 146097 days. The shift by 399 makes the division floor for
  // negative years, which keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01, era is 4 and doe is
  // 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, through the same March-based 400-year eras. Day 0 gives yoe 369, doy
// 306 and mp 10, hence January 1 of 1969 + 1.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe before dividing by 365; without the corrections the last days
  // of a span would spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, since it indexes the table directly. parse_rfc3339 ensures this by
// range-checking the month first.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Byte length of one leading whitespace character (Unicode White_Space), or 0.
std::size_t ws_len(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    unsigned char c1 = static_cast<unsigned char>(s[1]);
    if (c1 == 0x85 || c1 == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    unsigned char c1 = static_cast<unsigned char>(s[1]);
    unsigned char c2 = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
      return 3;                                           // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

void trim(std::string_view& s) {
  while (std::size_t n = ws_len(s)) s.remove_prefix(n);
}

// A cursor over the text. Each successful step removes what it read from the front of s; a failing
// step sets err and returns false, so calls can be chained with || and stop at the first error.
// After a failure s may be partly consumed.
struct Parser {
  std::string_view s;
  const char* err = nullptr;

  bool fail(const char* e) {
    err = e;
    return false;
  }

  // Between min and max ASCII digits.
  bool number(std::size_t min, std::size_t max, std::int64_t& out) {
    if (s.size() < min) return fail(kTooShort);
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < s.size() && i < max; ++i) {
      char c = s[i];
      if (c < '0' || c > '9') {
        if (i < min) return fail(kInvalid);
        break;
      }
      // Tested before multiplying, so n never overflows. This matters for signed years, whose
      // digit count has no limit.
      if (n > (INT64_MAX - (c - '0')) / 10) return fail(kOutOfRange);
      n = n * 10 + (c - '0');
    }
    s.remove_prefix(i);
    out = n;
    return true;
  }

  // One or two digits are enough, so "5" and "05" both read as 5. A third digit stays in s and
  // makes the following step fail.
  bool field(std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    trim(s);
    if (!number(1, 2, out)) return false;
    if (out < lo || out > hi) return fail(kOutOfRange);
    return true;
  }

  bool literal(char c) {
    trim(s);  // the space item before every literal
    if (s.empty()) return fail(kTooShort);
    if (s[0] != c) return fail(kInvalid);
    s.remove_prefix(1);
    return true;
  }

  // Without a sign at most four digits are read, so "12024-" stops after 1202 and fails at the '-'
  // literal. A longer year needs a sign, as in "+12024", which is also how append_rfc3339 writes
  // it.
  bool year(std::int64_t& out) {
    trim(s);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      bool neg = s[0] == '-';
      s.remove_prefix(1);
      if (!number(1, SIZE_MAX, out)) return false;
      if (neg) out = -out;
    } else if (!number(1, 4, out)) {
      return false;
    }
    if (out < INT32_MIN || out > INT32_MAX) return fail(kOutOfRange);
    return true;
  }

  // The fraction is optional, but a '.' must be followed by at least one digit.
  bool nanosecond(std::int64_t& out) {
    out = 0;
    if (s.empty() || s[0] != '.') return true;
    s.remove_prefix(1);
    std::size_t before = s.size();
    if (!number(1, 9, out)) return false;
    static constexpr std::int64_t kScale[] = {0, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    // The number of digits consumed selects the scale: ".5" reads 5 from one digit and becomes
    // 500000000. Digits past the ninth are then dropped, not rounded.
    out *= kScale[before - s.size()];
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') s.remove_prefix(1);
    return true;
  }

  // Yields seconds east of UTC: "+05:30" and "+0530" both give 19800, "-05:30" gives -19800. Hours
  // up to 99 pass here; parse_rfc3339 applies the limit of one day.
  bool offset(std::int64_t& out) {
    if (s.size() >= 3) {
      auto up = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
      if (up(s[0]) == 'U' && up(s[1]) == 'T' && up(s[2]) == 'C') {
        s.remove_prefix(3);
        out = 0;
        return true;
      }
    }
    if (!s.empty() && (s[0] == 'Z' || s[0] == 'z')) {
      s.remove_prefix(1);
      out = 0;
      return true;
    }
    bool neg;
    if (s.empty()) return fail(kTooShort);
    if (s[0] == '+') {
      neg = false;
      s.remove_prefix(1);
    } else if (s[0] == '-') {
      neg = true;
      s.remove_prefix(1);
    } else if (s.size() >= 3 && s.substr(0, 3) == "\xE2\x88\x92") {  // U+2212 minus sign
      neg = true;
      s.remove_prefix(3);
    } else {
      return fail(kInvalid);
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.size() < 2) return fail(kTooShort);
    if (!digit(s[0]) || !digit(s[1])) return fail(kInvalid);
    std::int64_t hours = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    // Colons and whitespace between hours and minutes.
    for (;;) {
      if (!s.empty() && s[0] == ':') {
        s.remove_prefix(1);
      } else if (std::size_t n = ws_len(s)) {
        s.remove_prefix(n);
      } else {
        break;
      }
    }
    if (s.size() < 2) return fail(kTooShort);
    // Two digits from 60 to 99 are a range error, while a non-digit is an invalid character, so
    // this test must come before the next.
    if (s[0] >= '6' && s[0] <= '9' && digit(s[1])) return fail(kOutOfRange);
    if (!(s[0] >= '0' && s[0] <= '5') || !digit(s[1])) return fail(kInvalid);
    std::int64_t minutes = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    out = hours * 3600 + minutes * 60;
    if (neg) out = -out;
    return true;
  }
};

}  // namespace

DateTime DateTime::now() { return from_sys(std::chrono::system_clock::now()); }

DateTime DateTime::from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  // Floor keeps nanos non-negative before the epoch: one nanosecond before it becomes second -1
  // with nanos 999999999.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return DateTime{secs, static_cast<std::uint32_t>((t - secs).count())};
}

DateTime DateTime::from_unix_millis(std::int64_t ms) {
  return from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::milliseconds(ms)));
}

std::chrono::sys_time<std::chrono::nanoseconds> DateTime::to_sys() const {
  return seconds + std::chrono::nanoseconds(nanos);
}

// Because nanos counts forward from seconds, -1 s with 500000000 ns gives -1000 + 500 = -500.
// Finer digits are dropped, and leap second nanos carry into the next second.
std::int64_t DateTime::unix_millis() const { return seconds.time_since_epoch().count() * 1000 + nanos / 1000000; }

void append_rfc3339(std::string& out, const DateTime& t) {
  std::int64_t secs = t.seconds.time_since_epoch().count();
  // Floor division: second -1 gives day -1, and sod becomes 86399 rather than a negative time.
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  std::int64_t sod = secs - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  std::uint32_t nanos = t.nanos;
  int second = static_cast<int>(sod % 60);
  if (nanos >= 1000000000u) {  // leap second
    nanos -= 1000000000u;
    second += 1;
  }
  char buf[64];
  auto put2 = [&](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  if (y >= 0 && y <= 9999) {
    unsigned uy = static_cast<unsigned>(y);
    put2(buf, uy / 100);
    put2(buf + 2, uy % 100);
    out.append(buf, 4);
  } else {
    // Years outside 0..9999 carry a sign and at least four digits: -44 becomes "-0044", 10000
    // becomes "+10000".
    out.push_back(y < 0 ? '-' : '+');
    std::uint64_t a = y < 0 ? static_cast<std::uint64_t>(-y) : static_cast<std::uint64_t>(y);
    auto r = std::to_chars(buf, buf + sizeof buf, a);
    std::size_t len = static_cast<std::size_t>(r.ptr - buf);
    if (len < 4) out.append(4 - len, '0');
    out.append(buf, len);
  }
  // The year is already in out, so buf can be reused for the rest, at most 26 characters.
  char* p = buf;
  *p++ = '-';
  put2(p, m), p += 2;
  *p++ = '-';
  put2(p, d), p += 2;
  *p++ = 'T';
  put2(p, static_cast<unsigned>(sod / 3600)), p += 2;
  *p++ = ':';
  put2(p, static_cast<unsigned>(sod / 60 % 60)), p += 2;
  *p++ = ':';
  put2(p, static_cast<unsigned>(second)), p += 2;
  if (nanos != 0) {
    // The shortest of 3, 6 or 9 digits that loses nothing: 120000000 gives ".120". Filling from
    // the right keeps leading zeros, so 5000000 gives ".005".
    int digits = nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
    std::uint32_t v = digits == 3 ? nanos / 1000000 : digits == 6 ? nanos / 1000 : nanos;
    *p++ = '.';
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += digits;
  }
  *p++ = 'Z';
  out.append(buf, p);
}

std::string format_rfc3339(const DateTime& t) {
  std::string s;
  append_rfc3339(s, t);
  return s;
}

Result<DateTime> parse_rfc3339(std::string_view text) {
  Parser p{text};
  std::int64_t year, month, day, hour, minute, second, nano, offset;
  auto failed = [&] { return Result<DateTime>(Error{p.err}); };
  if (!p.year(year) || !p.literal('-') || !p.field(1, 12, month) || !p.literal('-') || !p.field(1, 31, day))
    return failed();
  if (p.s.empty()) return Error{kTooShort};
  // No whitespace is skipped before this separator, though the hour field skips any after it.
  if (p.s[0] != 'T' && p.s[0] != 't' && p.s[0] != ' ') return Error{kInvalid};
  p.s.remove_prefix(1);
  if (!p.field(0, 23, hour) || !p.literal(':') || !p.field(0, 59, minute) || !p.literal(':') ||
      !p.field(0, 60, second) || !p.nanosecond(nano))
    return failed();
  trim(p.s);
  if (!p.offset(offset)) return failed();
  trim(p.s);
  if (!p.s.empty()) return Error{kTooLong};

  // These checks wait until the whole text has been read, so a syntax error further on is reported
  // ahead of an impossible date such as February 30.
  if (year < kMinYear || year > kMaxYear) return Error{kOutOfRange};
  if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) return Error{kOutOfRange};
  if (offset <= -86400 || offset >= 86400) return Error{kOutOfRange};
  std::int64_t leap = 0;
  // Second 60 is stored as second 59 with nanos raised by 1e9: ":60.5" gives nanos 1500000000. It
  // is accepted in any minute, not just at the end of a day.
  if (second == 60) {
    second = 59;
    leap = 1000000000;
  }
  std::int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                       hour * 3600 + minute * 60 + second;
  // A positive offset is ahead of UTC, so 14:00+02:00 becomes 12:00.
  std::int64_t utc = local - offset;
  std::int64_t days = utc >= 0 ? utc / 86400 : -((-utc + 86399) / 86400);
  std::int64_t uy;
  unsigned um, ud;
  civil_from_days(days, uy, um, ud);
  // The offset can push a date over the edge: the last hour of year 262142 at -01:00 falls in
  // 262143 and is rejected.
  if (uy < kMinYear || uy > kMaxYear) return Error{kOutOfRange};
  return DateTime{std::chrono::sys_seconds(std::chrono::seconds(utc)), static_cast<std::uint32_t>(nano + leap)};
}

}  // namespace vyr::json
