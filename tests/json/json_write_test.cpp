// Writing: number and string forms, compact and indented layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_records.hpp"

namespace vyr::json::test {
namespace {

// Checks the writer from its smallest pieces upward. f64 and f32 call the number formatters
// directly, and the later tests go through write_compact and write_indented for strings, records,
// maps and lists. Round-trip tests feed the text back to parse or read and compare the results.
// The last test runs the same values through a Sizer and demands the exact length of the text.
std::string f64(double d) {
  std::string s;
  detail::append_f64(s, d);
  return s;
}
// Formats at float width. Widened to double first, 0.1f would need many more digits to be told
// from its neighbours.
std::string f32(float f) {
  std::string s;
  detail::append_f32(s, f);
  return s;
}

// Plain notation holds from 0.00001 up to below 1e16, and an exponent is used outside. Whole
// numbers keep ".0", so they parse as Float again. NaN and the infinities become null, as JSON has
// no form for them.
TEST(JsonWrite, Float64ShortestForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {10, "10.0"},
      {100, "100.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456.789, "123456.789"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {100.0 * 7 / 9, "77.77777777777777"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

// The limits differ from those for double: 1e13f already takes an exponent, while 0.000001f is
// still written plainly.
TEST(JsonWrite, Float32AtItsOwnWidth) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f / 3, "0.33333334"},
      {0.1f, "0.1"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {0.00001f, "0.00001"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {16777216.0f, "16777216.0"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.value), c.text) << c.text;
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"line\nfeed", R"("line\nfeed")"},
      {"tab\there", R"("tab\there")"},
      {"quote\"", R"("quote\"")"},
      {"back\\slash", R"("back\\slash")"},
      {std::string("\x01\x0b\x1f\x08\x0c\x0d", 6), R"("\u0001\u000b\u001f\b\f\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"a/b \x7f \xC3\xA9\xE2\x82\xAC", "\"a/b \x7f \xC3\xA9\xE2\x82\xAC\""},
      {"a long run of plain text with one \" near the end", R"("a long run of plain text with one \" near the end")"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_compact(c.in), c.out);
  // Keys are escaped by the same rules as string values.
  EXPECT_EQ(write_compact(Value::object({{"k\"\n", 1}})), R"({"k\"\n":1})");
}

TEST(JsonWrite, RecordsInDeclaredOrderWithNulls) {
  // Optional fields without a value are written as null and not left out.
  AppSettings empty;
  EXPECT_EQ(write_compact(empty), R"({"theme":null,"auto_start":null,"max_download_speed":null,"game_path":null})");
  Nested n;
  n.type_ = "t";
  EXPECT_EQ(write_compact(n), R"({"user":null,"tags":[],"counts":{},"data":null,"type":"t"})");
  n.user = UserCredentials{"u", "p"};
  // A std::map iterates in key order, so "a" comes out first although it is listed second.
  n.counts = {{"b", 2}, {"a", -1}};
  n.data = Value::object({{"z", Value::array({1, 2.5, nullptr})}});
  EXPECT_EQ(
      write_compact(n),
      R"({"user":{"username":"u","password":"p"},"tags":[],"counts":{"a":-1,"b":2},"data":{"z":[1,2.5,null]},"type":"t"})");
  // Declared order, not alphabetical.
  Progress p{"downloading", 50, "half", 1.0f / 3, std::nullopt};
  // The field type decides the form: progress is a double, so 50 is written 50.0, and the score is
  // written at float width.
  EXPECT_EQ(write_compact(p),
            R"({"status":"downloading","progress":50.0,"message":"half","integrity_score":0.33333334,"average":null})");
  // A number that is not finite gives the same null as an empty optional, so the text no longer
  // tells the two apart.
  p.progress = std::numeric_limits<double>::quiet_NaN();
  p.average = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_compact(p),
            R"({"status":"downloading","progress":null,"message":"half","integrity_score":0.33333334,"average":null})");
}

// Each level is indented by two spaces, and an empty object or list stays on one line, as {} or
// [].
TEST(JsonWrite, IndentedLayout) {
  FileManifest m;
  m.version = "1.0";
  EXPECT_EQ(write_indented(m), "{\n  \"files\": {},\n  \"version\": \"1.0\",\n  \"total_size\": 0\n}");
  // A single entry keeps the expected text fixed, as the order of an unordered map with several is
  // not.
  m.files["a/b.bin"] = FileInfo{"ab", 3, "a/b.bin", "https://cdn/a/b.bin"};
  m.total_size = 3;
  EXPECT_EQ(write_indented(m),
            "{\n"
            "  \"files\": {\n"
            "    \"a/b.bin\": {\n"
            "      \"hash\": \"ab\",\n"
            "      \"size\": 3,\n"
            "      \"path\": \"a/b.bin\",\n"
            "      \"url\": \"https://cdn/a/b.bin\"\n"
            "    }\n"
            "  },\n"
            "  \"version\": \"1.0\",\n"
            "  \"total_size\": 3\n"
            "}");
  std::vector<UserCredentials> list{{"a", "b"}, {"c", "d"}};
  EXPECT_EQ(write_indented(list),
            "[\n  {\n    \"username\": \"a\",\n    \"password\": \"b\"\n  },\n"
            "  {\n    \"username\": \"c\",\n    \"password\": \"d\"\n  }\n]");
  EXPECT_EQ(write_indented(std::vector<int>{}), "[]");
  EXPECT_EQ(write_indented(Value::object()), "{}");
  EXPECT_EQ(write_indented(Value::object({{"a", Value::array()}, {"b", Value::array({1, Value::object()})}})),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {}\n  ]\n}");
  EXPECT_EQ(write_compact(list), R"([{"username":"a","password":"b"},{"username":"c","password":"d"}])");
}

TEST(JsonWrite, ManifestRoundTripsInAnyMapOrder) {
  FileManifest m;
  m.version = "2";
  for (int i = 0; i < 50; ++i) {
    std::string path = "dir/file" + std::to_string(i);
    m.files[path] = FileInfo{std::string(64, 'f'), static_cast<std::uint64_t>(i), path, "https://cdn/" + path};
    m.total_size += static_cast<std::uint64_t>(i);
  }
  // A second map with another bucket count iterates in another order.
  FileManifest other = m;
  other.files.rehash(1000);
  // Rehashing leaves the contents equal but may change the order of the files in the text. The
  // records read back are therefore compared, and the texts are not compared with each other.
  for (const auto& text : {write_compact(m), write_indented(m), write_compact(other), write_indented(other)}) {
    auto back = read<FileManifest>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, m);
  }
}

TEST(JsonWrite, ParsedValuesRoundTrip) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,"x",true,false,null,{}],"b":{"c":[]}})",
      R"([18446744073709551615,-9223372036854775808,1e16,1e-7,-0.0])",
      R"("\u0000\u001f\ud83d\ude00")",
  };
  for (const char* t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v) << t;
    // Going through the indented form makes the parser cope with the added line breaks and spaces.
    auto again = parse(write_indented(*v));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v) << t;
    // The texts are compared as well because equal numbers can be written differently: -0.0 equals
    // 0.0 as a double.
    EXPECT_EQ(write_compact(*again), write_compact(*v));
  }
  // The kind survives the trip: 5.0 keeps its fraction, 5 stays an integer, and -0 comes back as
  // -0.0 because it was parsed as Float.
  EXPECT_EQ(write_compact(*parse("[1e16, 5.0, 5, -0]")), "[1e16,5.0,5,-0.0]");
}

// The writer reserves the measured size; a wrong measure would only cost a
// reallocation, but it must match exactly for the single allocation to hold.
template <class T>
void expect_measured(const T& v) {
  for (bool indented : {false, true}) {
    detail::Sizer sizer(indented);
    // The codec that writes the text is run here with the Sizer as its target, so measuring
    // follows the same path through the value as writing.
    detail::Codec<T>::write(sizer, v);
    std::string text = indented ? write_indented(v) : write_compact(v);
    EXPECT_EQ(sizer.size(), text.size()) << text;
  }
}

TEST(JsonWrite, MeasuredSizeMatchesText) {
  // Escapes make text longer than the string it came from. Here x, 0x01, a quote and a backslash
  // are four bytes in memory but 1 + 6 + 2 + 2 + 2 quotes = 13 in the text.
  expect_measured(*parse(R"({"a":[1,-2,3.5,"x\u0001\"\\",true,false,null,{}],"b":{"c":[],"d":{"e":[[]]}}})"));
  expect_measured(*parse(R"([18446744073709551615,-9223372036854775808,1e16,1e-7,-0.0,0,-1])"));
  Nested n;
  n.user = UserCredentials{"u\n\t", "p"};
  // The forty quotes double when escaped, which gives 82 bytes with the enclosing pair.
  n.tags = {"a", "", std::string(40, '"')};
  n.counts = {{"x", -7}, {"y", 0}};
  n.data = Value::object({{"k", Value::array({nullptr})}});
  expect_measured(n);
  expect_measured(Progress{"s", 1e300, "m", 0.1f, 0.5});
  // One time has a millisecond part, 123, and the other is a default DateTime in a filled
  // optional.
  expect_measured(Timed{DateTime::from_unix_millis(1700000000123), DateTime{}});
  expect_measured(std::vector<UserCredentials>{});
  expect_measured(std::vector<UserCredentials>{{"a", "b"}});
}

}  // namespace
}  // namespace vyr::json::test
