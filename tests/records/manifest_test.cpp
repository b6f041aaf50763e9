// JSON forms of the build manifest and the scan-progress payload.
#include "game_manager/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyr {
namespace {

// Pins the exact JSON text that manifests and scan-progress records are written as, and the error
// text given when a manifest cannot be read. Small builders make manifests; tests write them in
// the compact or indented layout, read the text back and compare by value. error_of turns a failed
// read into one string, so wording and column are checked together. Some manifests also pass
// through a parsed json::Value, the form from which command arguments are decoded. The tests share
// no mutable state, so they can run in any order.
constexpr const char* kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Positional initialisation: hash, size, path, url. The url is a fixed prefix plus the path, and
// every entry carries the same hash, so entries differ only by path and size.
FileInfo entry(const std::string& path, std::uint64_t size) {
  return FileInfo{kHash, size, path, "https://cdn.brimvale.test/vyr/" + path};
}

// Holds a single entry because files is a hash table: with one key there is only one possible
// written order, which lets the text be compared character by character.
FileManifest one_file_manifest() {
  FileManifest m;
  m.files.emplace("bin/Brimvale-VyR.exe", entry("bin/Brimvale-VyR.exe", 1024));
  m.version = "1.2.3";
  m.total_size = 1024;
  return m;
}

FileManifest many_file_manifest() {
  FileManifest m;
  // The quotes inside the version force the writer to escape and the reader to unescape, so a
  // round trip that loses either step no longer compares equal.
  m.version = "2024.05 \"spring\"";
  for (int i = 0; i < 40; ++i) {
    std::string path = "data/pack_" + std::to_string(i) + ".bin";
    m.files.emplace(path, entry(path, static_cast<std::uint64_t>(i) * 1000));
    // The sum over i = 0..39 is 780 * 1000 = 780000.
    m.total_size += static_cast<std::uint64_t>(i) * 1000;
  }
  // Added after the loop and left out of total_size: its size is the largest 64-bit value, so
  // adding it to 780000 would wrap around. The round trip still holds because reading does not
  // compare the total with the entries.
  m.files.emplace("bin/Brimvale-VyR.exe", entry("bin/Brimvale-VyR.exe", 18446744073709551615ull));
  return m;
}

// Gives the failure text including its line and column. A text that reads successfully yields
// "<read>", so an expected failure that does not happen shows up as a plain string mismatch
// instead of a call to error() on a good result.
std::string error_of(std::string_view text) {
  auto r = json::read<FileManifest>(text);
  return r ? std::string("<read>") : r.error().display();
}

TEST(FileManifestJson, OneFileGoldenInBothLayouts) {
  const std::string compact =
      R"({"files":{"bin/Brimvale-VyR.exe":{"hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","size":1024,"path":"bin/Brimvale-VyR.exe","url":"https://cdn.brimvale.test/vyr/bin/Brimvale-VyR.exe"}},"version":"1.2.3","total_size":1024})";
  // Two spaces per level, one space after each colon, and no newline after the last brace.
  const std::string indented =
      "{\n"
      "  \"files\": {\n"
      "    \"bin/Brimvale-VyR.exe\": {\n"
      "      \"hash\": \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\n"
      "      \"size\": 1024,\n"
      "      \"path\": \"bin/Brimvale-VyR.exe\",\n"
      "      \"url\": \"https://cdn.brimvale.test/vyr/bin/Brimvale-VyR.exe\"\n"
      "    }\n"
      "  },\n"
      "  \"version\": \"1.2.3\",\n"
      "  \"total_size\": 1024\n"
      "}";
  const FileManifest m = one_file_manifest();
  EXPECT_EQ(json::write_compact(m), compact);
  EXPECT_EQ(json::write_indented(m), indented);
  // Both layouts must read to the same value, so whitespace between tokens carries no meaning for
  // the reader.
  for (const std::string& text : {compact, indented}) {
    auto back = json::read<FileManifest>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, m);
  }
}

TEST(FileManifestJson, EmptyFilesIsBracesOnTheKeyLine) {
  FileManifest m;
  m.version = "0";
  EXPECT_EQ(json::write_compact(m), R"({"files":{},"version":"0","total_size":0})");
  // An empty map stays as {} even in the indented layout, with no line break between its braces.
  const std::string indented = json::write_indented(m);
  EXPECT_EQ(indented, "{\n  \"files\": {},\n  \"version\": \"0\",\n  \"total_size\": 0\n}");
  auto back = json::read<FileManifest>(indented);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->files.empty());
}

TEST(FileManifestJson, ManyFilesReadBackEqualWhateverTheOrder) {
  const FileManifest m = many_file_manifest();
  // Compares values, never text: the entries are written in the table's own iteration order, which
  // is not fixed, so a golden string for 41 entries would be brittle.
  for (const std::string& text : {json::write_compact(m), json::write_indented(m)}) {
    auto back = json::read<FileManifest>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, m);
    // The parsed value sorts the entries by key: another order of the same
    // entries, which must read as the same manifest.
    auto value = json::parse(text);
    ASSERT_TRUE(value);
    auto resorted = json::read<FileManifest>(json::write_compact(*value));
    ASSERT_TRUE(resorted);
    EXPECT_EQ(*resorted, m);
    auto from_value = json::from_value<FileManifest>(*value);
    ASSERT_TRUE(from_value) << from_value.error().display();
    EXPECT_EQ(*from_value, m);
  }
  // The same manifest held in another table (other bucket count) still
  // writes a text that reads back equal.
  FileManifest rehashed = m;
  // More buckets can change the iteration order, and so the written order, without changing which
  // entries are held.
  rehashed.files.rehash(1024);
  auto back = json::read<FileManifest>(json::write_indented(rehashed));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

// A record may also be given as an array whose elements follow the declared field order. The
// choice is made separately at each level: here an array manifest holds one entry as an array and
// another as an object.
TEST(FileManifestJson, ArrayForms) {
  auto m = json::read<FileManifest>(
      R"([{"a.txt":["h",3,"a.txt","https://x/a.txt"],"b.txt":{"hash":"g","size":4,"path":"b.txt","url":"u"}},"v1",7])");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->version, "v1");
  EXPECT_EQ(m->total_size, 7u);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the commas inside the braces.
  EXPECT_EQ(m->files.at("a.txt"), (FileInfo{"h", 3, "a.txt", "https://x/a.txt"}));
  EXPECT_EQ(m->files.at("b.txt").size, 4u);

  // Too few elements are noticed at the closing bracket, the ninth character of this text.
  EXPECT_EQ(error_of(R"([{},"v1"])"),
            "invalid length 2, expected struct FileManifest with 3 elements at line 1 column 9");
  // Too many elements give a different error: three fill the manifest, and the failure points at
  // the first surplus one, the 8 in column 12.
  EXPECT_EQ(error_of(R"([{},"v1",7,8])"), "trailing characters at line 1 column 12");
  EXPECT_EQ(error_of(R"({"files":{"a":["h",3,"a"]},"version":"v","total_size":0})"),
            "invalid length 3, expected struct FileInfo with 4 elements at line 1 column 25");

  // Command arguments take both forms too.
  auto arg = json::parse(R"({"manifest":[{"a":["h",1,"a","u"]},"v",1]})");
  ASSERT_TRUE(arg);
  auto decoded = json::decode_arg<FileManifest>(*arg, "save_manifest", "manifest");
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->files.at("a").url, "u");
  auto short_arg = json::parse(R"({"manifest":[{}]})");
  // Arguments are decoded from an already parsed value, so the message names the argument and the
  // command but has no line or column.
  EXPECT_EQ(json::decode_arg<FileManifest>(*short_arg, "save_manifest", "manifest").error().message,
            "invalid args `manifest` for command `save_manifest`: invalid length 1, expected "
            "struct FileManifest with 3 elements");
}

// An absent key and an explicit null both decode successfully to an empty optional. Two layers are
// in play: old itself tells whether decoding worked, and old->has_value() whether a manifest was
// given.
TEST(FileManifestJson, OldManifestArgumentIsOptional) {
  for (const char* args : {R"({})", R"({"oldManifest":null})"}) {
    auto v = json::parse(args);
    auto old = json::decode_arg<std::optional<FileManifest>>(*v, "deploy_build", "oldManifest");
    ASSERT_TRUE(old) << args;
    EXPECT_FALSE(old->has_value()) << args;
  }
  auto v = json::parse(R"({"oldManifest":{"files":{},"version":"v","total_size":0}})");
  auto old = json::decode_arg<std::optional<FileManifest>>(*v, "deploy_build", "oldManifest");
  ASSERT_TRUE(old);
  ASSERT_TRUE(old->has_value());
  EXPECT_EQ((*old)->version, "v");
}

TEST(FileManifestJson, RepeatedKeys) {
  // Inside files a repeated path keeps the later entry...
  auto m = json::read<FileManifest>(
      R"({"files":{"a":{"hash":"old","size":1,"path":"a","url":"u"},"a":{"hash":"new","size":2,"path":"a","url":"u"}},"version":"v","total_size":2})");
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files.at("a").hash, "new");
  // ...while a repeated field of the manifest or of an entry is refused.
  EXPECT_EQ(error_of(R"({"files":{},"version":"a","version":"b","total_size":0})"),
            "duplicate field `version` at line 1 column 35");
  EXPECT_EQ(
      error_of(R"({"files":{"a":{"hash":"h","hash":"h","size":1,"path":"a","url":"u"}},"version":"v","total_size":0})"),
      "duplicate field `hash` at line 1 column 32");
}

// When several fields are missing, the first in declared order is named, whatever order the text
// uses. With only total_size present, both files and version are absent and files is reported. The
// position is the closing brace of the incomplete object.
TEST(FileManifestJson, MissingFieldsInDeclaredOrder) {
  EXPECT_EQ(error_of(R"({"files":{},"total_size":0})"), "missing field `version` at line 1 column 27");
  EXPECT_EQ(error_of(R"({"total_size":0})"), "missing field `files` at line 1 column 16");
  EXPECT_EQ(error_of(R"({"files":{"a":{"url":"u","path":"a"}},"version":"v","total_size":0})"),
            "missing field `hash` at line 1 column 36");
  // Column 9 is the colon: a value of the wrong kind is refused at its opening bracket, before
  // that bracket is consumed. A wrong string, as in the next check, is consumed first and so
  // reported at its end.
  EXPECT_EQ(error_of(R"({"files":[],"version":"v","total_size":0})"),
            "invalid type: sequence, expected a map at line 1 column 9");
  EXPECT_EQ(error_of(R"("manifest")"),
            "invalid type: string \"manifest\", expected struct FileManifest at line 1 column 10");
}

TEST(FileManifestJson, SizesAreUnsigned64BitIntegersOnly) {
  struct Case {
    const char* size;
    const char* error;  // nullptr: accepted
  };
  // Any number with a fraction or exponent counts as floating point, even when its value is whole:
  // 1e3 is refused as 1000.0. One above the 64-bit maximum no longer fits an integer and is also
  // treated as floating point, while -1 is still an integer and fails on its value instead.
  const Case cases[] = {
      {"18446744073709551615", nullptr},
      {"0", nullptr},
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"\"5\"", "invalid type: string \"5\", expected u64"},
      {"null", "invalid type: null, expected u64"},
  };
  for (const Case& c : cases) {
    // c.size is spliced in as raw JSON, so "\"5\"" becomes a string and null stays a bare null.
    // Each case runs twice, once as an entry's size and once as total_size.
    const std::string info = std::string(R"({"hash":"h","size":)") + c.size + R"(,"path":"a","url":"u"})";
    for (const std::string& text : {R"({"files":{"a":)" + info + R"(},"version":"v","total_size":0})",
                                    std::string(R"({"files":{},"version":"v","total_size":)") + c.size + "}"}) {
      auto r = json::read<FileManifest>(text);
      if (!c.error) {
        EXPECT_TRUE(r) << text;
        continue;
      }
      ASSERT_FALSE(r) << text;
      // Compares the message without its position, since the column differs between the two texts.
      EXPECT_EQ(r.error().message, c.error) << text;
    }
  }
  // The table above only checks that the maximum is accepted; this checks that it arrives exactly.
  // A detour through double would round it up to 2^64.
  auto top = json::read<FileManifest>(R"({"files":{},"version":"v","total_size":18446744073709551615})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->total_size, 18446744073709551615ull);
}

// Unknown fields are skipped whole at both levels, including nested arrays and objects, and
// whitespace around the document is allowed. The total of 99 stands although the sizes add up to
// 6.
TEST(FileManifestJson, ReadAsWrittenWithoutCheckingInvariants) {
  // Key differing from path, a total that is not the sum, an upper-case
  // digest: all accepted as they stand.
  auto m = json::read<FileManifest>(
      " \n\t{\"files\":{\"x\":{\"hash\":\"ABCDEF\",\"size\":5,\"path\":\"y\",\"url\":\"u\"},"
      "\"skip\":{\"hash\":\"h\",\"size\":1,\"path\":\"skip\",\"url\":\"u\",\"extra\":[{\"deep\":[1]"
      "}]}},"
      "\"version\":\"v\",\"total_size\":99,\"unknown\":{\"a\":[]}}\r\n ");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->files.at("x").path, "y");
  EXPECT_EQ(m->files.at("x").hash, "ABCDEF");
  EXPECT_EQ(m->total_size, 99u);
  EXPECT_EQ(error_of(R"({"files":{},"version":"v","total_size":0}x)"), "trailing characters at line 1 column 42");
}

// With zero files a plain division would be 0/0, which is not a number and has no JSON form, so
// the first and last records need a defined percentage of their own.
TEST(ScanProgressJson, PercentageIsNeverNull) {
  // A run over zero files: 0 in the first record, 100 in the last.
  EXPECT_EQ(
      json::write_compact(scan_progress_first("Starting scan...", 0)),
      R"({"current_file":"Starting scan...","files_processed":0,"total_files":0,"percentage":0.0,"total_size_scanned":0})");
  EXPECT_EQ(
      json::write_compact(scan_progress_last("Complete!", 0, 0)),
      R"({"current_file":"Complete!","files_processed":0,"total_files":0,"percentage":100.0,"total_size_scanned":0})");

  EXPECT_EQ(scan_progress_first("Starting scan...", 3).percentage, 0.0);
  // The last digits depend on the order of the arithmetic: 1.0 / 3 * 100 prints as
  // 33.33333333333333, while 100.0 / 3 prints as 33.333333333333336. Reordering the formula would
  // break this golden text.
  const ScanProgress one = scan_progress_step("data/a.bin", 1, 3, 4096);
  EXPECT_EQ(
      json::write_compact(one),
      R"({"current_file":"data/a.bin","files_processed":1,"total_files":3,"percentage":33.33333333333333,"total_size_scanned":4096})");
  EXPECT_EQ(scan_progress_step("data/c.bin", 3, 3, 5000).percentage, 100.0);
  // The last record takes only the total and the byte count; files_processed is filled from the
  // total.
  const ScanProgress last = scan_progress_last("Complete!", 3, 5000);
  EXPECT_EQ(last.files_processed, 3u);
  EXPECT_EQ(last.percentage, 100.0);
  EXPECT_EQ(last.total_size_scanned, 5000u);
  // Large counts stay exact at the ends.
  EXPECT_EQ(scan_percentage(18446744073709551615ull, 18446744073709551615ull), 100.0);
  EXPECT_EQ(scan_percentage(0, 18446744073709551615ull), 0.0);
}

}  // namespace
}  // namespace vyr
