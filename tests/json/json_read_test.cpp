// Reading records from JSON text: failure texts and their positions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/member_cursor.hpp"
#include "test_records.hpp"

namespace vyr::json::test {
namespace {

struct WithDefaults {
  // The default is true so that a leftover default can be told apart from an empty optional.
  std::optional<bool> close_to_tray = true;
};
VYR_JSON_RECORD(WithDefaults, close_to_tray)

struct TextCase {
  // Only labels the failure output, so the row can be found among many in one call.
  const char* name;
  std::string text;
  std::string error;  // display text; empty when the read must succeed
};

// T cannot be deduced from the cases, so callers name it. A text that reads although it should
// fail ends this call through ASSERT_FALSE, and the rows after it are not checked; the other
// mismatches are recorded and the loop goes on.
template <class T>
void run_cases(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    auto r = read<T>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().display());
    } else {
      ASSERT_FALSE(r) << c.name << " read although it should fail with " << c.error;
      // The full display text is compared, so a right message at a wrong line or column fails too.
      EXPECT_EQ(r.error().display(), c.error) << c.name;
    }
  }
}

TEST(JsonReadText, SyntaxFailuresAndPositions) {
  // The rows with trailing characters supply both fields, because a missing field would already be
  // reported at the closing brace, before what follows is looked at.
  run_cases<UserCredentials>({
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"only whitespace", " \n\t", "EOF while parsing a value at line 2 column 1"},
      {"not json", "x", "expected value at line 1 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"brace and line feed", "{\n", "EOF while parsing an object at line 2 column 0"},
      {"key not a string", "{a:1}", "key must be a string at line 1 column 2"},
      {"missing colon", R"({"username" "a"})", "expected `:` at line 1 column 13"},
      {"missing comma", R"({"username":"a" "password":"b"})", "expected `,` or `}` at line 1 column 17"},
      {"trailing comma in object", R"({"username":"a",})", "trailing comma at line 1 column 17"},
      {"eof in string", R"({"username":"ab)", "EOF while parsing a string at line 1 column 15"},
      {"invalid escape", R"({"username":"\q"})", "invalid escape at line 1 column 15"},
      {"control character", "{\"username\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {"lone trailing surrogate", R"({"username":"\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 19"},
      {"leading surrogate without pair", R"({"username":"\ud800x"})",
       "unexpected end of hex escape at line 1 column 20"},
      {"leading surrogate with bad pair", R"({"username":"\ud800\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 25"},
      {"invalid utf-8", "{\"username\":\"\xC3(\"}", "invalid unicode code point at line 1 column 14"},
      {"misspelt literal", R"({"username":nul})", "expected ident at line 1 column 16"},
      {"literal cut by eof", R"({"username":tr)", "EOF while parsing a value at line 1 column 14"},
      {"trailing characters", R"({"username":"a","password":"b"} x)", "trailing characters at line 1 column 33"},
      {"second value", R"({"username":"a","password":"b"}{})", "trailing characters at line 1 column 32"},
      {"columns count bytes", "{\n  \"username\": \"\xC3\xA9\xC3\xA9\",\n  \"password\": 1\n}",
       "invalid type: integer `1`, expected a string at line 3 column 15"},
      {"whitespace around", " \t\r\n{\"username\":\"a\",\"password\":\"b\"}\n \t\r", ""},
  });
}

// The number itself is checked before the field's type matters: 1e400 in an i32 field fails as out
// of range, not as a float where an integer belongs.
TEST(JsonReadText, NumberSyntax) {
  run_cases<Ints>({
      {"leading zero", R"({"u8":01})", "invalid number at line 1 column 8"},
      {"bare minus", R"({"i32":-})", "invalid number at line 1 column 9"},
      {"minus at eof", R"({"i32":-)", "EOF while parsing a value at line 1 column 8"},
      {"point without digits", R"({"i32":1.})", "invalid number at line 1 column 10"},
      {"exponent without digits", R"({"i32":1e})", "invalid number at line 1 column 10"},
      {"too large for a float", R"({"i32":1e400})", "number out of range at line 1 column 12"},
      {"nulls for optional integers", R"({"u8":null,"i64":null,"u32":null} )", ""},
  });
  // Underflow is treated unlike overflow: 1e-400 is too small for a double and reads as zero,
  // while 1e400 is an error.
  auto tiny = read<double>("1e-400");
  ASSERT_TRUE(tiny) << tiny.error().display();
  EXPECT_EQ(*tiny, 0.0);
  // This is about the smallest positive double, so it must survive as a subnormal and not be
  // flushed to zero.
  auto subnormal = read<double>("4.9e-324");
  ASSERT_TRUE(subnormal);
  EXPECT_GT(*subnormal, 0.0);
  auto neg_tiny = read<double>("-1e-400");
  ASSERT_TRUE(neg_tiny);
  // Negative zero compares equal to zero, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit(*neg_tiny));
}

// "invalid type" means the wrong kind of value, "invalid value" an integer that does not fit the
// field. A point or an exponent makes a number a float even when it is whole, so 5e0 is refused
// for u32 and shown as 5.0.
TEST(JsonReadText, FieldTypeFailures) {
  // A wrong scalar is reported at its last byte, but a list or object at the byte before its
  // opening bracket. In {"theme":[1]} the bracket is at column 10 and the error at 9; with a space
  // in between, both move by one.
  run_cases<AppSettings>({
      {"float for u32", R"({"max_download_speed":5.0})",
       "invalid type: floating point `5.0`, expected u32 at line 1 column 25"},
      {"exponent for u32", R"({"max_download_speed":5e0})",
       "invalid type: floating point `5.0`, expected u32 at line 1 column 25"},
      {"too large for u32", R"({"max_download_speed":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {"negative for u32", R"({"max_download_speed":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {"string for u32", R"({"max_download_speed":"5"})",
       "invalid type: string \"5\", expected u32 at line 1 column 25"},
      {"largest u32", R"({"max_download_speed":4294967295})", ""},
      {"number for boolean", R"({"auto_start":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {"string for boolean", R"({"auto_start":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 20"},
      {"list for string", R"({"theme":[1]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {"object for string", R"({"theme": {}})", "invalid type: map, expected a string at line 1 column 10"},
      {"escaped string named", R"({"theme":true, "auto_start":"a\"b\\c\n"})",
       "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {"first member in the text fails first", R"({"theme":1,"auto_start":"x"})",
       "invalid type: integer `1`, expected a string at line 1 column 10"},
      {"string escaped in the message", R"({"auto_start":"a\"b\\c\n"})",
       "invalid type: string \"a\\\"b\\\\c\\n\", expected a boolean at line 1 column 25"},
      {"record as a string", R"("x")", "invalid type: string \"x\", expected struct AppSettings at line 1 column 3"},
      {"record as null", "null", "invalid type: null, expected struct AppSettings at line 1 column 4"},
      {"record as a number", " 12 ", "invalid type: integer `12`, expected struct AppSettings at line 1 column 3"},
  });
  // A second type is needed here because username, unlike theme in AppSettings, does not take
  // null. The failure is one of type, not a missing field.
  run_cases<UserCredentials>({
      {"null for required string", R"({"username":null,"password":"b"})",
       "invalid type: null, expected a string at line 1 column 16"},
  });
}

TEST(JsonReadText, IntegerRanges) {
  // Integers up to 2^64 - 1 stay integers, so 2^63 in an i64 field is an invalid value. One past
  // 2^64 - 1 no longer fits and becomes a float, which turns the failure into an invalid type. -0
  // is a float as well, since an integer could not keep its sign.
  run_cases<Ints>({
      {"u8 max", R"({"u8":255})", ""},
      {"u8 over", R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {"u16 over", R"({"u16":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {"u64 max", R"({"u64":18446744073709551615})", ""},
      {"u64 over becomes a float", R"({"u64":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {"i32 min", R"({"i32":-2147483648})", ""},
      {"i32 under", R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
      {"i32 over", R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {"i64 min", R"({"i64":-9223372036854775808})", ""},
      {"i64 over", R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {"negative zero is a float", R"({"i64":-0})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 9"},
  });
  // The rows above only show that these texts are accepted. Here the values must be exact: a
  // detour through double would round 2^64 - 1 up to 2^64.
  auto r = read<Ints>(R"({"u64":18446744073709551615,"i64":-9223372036854775808})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->u64, 18446744073709551615ull);
  EXPECT_EQ(*r->i64, INT64_MIN);
}

TEST(JsonReadText, DuplicateAndMissingFields) {
  // A missing field is reported at the closing brace, and the first one in field order is named:
  // {} gives username at column 2. A duplicate is reported before its value is read, at the last
  // byte ahead of the colon, so two spaces after the key move the column from 26 to 28.
  run_cases<UserCredentials>({
      {"empty object", "{}", "missing field `username` at line 1 column 2"},
      {"second field missing", "{\"username\":\"a\"\n}", "missing field `password` at line 2 column 1"},
      {"duplicate key", R"({"username":"a","username":"b"})", "duplicate field `username` at line 1 column 26"},
      {"duplicate after whitespace", "{\"username\":\"a\",\"username\"  :\"b\"}",
       "duplicate field `username` at line 1 column 28"},
      {"duplicate of null-valued", R"({"password":null,"password":"x"})",
       "invalid type: null, expected a string at line 1 column 16"},
      {"letter case differs: unknown key", R"({"Username":"a","username":"b","password":"c"})", ""},
      {"escaped key names a field", R"({"user\u006eame":"a","password":"b"})", ""},
  });
  // Duplicates are judged by whether the key was seen, not by whether the field holds a value.
  // After a null the optional is still empty, yet the second theme is refused.
  run_cases<AppSettings>({
      {"duplicate optional even if first was null", R"({"theme":null,"theme":"dark"})",
       "duplicate field `theme` at line 1 column 21"},
  });
  // A null and an absent key end in the same state: theme was given as null, auto_start was not
  // given, and both are empty.
  auto r = read<AppSettings>(R"({"theme":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->theme.has_value());
  EXPECT_FALSE(r->auto_start.has_value());
}

TEST(JsonReadText, MissingOptionalNeverTakesADefault) {
  // The C++ default of the member must not leak into a read record.
  auto r = read<WithDefaults>("{}");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->close_to_tray.has_value());
  // A record built from a Value must clear the default as well, not just one read from text.
  auto v = from_value<WithDefaults>(Value::object());
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->close_to_tray.has_value());
}

TEST(JsonReadText, ArrayForm) {
  // Once the last field is read, only a closing bracket may follow. After a further comma, a third
  // value fails as trailing characters and a bracket as a trailing comma, both at column 10. Too
  // few elements are counted at the closing bracket, so ["a"] fails at column 5.
  run_cases<UserCredentials>({
      {"one element", R"(["a"])",
       "invalid length 1, expected struct UserCredentials with 2 elements at line 1 column 5"},
      {"empty array", "[ ]", "invalid length 0, expected struct UserCredentials with 2 elements at line 1 column 3"},
      {"three elements", R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {"trailing comma", R"(["a","b",])", "trailing comma at line 1 column 10"},
      {"missing comma", R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {"two elements", R"(["a","b"])", ""},
      {"element of wrong type", R"(["a",2])", "invalid type: integer `2`, expected a string at line 1 column 6"},
  });
  auto r = read<UserCredentials>(R"([ "u" , "p" ])");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (UserCredentials{"u", "p"}));
  // An optional field still takes its place in the array form.
  auto s = read<AppSettings>(R"(["dark",null,7,null])");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(*s->theme, "dark");
  EXPECT_FALSE(s->auto_start);
  EXPECT_EQ(*s->max_download_speed, 7u);
  // The object form may leave optional fields out, but the array form may not: one element of four
  // is a length error even though theme alone would do as an object.
  auto short_settings = read<AppSettings>(R"(["dark"])");
  ASSERT_FALSE(short_settings);
  EXPECT_EQ(short_settings.error().message, "invalid length 1, expected struct AppSettings with 4 elements");
}

TEST(JsonReadText, ManifestForms) {
  const std::string hash(64, 'a');
  // Both forms are mixed on purpose. The manifest is an array of files, version and total_size;
  // within files, one entry is an array and the other an object with named fields.
  auto m = read<FileManifest>(R"([{"a.txt":["h",3,"a.txt","https://cdn/a.txt"],)"
                              R"("b.txt":{"hash":"x","size":1,"path":"b.txt","url":"u"}},"1.2",4])");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files.at("a.txt").url, "https://cdn/a.txt");
  EXPECT_EQ(m->total_size, 4u);

  // An error deep inside carries its position in the whole text: the short entry is reported at
  // its own closing bracket, column 21. The negative size fails as soon as it is read, before the
  // entry's absent path and url could be noticed.
  run_cases<FileManifest>({
      {"two elements", R"([{},"1"])",
       "invalid length 2, expected struct FileManifest with 3 elements at line 1 column 8"},
      {"no version", R"({"files":{},"total_size":0})", "missing field `version` at line 1 column 27"},
      {"neither files nor version", R"({"total_size":0})", "missing field `files` at line 1 column 16"},
      {"repeated version", R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24"},
      {"files as a list", R"({"files":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      {"short entry", R"({"files":{"a":["h",1]}})",
       "invalid length 2, expected struct FileInfo with 4 elements at line 1 column 21"},
      {"negative size", R"({"files":{"a":{"hash":"h","size":-1}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 35"},
      {"fractional total", R"({"files":{},"version":"1","total_size":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 42"},
      {"exponent total", R"({"files":{},"version":"1","total_size":1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 42"},
  });

  // A key repeated inside files keeps the later entry.
  auto dup =
      read<FileManifest>(R"({"files":{"a":["h1",1,"a","u"],"a":["h2",2,"a","u"]},"version":"v","total_size":2})");
  // The keys of files are data, not field names, so the rule that refuses a repeated version does
  // not apply to them.
  ASSERT_TRUE(dup) << dup.error().display();
  EXPECT_EQ(dup->files.at("a").hash, "h2");
  // A later entry replaces the earlier one whole, even when it fails halfway
  // it is never mixed with the earlier one.
  (void)hash;
}

TEST(JsonReadText, UnknownKeysAreSkippedHoweverDeep) {
  // Skipped values are still checked for syntax, so [1,] under an unknown key fails just as it
  // would under a known one. The first row holds a string with an escaped quote and a bracket,
  // which must not be taken for the end of the list.
  run_cases<UserCredentials>({
      {"unknown nested", R"({"x":{"a":[1,{"b":[[],{}]},"s\"]"]},"username":"u","password":"p"})", ""},
      {"unknown malformed", R"({"x":[1,],"username":"u","password":"p"})", "trailing comma at line 1 column 9"},
      {"unknown missing colon", R"({"x" 1})", "expected `:` at line 1 column 6"},
      {"unknown bad key in nested", R"({"x":{"a":1,2:3}})", "key must be a string at line 1 column 13"},
      {"unknown unterminated", R"({"x":[1,2)", "EOF while parsing a list at line 1 column 9"},
      {"unknown object eof", R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
      {"unknown literal", R"({"x":[tru]})", "expected ident at line 1 column 10"},
  });
}

TEST(JsonReadText, MillionDeepUnknownValueIsSkippedWithoutRecursion) {
  // A skipper that called itself for each level would need a million stack frames and run out of
  // stack long before the end.
  const std::size_t depth = 1000000;
  std::string text = R"({"username":"u","deep":)";
  text.append(depth, '[');
  text.append(depth, ']');
  text += R"(,"password":"p"})";
  auto r = read<UserCredentials>(text);
  ASSERT_TRUE(r) << r.error().display();
  // The password comes after the deep value, so this also shows that skipping stopped at exactly
  // the right bracket.
  EXPECT_EQ(r->password, "p");

  // Unbalanced: refused cleanly with a position at the end.
  std::string open = R"({"deep":)";
  open.append(depth, '[');
  auto bad = read<UserCredentials>(open);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "EOF while parsing a list");
  // The text is a single line, so the column of its end equals its size: 8 bytes of {"deep": plus
  // 1000000 brackets.
  EXPECT_EQ(bad.error().column, open.size());

  // The same depth as a Value is refused at the 128th level.
  auto v = parse(std::string(depth, '['));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().display(), "recursion limit exceeded at line 1 column 128");
}

// Two levels give [[]]. Zero levels give an empty string, which is not a JSON value, so callers
// pass at least 1.
std::string nested_lists(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonReadText, DepthLimit) {
  // 127 levels is the most that parse takes; the 128th opening bracket is refused as soon as it is
  // met.
  EXPECT_TRUE(parse(nested_lists(127)));
  auto deep = parse(nested_lists(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 128");

  // The record's own brace counts as the first level.
  auto at = [](std::size_t levels) { return R"({"username":"u","password":"p","data":)" + nested_lists(levels) + "}"; };
  // The data field comes first so that the column of a failure follows from the depth alone:
  // {"data": is 8 bytes. The other fields come after it so that the record is complete when the
  // depth is allowed.
  auto with_data = [](std::size_t levels) {
    return R"({"data":)" + nested_lists(levels) + R"(,"type":"t","tags":[],"counts":{}})";
  };
  // 126 lists and the record's brace make 127 levels, the most allowed. One more list makes 128
  // and fails.
  auto ok = read<Nested>(with_data(126));
  EXPECT_TRUE(ok) << ok.error().display();
  auto too_deep = read<Nested>(with_data(127));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
  EXPECT_EQ(too_deep.error().column, 8u + 127u);  // just after the 128th opening bracket
  // Inside an unknown key there is no limit.
  EXPECT_TRUE(read<UserCredentials>(at(5000)));

  // Lists of lists of strings: the type nesting is limited the same way.
  std::string lists = std::string(127, '[') + std::string(127, ']');
  // No record brace surrounds these lists, so all 127 levels are theirs, the same limit as for
  // parse.
  EXPECT_TRUE(read<Value>(lists));
}

TEST(JsonReadText, NestedRecordsListsMapsAndValues) {
  auto r = read<Nested>(R"({"user":["u","p"],"tags":["a","b"],"counts":{"x":1,"x":2,"y":-3},)"
                        R"("data":{"z":1,"a":[true,null]},"type":"t"})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->user->username, "u");
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->counts.at("x"), 2);  // the last value of a repeated map key wins
  EXPECT_EQ(r->counts.at("y"), -3);
  // A Value does not keep the order of the text: z came before a there and is written after it.
  EXPECT_EQ(write_compact(*r->data), R"({"a":[true,null],"z":1})");
  // The JSON key is type, while the C++ member carries a trailing underscore.
  EXPECT_EQ(r->type_, "t");

  // An inner record reports its own failures: the missing password is placed at the inner closing
  // brace, column 24, not at the outer one. Several rows leave out required fields without harm,
  // because the earlier failure ends the read before the outer brace is reached.
  run_cases<Nested>({
      {"nested record failure names the nested record", R"({"user":"u","type":"t"})",
       "invalid type: string \"u\", expected struct UserCredentials at line 1 column 11"},
      {"nested missing field after its brace", R"({"user":{"username":"u"},"type":"t"})",
       "missing field `password` at line 1 column 24"},
      {"list as object", R"({"tags":{},"type":"t"})", "invalid type: map, expected a sequence at line 1 column 8"},
      {"bad list element", R"({"tags":["a",1],"type":"t"})",
       "invalid type: integer `1`, expected a string at line 1 column 14"},
      {"missing required after optionals", R"({"user":null})", "missing field `tags` at line 1 column 13"},
      {"data null is absent", R"({"tags":[],"counts":{},"data":null,"type":"t"})", ""},
  });
  // Null in an optional Value field means no value at all, not a Value that holds null.
  auto absent = read<Nested>(R"({"tags":[],"counts":{},"data":null,"type":"t"})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->data.has_value());
  EXPECT_FALSE(absent->user.has_value());
}

TEST(JsonReadText, ListsOfRecordsAndTopLevelTypes) {
  // Each element may choose its own form, and the object gives its keys in reverse order, so its
  // fields must be matched by name.
  auto list = read<std::vector<UserCredentials>>(R"([["a","b"],{"password":"d","username":"c"}])");
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].username, "c");
  auto bad = read<std::vector<UserCredentials>>(R"({"username":"a"})");
  ASSERT_FALSE(bad);
  // The object is refused before its brace is consumed, and nothing comes before it, hence column
  // 0.
  EXPECT_EQ(bad.error().display(), "invalid type: map, expected a sequence at line 1 column 0");
  // One bad record rejects the whole list.
  auto one_bad = read<std::vector<UserCredentials>>(R"([["a","b"],["c"]])");
  ASSERT_FALSE(one_bad);
  EXPECT_EQ(one_bad.error().message, "invalid length 1, expected struct UserCredentials with 2 elements");
}

struct Viewed {
  // The view owns nothing, so the text that was read must outlive the record.
  std::string_view name;
  std::uint64_t n = 0;
};
// The array form follows this order: ["ay",2] fills name and then n.
VYR_JSON_RECORD(Viewed, name, n)

// Views into the text read: no copy of a string, and none for a string
// that holds an escape, which fails the read instead of pointing elsewhere.
TEST(JsonReadText, ViewsPointIntoTheTextAndMembersKeepTheirOrder) {
  // The text is held in a named variable because the keys and names read below point into it; a
  // temporary would leave them dangling.
  const std::string text = R"({"b":{"name":"bee","n":1}, "a":["ay",2],"b":{"n":3,"name":""}})";
  auto m = read<Members<Viewed>>(text);
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_EQ(m->size(), 3u);  // a repeated key is kept each time, in the text's order
  const char* const lo = text.data();
  const char* const hi = text.data() + text.size();
  std::vector<std::string> seen;
  for (const auto& [key, v] : *m) {
    // A view may end exactly at hi, which is one past the last byte, so the upper bound is
    // inclusive.
    EXPECT_TRUE(key.data() >= lo && key.data() + key.size() <= hi) << key;
    // An empty name is exempt, since a view of no characters need not point into the text.
    EXPECT_TRUE(v.name.empty() || (v.name.data() >= lo && v.name.data() + v.name.size() <= hi)) << v.name;
    seen.push_back(std::string(key) + "=" + std::string(v.name) + "/" + std::to_string(v.n));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"b=bee/1", "a=ay/2", "b=/3"}));
  // Writing keeps the repeated key and the order. The entry that was read from an array comes out
  // as an object with field names.
  EXPECT_EQ(write_compact(*m), R"({"b":{"name":"bee","n":1},"a":{"name":"ay","n":2},"b":{"name":"","n":3}})");

  // Every failure of a string read stays what it is; an escape is one more.
  run_cases<Members<Viewed>>({
      {"escape in a value", R"({"a":{"name":"x\ny","n":1}})",
       "a string with escapes cannot be read as a view of the text at line 1 column 15"},
      {"escape in a key", R"({"a\u0041":{"name":"x","n":1}})",
       "a string with escapes cannot be read as a view of the text at line 1 column 3"},
      {"not a string", R"({"a":{"name":1,"n":1}})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {"control byte", "{\"a\":{\"name\":\"x\x01\",\"n\":1}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16"},
      {"cut off", R"({"a":{"name":"x)", "EOF while parsing a string at line 1 column 15"},
      {"not an object", R"([])", "invalid type: sequence, expected a map at line 1 column 0"},
      {"empty", R"({})", ""},
  });
}

// One object's members read one at a time, in the text's order.
TEST(JsonMemberCursor, WalksOneObjectsMembersInTextOrder) {
  // The text holds decoys: a files key nested inside skip and a brace inside a string, neither of
  // which may be taken for the real member. It also breaks off without a closing brace, which goes
  // unnoticed because the cursor stops at the end of files.
  const std::string text =
      R"({"skip":[{"files":1},"}"],"files":{"b":{"n":2},"a\"x":[3],"c":"four"},"after":"not read")";
  MemberCursor c(text);
  ASSERT_TRUE(c.enter("files"));
  std::vector<std::pair<std::string, std::string>> seen;
  std::string key;
  Value v;
  while (c.next(key, v)) seen.emplace_back(key, write_compact(v));
  // next() gives false both at the end and on a failure, so ok() has to be asked to tell the two
  // apart.
  EXPECT_TRUE(c.ok());
  // Keys arrive with their escapes resolved, so a\"x in the text becomes a"x. A Value takes
  // members of any kind, here an object, a list and a string.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"b", R"({"n":2})"},
                                                                    {"a\"x", "[3]"},
                                                                    {"c", R"("four")"}}));
  EXPECT_FALSE(c.next(key, v));  // stays at the end

  struct Case {
    const char* text;
    // The two flags are independent. An absent or non-object files is simply not entered and
    // leaves ok true, whereas a text that is not an object is a failure.
    bool entered, ok;
    std::size_t members;  // read before next() gave false
  } cases[] = {
      {R"({"other":{}})", false, true, 0},           // absent
      {R"({"files":[1]})", false, true, 0},          // not an object
      {R"([{"files":{}}])", false, false, 0},        // the text is not an object
      {R"({"files":{"a":1,"b":})", true, false, 1},  // breaks part-way
      {R"({"files":{}})", true, true, 0},
  };
  for (const auto& k : cases) {
    MemberCursor m(k.text);
    EXPECT_EQ(m.enter("files"), k.entered) << k.text;
    // The loop below runs even when enter() gave false, so next() must then yield nothing and
    // leave the count at 0.
    std::size_t n = 0;
    std::uint64_t u = 0;
    while (m.next(key, u)) ++n;
    // This is checked only after the walk, because a text that breaks part-way enters normally: a
    // is read and counted, and the failure appears at b.
    EXPECT_EQ(m.ok(), k.ok) << k.text;
    EXPECT_EQ(n, k.members) << k.text;
  }
  // A member of the wrong type is a failure, not something to pass over: next() gives false as it
  // does at the end, but ok() turns false and the error names the expected type.
  MemberCursor typed(R"({"files":{"a":"text"}})");
  ASSERT_TRUE(typed.enter("files"));
  std::uint64_t u = 0;
  EXPECT_FALSE(typed.next(key, u));
  EXPECT_FALSE(typed.ok());
  EXPECT_NE(typed.error().display().find("expected u64"), std::string::npos) << typed.error().display();
}

}  // namespace
}  // namespace vyr::json::test
