// The manifest as the checks walk it: the same content as its record form,
// in ascending key order, whatever form and order the text has.
#include "game_manager/manifest_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vyr::game_manager {
namespace {

// Checks the sorted manifest index, with the plain record reader as the reference. The first two
// tests give each text to expect_same_as_record, which reads it both ways and demands the same
// failure text, or the same content with strictly ascending keys. as_map copies the index's
// entries into an ordered map so that they can be compared with the record's table. The last test
// covers lookups and subsets, on an index built from a record and on one read from text.
std::map<std::string, FileInfo> as_map(const ManifestIndex& index) {
  std::map<std::string, FileInfo> m;
  // emplace keeps the first of two equal keys, so a duplicate in the index would vanish here;
  // expect_same_as_record looks for duplicates on the entries themselves.
  for (const auto& e : index.entries())
    m.emplace(std::string(e.key), FileInfo{std::string(e.hash), e.size, std::string(e.path), std::string(e.url)});
  return m;
}

// What the index reads of `text` against what the record reader reads.
void expect_same_as_record(const std::string& name, const std::string& text) {
  auto record = json::read<FileManifest>(text);
  auto index = ManifestIndex::read(text);
  // ASSERT leaves only this helper, so the caller still goes on to its next case. The message
  // shows the error of whichever reader failed, since the other has none.
  ASSERT_EQ(index.ok(), record.ok()) << name << ": " << (record ? index.error().display() : record.error().display());
  // Both readers failed here. The texts must agree, and the return keeps the code below from
  // dereferencing a result without a value.
  if (!record) {
    EXPECT_EQ(index.error().display(), record.error().display()) << name;
    return;
  }
  // Both sides become ordered maps, so the order in which the record's table yields its files
  // plays no part.
  EXPECT_EQ(as_map(*index), (std::map<std::string, FileInfo>(record->files.begin(), record->files.end()))) << name;
  EXPECT_EQ(index->version(), record->version) << name;
  EXPECT_EQ(index->total_size(), record->total_size) << name;
  const auto& e = index->entries();
  EXPECT_TRUE(std::is_sorted(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.key < b.key; })) << name;
  // is_sorted lets equal neighbours pass, so duplicates need this second look. It suffices because
  // sorting puts equal keys side by side.
  EXPECT_EQ(std::adjacent_find(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.key == b.key; }),
            e.end())
      << name << ": a key listed twice";
}

TEST(ManifestIndex, ReadsWhatTheRecordReaderReads) {
  const std::string h(64, 'a');
  // No case says whether it should be accepted: the record reader's answer is the expected one.
  // For "a key repeated keeps its last entry", b comes with h1 and then h2, and the index must end
  // with two entries, b holding h2.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"compact",
       R"({"files":{"b":{"hash":"hb","size":2,"path":"b","url":"u/b"},"a":{"hash":"ha","size":1,"path":"a","url":"u/a"}},"version":"1","total_size":3})"},
      {"indented, members in another order",
       "{\n  \"version\": \"2\",\n  \"total_size\": 9,\n  \"files\": {\n    \"z\": {\"url\": \"u\", \"path\": \"z\", "
       "\"size\": 9, \"hash\": \"" +
           h + "\"}\n  }\n}"},
      {"array forms",
       R"([{"a.txt":["h",3,"a.txt","https://cdn/a.txt"],"b.txt":{"hash":"x","size":1,"path":"b.txt","url":"u"}},"1.2",4])"},
      {"unknown members skipped",
       R"({"extra":[1,{"x":"\n"}],"files":{"a":{"hash":"h","size":1,"path":"a","url":"u","more":true}},"version":"1","total_size":1})"},
      {"a key repeated keeps its last entry",
       R"({"files":{"b":["h1",1,"b","u"],"a":["h",1,"a","u"],"b":["h2",2,"b","u"]},"version":"v","total_size":2})"},
      {"repeated in a sorted text",
       R"({"files":{"a":["h1",1,"a","u"],"a":["h2",2,"a","u"],"b":["h3",3,"b","u"]},"version":"v","total_size":2})"},
      // Escaped strings have no view in the text: read through the record.
      {"escapes",
       R"({"files":{"d\u00e9j\u00e0/x":["h",1,"d\u00e9j\u00e0/x","https://cdn/d%C3%A9j%C3%A0/x"],"a\"b":["h\/",2,"p","u"]},"version":"\t1","total_size":3})"},
      // Keys alike in their first 32 bytes, keys that are the start of
      // others, a zero byte, bytes above 0x7f: the order is the bytes'.
      {"keys alike far into them",
       R"({"files":{"Data/Archive1/sub1/file_00000000001.pak":["h",1,"p","u"],"Data/Archive1/sub1/file_00000000001.pa":["h",1,"p","u"],"Data/Archive1/sub1/file_0000000000.pak":["h",1,"p","u"],"Data/Archive1/sub1/file_00000000001.pak\u0000":["h",1,"p","u"],"Brimvale-VyR.exe":["h",1,"p","u"],"Data":["h",1,"p","u"],"Data/\u00ff":["h",1,"p","u"],"Data/~":["h",1,"p","u"]},"version":"v","total_size":8})"},
      {"short keys",
       R"({"files":{"ab":["h",1,"p","u"],"a":["h",1,"p","u"],"":["h",1,"p","u"],"b":["h",1,"p","u"]},"version":"v","total_size":4})"},
      {"no entries", R"({"files":{},"version":"v","total_size":0})"},
      // Failures come in the record reader's words and places.
      {"no version", R"({"files":{},"total_size":0})"},
      {"files as a list", R"({"files":[]})"},
      {"short entry", R"({"files":{"a":["h",1]}})"},
      {"negative size", R"({"files":{"a":{"hash":"h","size":-1}}})"},
      {"entry without url", R"({"files":{"a":{"hash":"h","size":1,"path":"a"}},"version":"1","total_size":1})"},
      {"repeated field",
       R"({"files":{"a":{"hash":"h","hash":"h","size":1,"path":"a","url":"u"}},"version":"1","total_size":1})"},
      {"bad escape", R"({"files":{"a":{"hash":"\q","size":1,"path":"a","url":"u"}},"version":"1","total_size":1})"},
      {"cut off", R"({"files":{"a":{"hash":"h","size":1,"pa)"},
      {"trailing text", R"({"files":{},"version":"1","total_size":0} x)"},
      {"not json", "<html>"},
      {"empty", ""},
  };
  for (const auto& c : cases) expect_same_as_record(c.name, c.text);
}

// A large manifest in the order of a hash table, with repeated keys, and
// the same again in key order and in reverse order.
TEST(ManifestIndex, LargeManifestsInAnyOrderComeOutSorted) {
  std::vector<std::string> keys;
  // The number i makes each key unique while the folders repeat: i = 8 gives
  // "Data/Archive1/sub2/file_8.dat". With the one added below there are 6001 keys.
  for (int i = 0; i < 6000; ++i)
    keys.push_back("Data/Archive" + std::to_string(i % 7) + "/sub" + std::to_string(i % 3) + "/file_" +
                   std::to_string(i) + (i % 2 ? ".pak" : ".dat"));
  keys.push_back("Brimvale-VyR.exe");
  // Hash and size come from the position in the list, so a repeated key gets different values at
  // each place and keeping the wrong entry shows. Keys go in unescaped, which holds only while
  // they have no quotes, backslashes or control characters.
  auto text_of = [](const std::vector<std::string>& ks) {
    std::string t = R"({"files":{)";
    for (std::size_t i = 0; i < ks.size(); ++i) {
      if (i) t += ',';
      t += '"' + ks[i] + R"(":{"hash":"h)" + std::to_string(i) + R"(","size":)" + std::to_string(i) + R"(,"path":")" +
           ks[i] + R"(","url":"u"})";
    }
    return t + R"(},"version":"9","total_size":1})";
  };
  // A fixed seed, so that a failure comes back with the same order on the next run.
  std::mt19937 rng(7);
  std::vector<std::string> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // Takes positions 0, 97 and so on up to 4753, all within the 6001 keys. The copy of position 0
  // lands at 6001, so its hash "h6001" must win over "h0".
  for (int i = 0; i < 50; ++i) shuffled.push_back(shuffled[static_cast<std::size_t>(i) * 97]);  // repeats
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
  expect_same_as_record("shuffled", text_of(shuffled));
  expect_same_as_record("sorted", text_of(sorted));
  expect_same_as_record("reversed", text_of(reversed));

  auto index = ManifestIndex::read(text_of(shuffled));
  ASSERT_TRUE(index);
  // The text lists 6051 entries, but the 50 repeats must fold into the 6001 distinct keys.
  EXPECT_EQ(index->size(), keys.size());
}

TEST(ManifestIndex, FindsEntriesAndHandsOnTheListedOnesAsARecord) {
  FileManifest m;
  m.version = "3";
  m.total_size = 6;
  m.files["b/two"] = FileInfo{"h2", 2, "b/two", "https://cdn/b/two"};
  m.files["a"] = FileInfo{"h1", 1, "a", "https://cdn/a"};
  m.files["c"] = FileInfo{"h3", 3, "c", "https://cdn/c"};
  // Both ways of building an index must answer alike, so the same checks run on each.
  std::vector<ManifestIndex> forms;
  forms.push_back(ManifestIndex::of(m));
  // The JSON text is a temporary that is gone after this statement, so the entries used below must
  // not depend on it.
  forms.push_back(*ManifestIndex::read(json::write_compact(m)));
  for (const auto& index : forms) {
    ASSERT_EQ(index.size(), 3u);
    // The files were added as "b/two", "a", "c"; the index must give them in key order.
    EXPECT_EQ(index.entries().front().key, "a");
    EXPECT_EQ(index.entries().back().key, "c");
    const auto* two = index.find("b/two");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->hash, "h2");
    EXPECT_EQ(two->url, "https://cdn/b/two");
    // "b" is only the start of a listed key, and "d" sorts after the last one; neither may return
    // a neighbour.
    EXPECT_EQ(index.find("b"), nullptr);
    EXPECT_EQ(index.find("d"), nullptr);

    // The list is unsorted, names "c" twice and has one unknown key: the unknown one is dropped
    // without an error and "c" comes out once.
    FileManifest wanted = index.subset({"c", "missing", "a", "c"});
    EXPECT_EQ(wanted.version, "3");
    // The total is carried over from the whole manifest: it stays 6, although the sizes of "a" and
    // "c" add up to 4.
    EXPECT_EQ(wanted.total_size, 6u);
    ASSERT_EQ(wanted.files.size(), 2u);
    EXPECT_EQ(wanted.files.at("a"), m.files.at("a"));
    EXPECT_EQ(wanted.files.at("c"), m.files.at("c"));
  }
}

}  // namespace
}  // namespace vyr::game_manager
