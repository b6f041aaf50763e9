// The strings of a parsed Value live in blocks shared by the document: what
// is kept of a document must stay readable after the rest of it is gone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"

namespace vyr::json {
namespace {

Value parsed(const std::string& text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << v.error().display();
  return v.ok() ? std::move(*v) : Value();
}

// Strings of every storage: empty, inline, packed into a block, spanning
// several blocks, one too long for a block, and with escapes.
std::vector<std::string> sample_strings() {
  std::vector<std::string> s = {"", "short", std::string(16, 'i'), std::string(17, 'p'), "tab\there \"quoted\" \\"};
  for (int i = 0; i < 3000; ++i) s.push_back("entry " + std::to_string(i) + std::string(100 + i % 50, 'x'));
  s.push_back(std::string(300000, 'L'));
  s.push_back("\xC3\xA9 and \xF0\x9F\x98\x80");
  return s;
}

TEST(JsonStrings, OutliveTheDocumentTheyCameFrom) {
  const auto want = sample_strings();
  Value moved, copied, element;
  {
    Value doc = parsed(write_compact(
        Value::object({{"list", Value(Value::Array(want.begin(), want.end()))}, {"one", Value(want[3])}})));
    moved = std::move(doc["list"]);
    copied = doc["one"];
    element = moved.as_array()[1000];
    doc = Value();
  }
  EXPECT_EQ(copied.as_string(), want[3]);
  EXPECT_EQ(element.as_string(), want[1000]);
  ASSERT_EQ(moved.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(moved.as_array()[i].as_string(), want[i]) << i;
  // Overwriting the list leaves the copy taken from it alone.
  moved = Value();
  EXPECT_EQ(element.as_string(), want[1000]);
}

TEST(JsonStrings, CopiesMayBeDroppedOnOtherThreads) {
  const auto want = sample_strings();
  Value doc = parsed(write_compact(Value(Value::Array(want.begin(), want.end()))));
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = doc, &want, &bad, t]() mutable {
      for (std::size_t i = 0; i < want.size(); ++i)
        if (copy.as_array()[i].as_string() != want[i]) ++bad[t];
      copy = Value();
    });
  }
  doc = Value();
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(JsonStrings, TheViewTurnsIntoAStdString) {
  Value v = parsed(R"({"name":"a name longer than sixteen bytes"})");
  StringRef name = v["name"].as_string();
  std::string copy = name;
  const std::string& bound = v["name"].as_string();
  EXPECT_EQ(copy, "a name longer than sixteen bytes");
  EXPECT_EQ(bound, copy);
  EXPECT_EQ("<" + name.substr(0, 6) + ">", "<a name>");
  EXPECT_EQ(name + "!", copy + "!");
  EXPECT_EQ(Value(name), v["name"]);
}

}  // namespace
}  // namespace vyr::json
