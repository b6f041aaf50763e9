// Parsed values, and reading records and arguments from them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_records.hpp"

namespace vyr::json::test {
namespace {

// Checks two steps: parse() turning text into a Value, and from_value or decode_arg turning a
// Value into records, scalars and lists. Most tests get their Value through parsed(), which
// reports a failed parse without stopping the test, then compare kinds, keys or rewritten text, or
// read a record and compare the exact error text. In the tables an empty error text means that the
// read succeeds. The last two tests work on Value::Object itself, built in code and parsed, and
// hold its order and repeated-key rule against a std::map.
Value parsed(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
  // A default Value stands in after a failed parse, so the caller's own checks still run and r is
  // not dereferenced without a value.
  return r ? *r : Value();
}

// The kind follows from the spelling and the range. Digits without fraction or exponent become
// UInt up to 2^64-1 and NegInt down to -2^63; one step past either end, as in
// 18446744073709551616, falls to Float. A fraction or exponent gives Float even for a whole number
// such as 5.0.
TEST(JsonValue, NumberKinds) {
  struct Case {
    const char* text;
    Value::Kind kind;
  } cases[] = {
      {"0", Value::Kind::UInt},
      {"18446744073709551615", Value::Kind::UInt},
      {"18446744073709551616", Value::Kind::Float},
      {"-1", Value::Kind::NegInt},
      {"-9223372036854775808", Value::Kind::NegInt},
      {"-9223372036854775809", Value::Kind::Float},
      {"-0", Value::Kind::Float},
      {"5.0", Value::Kind::Float},
      {"5e0", Value::Kind::Float},
      {"1E+2", Value::Kind::Float},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).kind(), c.kind) << c.text;
  // The lowest signed 64-bit number has no positive counterpart in that type, so reading the
  // digits as signed and then negating would overflow.
  EXPECT_EQ(parsed("-9223372036854775808").as_negint(), INT64_MIN);
  // The sign bit is tested because -0.0 == 0.0 holds, so comparing values would not notice a lost
  // sign. Keeping the sign is also what Float allows and an integer kind would not.
  EXPECT_TRUE(std::signbit(parsed("-0").as_float()));
  EXPECT_EQ(parsed("1E+2").as_float(), 100.0);
}

// Keys are compared byte by byte: "A" (0x41) comes before "a" (0x61), "a" before its extension
// "ab", and the two bytes of U+00E9, starting with 0xC3, come after ASCII letters.
TEST(JsonValue, ObjectsKeepKeysOnceInAscendingByteOrder) {
  Value v = parsed(R"({"b":1,"a":2,"ab":3,"A":4,"\u00e9":5,"b":6})");
  std::vector<std::string> keys;
  for (const auto& [k, e] : v.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "ab", "b", "\xC3\xA9"}));
  EXPECT_EQ(v["b"].as_uint(), 6u);  // the last of a repeated key wins
  EXPECT_EQ(write_compact(v), "{\"A\":4,\"a\":2,\"ab\":3,\"b\":6,\"\xC3\xA9\":5}");
  // find answers an absent key with a null pointer, while operator[] gives a null Value. With
  // operator[] alone a missing member therefore looks the same as one whose value is null.
  EXPECT_EQ(v.find("zz"), nullptr);
  EXPECT_TRUE(v["zz"].is_null());
}

TEST(JsonValue, StringEscapesDecode) {
  // The raw string hands the backslashes to the parser untouched. The last element is a surrogate
  // pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, a single character of four UTF-8 bytes and not
  // two of three.
  Value v = parsed(R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20ac","\ud83d\ude00"])");
  EXPECT_EQ(v.as_array()[0].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(v.as_array()[1].as_string(), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(v.as_array()[2].as_string(), "\xF0\x9F\x98\x80");
}

TEST(JsonValue, BuiltInPlaceWritesAscendingKeys) {
  Value payload = Value::object({{"status", "downloading"}, {"message", "Fetching manifest"}});
  EXPECT_EQ(write_compact(payload), R"({"message":"Fetching manifest","status":"downloading"})");
  // Starts as a default Value. Naming a member makes it an object and push_back makes a member a
  // list, so data and ids come into being on the way without being declared first.
  Value frame;
  frame["type"] = "presence";
  frame["data"]["online"] = true;
  frame["data"]["ids"].push_back(3);
  frame["data"]["ids"].push_back(-4);
  frame["data"]["ratio"] = 0.5;
  EXPECT_EQ(write_compact(frame), R"({"data":{"ids":[3,-4],"online":true,"ratio":0.5},"type":"presence"})");
  // The sign of the number picks the kind, not the signed C++ type it came from. A literal 4 is
  // thus UInt, the same kind that parsing "4" gives.
  EXPECT_EQ(Value(-4).kind(), Value::Kind::NegInt);
  EXPECT_EQ(Value(4).kind(), Value::Kind::UInt);
}

// A record can also be read from an array, its elements taken in field order. Too many and too few
// elements fail with different texts: three strings ask for fewer elements, while one string names
// the struct and its 2 elements.
TEST(JsonValuePath, RecordFailuresCarryNoPosition) {
  struct Case {
    const char* name;
    const char* arg;
    const char* error;  // empty: reads
  } cases[] = {
      {"empty object", "{}", "missing field `username`"},
      {"three strings", R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
      {"one string", R"(["a"])", "invalid length 1, expected struct UserCredentials with 2 elements"},
      {"a string", R"("a")", "invalid type: string \"a\", expected struct UserCredentials"},
      {"null", "null", "invalid type: null, expected struct UserCredentials"},
      {"a number", "1.5", "invalid type: floating point `1.5`, expected struct UserCredentials"},
      {"repeated key keeps the last", R"({"username":"a","username":"b","password":"p"})", ""},
      {"null for required", R"({"username":null,"password":"p"})", "invalid type: null, expected a string"},
      {"two strings", R"(["u","p"])", ""},
  };
  for (const auto& c : cases) {
    auto r = from_value<UserCredentials>(parsed(c.arg));
    // An empty C string has its terminator as first character, so this picks the rows that are
    // expected to read.
    if (!*c.error) {
      EXPECT_TRUE(r) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    // A Value does not remember where in the text it stood, so line stays 0 and display() yields
    // the plain message without a position.
    EXPECT_EQ(r.error().line, 0u);
    EXPECT_EQ(r.error().display(), c.error) << c.name;
  }
  // The table shows just that these two rows read; here the results are checked. The parser has
  // already dropped the first username, so the record reader meets "b" alone.
  auto last = from_value<UserCredentials>(parsed(R"({"username":"a","username":"b","password":"p"})"));
  EXPECT_EQ(last->username, "b");
  auto arr = from_value<UserCredentials>(parsed(R"(["u","p"])"));
  EXPECT_EQ(arr->username, "u");
}

TEST(JsonValuePath, MembersExaminedInAscendingKeyOrder) {
  // Both wrong; auto_start sorts first, whatever the order in the text.
  for (const char* text : {R"({"theme":1,"auto_start":"x"})", R"({"auto_start":"x","theme":1})"}) {
    // Parsing sorts the members, so both spellings give the same object and the same first
    // failure: the string in auto_start is met before the number in theme.
    auto r = from_value<AppSettings>(parsed(text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: string \"x\", expected a boolean") << text;
  }
  // From text, the member that comes first in the text fails.
  auto t = read<AppSettings>(R"({"theme":1,"auto_start":"x"})");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "invalid type: integer `1`, expected a string");
}

// A number of the wrong kind is an invalid type, and an integer that does not fit is an invalid
// value. So 5.0 fails by type although it is whole, while 4294967296, one above the u32 maximum,
// fails by value.
TEST(JsonValuePath, IntegerFieldsAndNumberKinds) {
  struct Case {
    const char* arg;
    const char* error;
  } cases[] = {
      {R"({"max_download_speed":5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"max_download_speed":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"max_download_speed":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"max_download_speed":"7"})", "invalid type: string \"7\", expected u32"},
      {R"({"max_download_speed":4294967295})", ""},
  };
  for (const auto& c : cases) {
    auto r = from_value<AppSettings>(parsed(c.arg));
    if (!*c.error) {
      ASSERT_TRUE(r) << c.arg;
      // The one row that reads holds the u32 maximum, which is why the expected number is fixed
      // here. A further succeeding row would need a number of its own.
      EXPECT_EQ(*r->max_download_speed, 4294967295u);
    } else {
      ASSERT_FALSE(r) << c.arg;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(JsonValuePath, ArgumentDecoding) {
  Value args = parsed(R"({"request":{},"list":["a","b","c"],"pair":["u","p"],"n":5.0,"none":null})");
  // The key is absent from args and the target is not optional, so this fails before any record is
  // read. The inner text then names command and key once more, after the common prefix.
  auto missing = decode_arg<UserCredentials>(args, "login", "credentials");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "invalid args `credentials` for command `login`: command login missing required key credentials");
  // The key exists, so the record reader runs on {} and its own message follows the prefix that
  // names argument and command.
  auto empty = decode_arg<UserCredentials>(args, "login", "request");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "invalid args `request` for command `login`: missing field `username`");
  auto three = decode_arg<UserCredentials>(args, "login", "list");
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message,
            "invalid args `list` for command `login`: invalid length 3, expected fewer elements in array");
  auto pair = decode_arg<UserCredentials>(args, "login", "pair");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->username, "u");
  // The argument was written 5.0 and is therefore Float. The integer reader goes by kind and does
  // not convert it, whole or not.
  auto as_int = decode_arg<std::int32_t>(args, "cmd", "n");
  ASSERT_FALSE(as_int);
  EXPECT_EQ(as_int.error().message,
            "invalid args `n` for command `cmd`: invalid type: floating point `5.0`, expected i32");
  // Optional arguments: absent and null give none without running the reader.
  auto absent = decode_arg<std::optional<FileManifest>>(args, "deploy_build", "oldManifest");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto null = decode_arg<std::optional<FileManifest>>(args, "deploy_build", "none");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());
  // A present value that is not null goes to the reader of the inner type, so the failure names
  // FileManifest and says nothing of the optional.
  auto wrong = decode_arg<std::optional<FileManifest>>(args, "deploy_build", "n");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(
      wrong.error().message,
      "invalid args `n` for command `deploy_build`: invalid type: floating point `5.0`, expected struct FileManifest");
}

TEST(JsonValuePath, ScalarDecoders) {
  // One input with one expected text for each decoder, in the order in which the loop below runs
  // them.
  struct Case {
    const char* text;
    const char* f64;
    const char* i32;
    const char* u32;
    const char* i64;
  } cases[] = {
      // The error text for each decoder, or "" when it decodes.
      {"5", "", "", "", ""},
      {"-5", "", "", "invalid value: integer `-5`, expected u32", ""},
      {"2.5", "", "invalid type: floating point `2.5`, expected i32",
       "invalid type: floating point `2.5`, expected u32", "invalid type: floating point `2.5`, expected i64"},
      {"3000000000", "", "invalid value: integer `3000000000`, expected i32", "", ""},
      {"18446744073709551615", "", "invalid value: integer `18446744073709551615`, expected i32",
       "invalid value: integer `18446744073709551615`, expected u32",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"\"1\"", "invalid type: string \"1\", expected f64", "invalid type: string \"1\", expected i32",
       "invalid type: string \"1\", expected u32", "invalid type: string \"1\", expected i64"},
      {"true", "invalid type: boolean `true`, expected f64", "invalid type: boolean `true`, expected i32",
       "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i64"},
  };
  // Generic because each decoder returns a different result type. An unexpected success is turned
  // into the word "decoded", so it shows up as a mismatch and error() is not called on a result
  // that has none.
  auto check = [](const auto& r, const char* want, const char* text) {
    if (!*want) EXPECT_TRUE(r) << text;
    else EXPECT_EQ(r ? std::string("decoded") : r.error().message, want) << text;
  };
  // The rows sit on the range limits. For example, 3000000000 is above the i32 maximum 2147483647
  // but below 2^32, so i32 alone refuses it. The f64 decoder accepts each number kind, even
  // 18446744073709551615, which a double can hold only as the nearest value, 2^64.
  for (const auto& c : cases) {
    Value v = parsed(c.text);
    check(from_value<double>(v), c.f64, c.text);
    check(from_value<std::int32_t>(v), c.i32, c.text);
    check(from_value<std::uint32_t>(v), c.u32, c.text);
    check(from_value<std::int64_t>(v), c.i64, c.text);
  }
  EXPECT_EQ(*from_value<double>(parsed("-5")), -5.0);
  EXPECT_EQ(from_value<bool>(parsed("1")).error().message, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(from_value<std::string>(parsed("[]")).error().message, "invalid type: sequence, expected a string");
  EXPECT_EQ(from_value<std::vector<std::string>>(parsed("{}")).error().message,
            "invalid type: map, expected a sequence");
  // The message of a failing element comes through as it is, without its index in the list.
  EXPECT_EQ(from_value<std::vector<std::string>>(parsed(R"(["a",2])")).error().message,
            "invalid type: integer `2`, expected a string");
  EXPECT_EQ(*from_value<std::vector<std::string>>(parsed(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
  // Two layers are involved: the read itself succeeds, and the optional inside the result is
  // empty. The arrow reaches that inner optional.
  EXPECT_FALSE(from_value<std::optional<std::string>>(parsed("null"))->has_value());
}

TEST(JsonValuePath, ManifestArgument) {
  // File "a" is given by position as hash, size, path, url, and file "b" by name in another order.
  // The extra member belongs to no field and must not make the read fail.
  Value v = parsed(R"({"files":{"a":["h",1,"a","u"],"b":{"url":"u2","path":"b","size":2,"hash":"h2"}},)"
                   R"("version":"1","total_size":3,"extra":{"x":[]}})");
  auto m = from_value<FileManifest>(v);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->files.at("b").url, "u2");
  // The manifest itself by position: files, version, total_size.
  auto arr = from_value<FileManifest>(parsed(R"([{},"v",0])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->version, "v");
  auto short_arr = from_value<FileManifest>(parsed(R"([{},"v"])"));
  ASSERT_FALSE(short_arr);
  EXPECT_EQ(short_arr.error().message, "invalid length 2, expected struct FileManifest with 3 elements");
  // The failure arises one record further in, so the text names FileInfo and its 4 elements and
  // not the manifest.
  auto entry = from_value<FileManifest>(parsed(R"({"files":{"a":["h",1,"a"]},"version":"v","total_size":0})"));
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message, "invalid length 3, expected struct FileInfo with 4 elements");
}

// Builds nested arrays from the inside out: 1 gives [], 3 gives [[[]]]. The innermost array exists
// before the loop, so 0 gives [] as well. Moving at each step avoids copying the nest built so
// far, and the loop needs no recursion even for thousands of levels.
Value deep_value(std::size_t levels) {
  Value v = Value::array();
  for (std::size_t i = 1; i < levels; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(JsonValuePath, DepthLimitHoldsForCodeBuiltValues) {
  // A Value field copies the value: 127 levels including the record's own.
  auto ok = from_value<Nested>(
      Value::object({{"type", "t"}, {"tags", Value::array()}, {"counts", Value::object()}, {"data", deep_value(126)}}));
  EXPECT_TRUE(ok) << ok.error().message;
  // One array more than above: 127 plus the record's own level makes 128, the first depth refused.
  auto too_deep = from_value<Nested>(
      Value::object({{"type", "t"}, {"tags", Value::array()}, {"counts", Value::object()}, {"data", deep_value(127)}}));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().display(), "recursion limit exceeded");
  // Lists of lists are limited as they are read.
  using L3 = std::vector<std::vector<std::vector<std::string>>>;
  EXPECT_TRUE(from_value<L3>(parsed(R"([[["a"]]])")));
  auto unknown_deep =
      from_value<UserCredentials>(Value::object({{"username", "u"}, {"password", "p"}, {"junk", deep_value(5000)}}));
  // The 5000 levels are far past the limit that stopped the data field, so success shows that
  // depth is counted for what is read and not for what is passed over.
  EXPECT_TRUE(unknown_deep);  // unknown members are never looked into
}

}  // namespace
}  // namespace vyr::json::test

namespace {

// Collects the keys in the object's own iteration order without sorting, so comparing the result
// checks order and uniqueness together.
std::vector<std::string> keys_of(const vyr::json::Value::Object& o) {
  std::vector<std::string> k;
  for (const auto& [key, v] : o) k.push_back(key);
  return k;
}

}  // namespace

// Repeated keys are settled differently by the two ways of building: an object listed in code
// keeps the first value, a parsed one the last.
TEST(ValueObject, KeepsEachKeyOnceInByteOrderHoweverBuilt) {
  using vyr::json::Value;
  // Built in code: the first of a repeated key stays, as a map's insertion.
  Value::Object o{{"b", 1}, {"a", 2}, {"b", 3}, {"ab", 4}, {"\xc3\xa9", 5}, {"B", 6}};
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
  EXPECT_EQ(o.at("b"), Value(1));
  // The flag tells whether a key was added. emplace leaves the present value alone, while
  // insert_or_assign below also returns false but has replaced the value.
  EXPECT_FALSE(o.emplace("a", 9).second);
  EXPECT_EQ(o.at("a"), Value(2));
  EXPECT_FALSE(o.insert_or_assign("a", 9).second);
  EXPECT_EQ(o.at("a"), Value(9));
  // A new key goes to its sorted place, here between "a" and "ab", and not to the end.
  o["aa"] = Value("new");
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"B", "a", "aa", "ab", "b", "\xc3\xa9"}));
  EXPECT_EQ(o.erase("ab"), 1u);
  EXPECT_EQ(o.erase("ab"), 0u);
  EXPECT_EQ(o.count("ab"), 0u);
  // The cast drops the returned reference on purpose, which keeps a compiler from warning about an
  // unused result.
  EXPECT_THROW((void)o.at("zz"), std::out_of_range);

  // Parsed: any order, a repeated key keeps its last value, nested too.
  auto v = vyr::json::parse(R"({"z":1,"a":{"y":1,"b":2,"y":3},"m":[],"a":{"k":0,"c":1,"k":2}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(keys_of(v->as_object()), (std::vector<std::string>{"a", "m", "z"}));
  // The second "a" replaces the first as a whole; the two are not merged, so y and b are gone.
  // Within it k appears twice and keeps 2.
  EXPECT_EQ(keys_of(v->as_object().at("a").as_object()), (std::vector<std::string>{"c", "k"}));
  EXPECT_EQ(v->as_object().at("a")["k"], Value(2));
  EXPECT_EQ(vyr::json::write_compact(*v), R"({"a":{"c":1,"k":2},"m":[],"z":1})");
  // Equal whatever the order they were built in.
  EXPECT_EQ(*vyr::json::parse(R"({"b":1,"a":2})"), *vyr::json::parse(R"({"a":2,"b":1})"));
}

TEST(ValueObject, ParsedObjectsOfAnySizeComeOutInByteOrderWithTheLastOfEachKey) {
  using vyr::json::Value;
  // Key sets that reach each part of the sort: a long shared prefix with
  // numbers after it, keys equal for more than eight bytes past the shared
  // part, keys that are prefixes of others, zero bytes, bytes above 0x7f,
  // the empty key, and repeats with new values.
  std::vector<std::vector<std::string>> sets;
  {
    std::vector<std::string> k;
    // 3001 is prime and does not divide 7919, so the file numbers differ for each i below 3000 and
    // the keys are distinct but far from sorted. For i = 1 the key is Data/Archive1/file_1917.
    for (int i = 0; i < 3000; ++i)
      k.push_back("Data/Archive" + std::to_string(i % 97) + "/file_" + std::to_string(i * 7919 % 3001));
    sets.push_back(k);
  }
  // The length 11 keeps the zero byte at the end, which a plain C string would lose. "abcdefghij"
  // stands at indexes 0, 5 and 9, so 9 must remain.
  sets.push_back({"abcdefghij", "abcdefghijk", "abcdefghi", "abcdefghij\x01", "abcdefghijz", "abcdefghij", "abcdefgh",
                  std::string("abcdefghij\0", 11), "abcdefghijk", "abcdefghij"});
  // The expected order starts with the empty key, then one zero byte, then two. Bytes from 0x80 up
  // must follow 0x7f, which a comparison of signed chars would get wrong.
  sets.push_back({"", "\xc3\xa9", "z", std::string("\0", 1), "\x7f", "", "\xf0\x9f\x98\x80", std::string("\0\0", 2),
                  "Z", "\xc3\xa9"});
  sets.push_back({"x0123456789B", "x0123456789A", "y", "x0123456789", "x01234567", "x0123456789A", "x012345678"});
  sets.push_back({"same", "same", "same"});
  sets.push_back({"b", "a"});
  for (const auto& keys : sets) {
    // std::string compares its characters as unsigned bytes, so the map can serve as the reference
    // order for non-ASCII keys too.
    std::map<std::string, int> want;  // byte order, the last value of a key
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) text += ',';
      // The value is the key's index, which reveals the occurrence that was kept: "same" three
      // times must end as 2. write_compact quotes the key and escapes its zero bytes, so the text
      // is valid JSON.
      text += vyr::json::write_compact(keys[i]) + ":" + std::to_string(i);
      want.insert_or_assign(keys[i], static_cast<int>(i));
    }
    text += "}";
    auto v = vyr::json::parse(text);
    ASSERT_TRUE(v) << v.error().display();
    const auto& o = v->as_object();
    // Stops here on a mismatch, because the loop below advances it once for each expected key and
    // would run past the end of a smaller object.
    ASSERT_EQ(o.size(), want.size()) << keys.size() << " keys";
    auto it = o.begin();
    for (const auto& [k, n] : want) {
      EXPECT_EQ(it->first, k);
      EXPECT_EQ(it->second, Value(n)) << k;
      EXPECT_EQ(o.at(k), Value(n)) << k;
      ++it;
    }
    // Nested in a list, the same object comes out the same.
    auto nested = vyr::json::parse("[" + text + "," + text + "]");
    ASSERT_TRUE(nested);
    // The same text stands twice in one list, so the second copy is parsed right after an object
    // with equal keys.
    EXPECT_EQ(nested->as_array().at(0), *v);
    EXPECT_EQ(nested->as_array().at(1), *v);
  }
}
