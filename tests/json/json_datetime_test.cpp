// RFC 3339 date-times: the written form and the reader's texts.
#include <gtest/gtest.h>

#include "test_records.hpp"

namespace vyr::json::test {
namespace {

using namespace std::chrono;

// Adds the parts onto midnight UTC of the given day, so the result is a plain clock instant. The
// last parameter takes coarser units as well, because 123ms or 1us converts to nanoseconds without
// loss.
DateTime at(sys_days day, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds(0)) {
  return DateTime::from_sys(day + h + m + s + ns);
}

// Each row is checked in both directions: the instant must produce exactly this text, and the text
// must read back to the same instant. A row therefore has to use the one form the writer picks,
// with a fraction of 0, 3, 6 or 9 digits: 120ms gives .120 and 1us gives .000001.
TEST(JsonDateTime, WrittenForms) {
  const sys_days day = year(2024) / 5 / 1;
  // Most rows go through at(). The last four fill seconds and nanoseconds directly, which the leap
  // second needs: 23:59:59 with 1'500'000'000 nanoseconds is one whole second past :59 plus a
  // half, written as 23:59:60.500.
  struct Case {
    DateTime t;
    const char* text;
  } cases[] = {
      {at(day, 12h, 0min, 0s), "2024-05-01T12:00:00Z"},
      {at(day, 12h, 0min, 0s, 123ms), "2024-05-01T12:00:00.123Z"},
      {at(day, 12h, 0min, 0s, 120ms), "2024-05-01T12:00:00.120Z"},
      {at(day, 12h, 0min, 0s, 123456us), "2024-05-01T12:00:00.123456Z"},
      {at(day, 12h, 0min, 0s, 1us), "2024-05-01T12:00:00.000001Z"},
      {at(day, 12h, 0min, 0s, 123456789ns), "2024-05-01T12:00:00.123456789Z"},
      {at(day, 23h, 59min, 59s, 1ns), "2024-05-01T23:59:59.000000001Z"},
      {at(sys_days(year(1969) / 12 / 31), 23h, 59min, 59s), "1969-12-31T23:59:59Z"},
      {DateTime{sys_days(year(0) / 1 / 1), 0}, "0000-01-01T00:00:00Z"},
      {DateTime{sys_days(year(-1) / 1 / 1), 0}, "-0001-01-01T00:00:00Z"},
      {DateTime{sys_days(year(10000) / 1 / 1), 0}, "+10000-01-01T00:00:00Z"},
      {DateTime{sys_days(year(2016) / 12 / 31) + 23h + 59min + 59s, 1'500'000'000u}, "2016-12-31T23:59:60.500Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t), c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(JsonDateTime, AcceptedInputs) {
  // The offset is subtracted from the local time to reach this instant: 14:00 at +02:00 is 14 - 2
  // = 12, and 09:30 at -02:30 is 9:30 + 2:30 = 12:00.
  const DateTime noon = at(year(2024) / 5 / 1, 12h, 0min, 0s);
  // The last text is split into two literals because a hex escape takes every hex digit that
  // follows it. Joined up, \x92 would swallow the 02 of the offset.
  const char* same_instant[] = {
      "2024-05-01T12:00:00Z",
      "2024-05-01t12:00:00z",
      "2024-05-01 12:00:00Z",
      "2024-05-01T14:00:00+02:00",
      "2024-05-01T14:00:00+0200",
      "2024-05-01T09:30:00-02:30",
      "2024-05-01T12:00:00UTC",
      "2024-05-01T12:00:00 utc",
      "2024-05-01T12:00:00+00:00",
      "2024-05-01T12:00:00-00:00",
      " 2024 - 05 - 01T12 : 00 : 00 Z ",
      "2024-05-01T12:00:00.000Z",
      "2024-05-01T02:00:00-10:00",
      "2024-05-01T14:00:00+02 00",
      "2024-05-01T14:00:00\xE2\x88\x92"
      "02:00x",
  };
  for (const char* text : same_instant) {
    auto r = parse_rfc3339(text);
    // The final x marks the one text in the list that must be refused.
    if (std::string_view(text).ends_with("x")) {
      // A Unicode minus sign is accepted; anything after the offset is not.
      ASSERT_FALSE(r);
      // This message shows that the three minus bytes and 02:00 were taken as an offset. Had the
      // sign been refused, the text would have failed for its characters instead.
      EXPECT_EQ(r.error().message, "trailing input");
      continue;
    }
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, noon) << text;
  }
  // Fractions of any length; digits past the ninth are dropped.
  auto long_fraction = parse_rfc3339("2024-05-01T12:00:00.1234567891234Z");
  ASSERT_TRUE(long_fraction);
  EXPECT_EQ(long_fraction->nanos, 123456789u);
  auto short_fraction = parse_rfc3339("2024-05-01T12:00:00.5Z");
  ASSERT_TRUE(short_fraction);
  // The digits are scaled to nine places, so .5 means 500000000 nanoseconds and not 5.
  EXPECT_EQ(short_fraction->nanos, 500000000u);
  // The offset moves the date too.
  auto east = parse_rfc3339("2024-01-01T01:00:00+02:00");
  ASSERT_TRUE(east);
  // 01:00 on 1 January less two hours is 23:00 on 31 December, so day, month and year all change.
  EXPECT_EQ(format_rfc3339(*east), "2023-12-31T23:00:00Z");
}

// Text that stops early and text with a wrong character fail differently: "+0" ends where a second
// digit is due, while "+2:00" has a colon in that place. The day limit depends on month and year,
// so 29 February fails for 2023.
TEST(JsonDateTime, ParserMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00+02", "premature end of input"},
      {"2024-05-01T12:00:00+0", "premature end of input"},
      {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
      {"2024-05-01X12:00:00Z", "input contains invalid characters"},
      {"2024/05/01T12:00:00Z", "input contains invalid characters"},
      {"May 1st", "input contains invalid characters"},
      {"2024-05-01T12:00:00+2:00", "input contains invalid characters"},
      {"2024-05-01T12:00:00Q", "input contains invalid characters"},
      {"2024-13-01T12:00:00Z", "input is out of range"},
      {"2024-00-01T12:00:00Z", "input is out of range"},
      {"2024-02-30T12:00:00Z", "input is out of range"},
      {"2023-02-29T12:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T12:60:00Z", "input is out of range"},
      {"2024-05-01T12:00:61Z", "input is out of range"},
      {"2024-05-01T12:00:00+01:60", "input is out of range"},
      {"2024-05-01T12:00:00+24:00", "input is out of range"},
      {"+999999-05-01T12:00:00Z", "input is out of range"},
      {"2024-05-01T12:00:00Z junk", "trailing input"},
      {"2024-05-01T12:00:00+02:00:00", "trailing input"},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    // Parsed on its own, a date-time has no place in a JSON text, so the line stays 0.
    EXPECT_EQ(r.error().line, 0u);
  }
  EXPECT_TRUE(parse_rfc3339("2024-02-29T12:00:00Z"));
}

TEST(JsonDateTime, AsRecordFields) {
  // The offset is not kept: 14:00 at +02:00 comes back out as 12:00 with Z, and the null field is
  // written as null again.
  auto r = read<Timed>(R"({"timestamp":"2024-05-01T14:00:00.123+02:00","read_at":null})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(write_compact(*r), R"({"timestamp":"2024-05-01T12:00:00.123Z","read_at":null})");

  // A bad date-time string is reported at its closing quote. In the first row the value starts at
  // column 14 and is 11 bytes long with its quotes, which gives 14 + 10 = 24.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"timestamp":"yesterday"})", "input contains invalid characters at line 1 column 24"},
      {R"({"timestamp":"2024-05-01"})", "premature end of input at line 1 column 25"},
      {R"({"timestamp":1714564800})",
       "invalid type: integer `1714564800`, expected an RFC 3339 formatted date and time string at line 1 column 23"},
      {R"({"timestamp":null})",
       "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 17"},
      {R"({"read_at":"2024-05-01T12:00:00Z"})", "missing field `timestamp` at line 1 column 34"},
  };
  for (const auto& c : cases) {
    auto bad = read<Timed>(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error().display(), c.error);
  }
  // Here the record is built from a Value that is already parsed, so the error shows the message
  // with no line or column.
  auto from_arg = from_value<Timed>(*parse(R"({"timestamp":"2024-05-01T12:00:00+01:00x"})"));
  ASSERT_FALSE(from_arg);
  EXPECT_EQ(from_arg.error().display(), "trailing input");
}

}  // namespace
}  // namespace vyr::json::test
