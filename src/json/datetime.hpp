// A UTC instant with nanosecond precision, written and read as RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vyr::json {

// Seconds since the Unix epoch plus nanoseconds. Held apart rather than as one
// nanosecond count so that every year the RFC 3339 reader accepts fits (a
// 64-bit nanosecond count only spans 1677..2262). nanos is below 1e9 except
// during a leap second, where it runs from 1e9 to 2e9 - 1 on second 59, and is
// then written as second 60.
struct DateTime {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;

  static DateTime now();
  static DateTime from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t);
  static DateTime from_unix_millis(std::int64_t ms);
  // Leap seconds fold into the following second.
  std::chrono::sys_time<std::chrono::nanoseconds> to_sys() const;
  std::int64_t unix_millis() const;

  auto operator<=>(const DateTime&) const = default;
  bool operator==(const DateTime&) const = default;
};

// "2024-05-01T12:00:00Z", with ".123", ".123456" or ".123456789" before the Z
// when the sub-second part is not zero.
std::string format_rfc3339(const DateTime& t);
void append_rfc3339(std::string& out, const DateTime& t);

// RFC 3339 text with any offset ("Z", "z", "UTC" in any case, +hh:mm, +hhmm),
// converted to UTC. The error messages are the date parser's own texts
// ("input contains invalid characters", "premature end of input", ...), without
// a position.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace vyr::json
