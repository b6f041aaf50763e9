// Which manifest keys, file addresses and game folders are accepted, and
// the critical-file match.
#include <gtest/gtest.h>

#include "game_manager/game_paths.hpp"

namespace vyr::game_manager {
namespace {

// Feeds fixed strings to the path and address checks and compares their verdicts. The checks
// ending in _problem return an optional text: nullopt means accepted, anything else is the reason
// for refusal, and the tests pin its wording. The critical-file match and the containment check
// answer with plain booleans. The tests share no state, so they can run in any order.
TEST(ManifestPath, PlainRelativePathsPass) {
  // The near misses matter: "..x/y.." and "Data/..." have dots but no component that is exactly
  // "." or "..", and "Data/a:b" has its colon away from the start, where it would name a drive.
  for (const char* ok : {"Vyr.exe", "Data/patch.MPQ", "Data/enUS/locale-enUS.MPQ", "a b/c d.txt", "..x/y..", "Data/...",
                         "é/ü.bin", "C/x", "Data/a:b"})
    EXPECT_EQ(manifest_path_problem(ok), std::nullopt) << ok;
}

TEST(ManifestPath, EveryWayOutOrAroundTheFolderIsRefused) {
  struct Case {
    // A std::string, not a char pointer, so that one case can carry a NUL: 7 bytes of name, the
    // NUL and 4 more make the 12 given there.
    std::string path;
    std::string why;
  };
  // Some paths break two rules, and the expected text fixes which is reported: "//server/share/x"
  // also has an empty component but counts as absolute.
  const Case cases[] = {
      {"", "the path is empty"},
      {"/etc/passwd", "the path is absolute"},
      {"//server/share/x", "the path is absolute"},
      {"C:/Windows/x.dll", "the path names a drive"},
      {"c:x.dll", "the path names a drive"},
      {"..\\outside.bin", "the path holds a backslash"},
      {"Data\\patch.MPQ", "the path holds a backslash"},
      {"\\\\server\\share", "the path holds a backslash"},
      {"../outside.bin", "the path has a \"..\" component"},
      {"Data/../../outside.bin", "the path has a \"..\" component"},
      {"Data/..", "the path has a \"..\" component"},
      {"./Vyr.exe", "the path has a \".\" component"},
      {"Data//patch.MPQ", "the path has an empty component"},
      {"Data/", "the path has an empty component"},
      {std::string("Vyr.exe\0.txt", 12), "the path holds a NUL byte"},
      {"Vyr\n.exe", "the path holds a control character"},
      {"Vyr\x7f.exe", "the path holds a control character"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_path_problem(c.path), c.why) << printable_path(c.path);
}

TEST(ManifestPath, ControlBytesAreShownEscaped) {
  // The newline is byte 0x0a, so it becomes the four characters \x0a; the slash stays as it is.
  EXPECT_EQ(printable_path("a\nb\x01/c"), "a\\x0ab\\x01/c");
  EXPECT_EQ(printable_path("Data/ü.MPQ"), "Data/ü.MPQ");
}

TEST(CriticalFiles, MatchIgnoresAsciiCaseAndReadsBackslashesAsSlashes) {
  // Pins the list's length, so adding or removing a critical file means changing this number too.
  EXPECT_EQ(kCriticalGameFiles.size(), 13u);
  for (auto p : kCriticalGameFiles) EXPECT_TRUE(is_critical_path(p)) << p;
  EXPECT_TRUE(is_critical_path("data\\COMMON.mpq"));
  EXPECT_TRUE(is_critical_path("VYR.EXE"));
  EXPECT_FALSE(is_critical_path("Data/common.MPQ.bak"));
  EXPECT_FALSE(is_critical_path("Data/commo.MPQ"));
  EXPECT_FALSE(is_critical_path("Data/common.MPQ "));
  EXPECT_FALSE(is_critical_path("Data//common.MPQ"));
}

TEST(FileUrl, HttpsAnywhereHttpOnLoopbackOnly) {
  for (const char* ok : {"https://cdn.brimvale.com/b/Vyr.exe", "https://cdn.example:8443/x", "http://127.0.0.1:9000/x",
                         "http://localhost/x", "http://LOCALHOST:1/x", "http://[::1]:8080/x"})
    EXPECT_EQ(file_url_problem(ok), std::nullopt) << ok;
  const std::pair<const char*, const char*> refused[] = {
      {"http://cdn.brimvale.com/x", "plain http is allowed for loopback hosts only"},
      {"http://127.0.0.1.evil.example/x", "plain http is allowed for loopback hosts only"},
      {"http://localhost@evil.example/x", "file address carries user information"},
      {"ftp://cdn.brimvale.com/x", "file address is not https"},
      {"file:///etc/passwd", "file address is not https"},
      {"/relative/x", "file address is not https"},
      {"https:///x", "file address has no host"},
      {"https://cdn.example/a b", "file address holds a blank or control character"},
  };
  for (auto [url, why] : refused) {
    auto p = file_url_problem(url);
    ASSERT_TRUE(p) << url;
    // Compares the start only, so a message may go on after the reason; a message shorter than the
    // reason still fails.
    EXPECT_EQ(p->substr(0, std::string(why).size()), why) << url;
  }
}

TEST(GamePath, EmptyRelativeOrNulRefused) {
  EXPECT_EQ(game_path_problem("/games/vyr"), std::nullopt);
  EXPECT_EQ(game_path_problem(""), "the game folder path is empty");
  EXPECT_EQ(game_path_problem("games/vyr"), "the game folder path is not absolute: games/vyr");
  EXPECT_EQ(game_path_problem("."), "the game folder path is not absolute: .");
  // The length 9 keeps the bytes after the NUL; without it the string would end as "/games", a
  // plain absolute path.
  EXPECT_EQ(game_path_problem(std::string("/games\0/x", 9)), "the game folder path holds a NUL byte");
}

TEST(Inside, ComponentWisePrefix) {
  EXPECT_TRUE(is_inside("/g", "/g"));
  EXPECT_TRUE(is_inside("/g", "/g/a"));
  // "/ga" starts with the same characters as "/g", but its first component is another name.
  EXPECT_FALSE(is_inside("/g", "/ga"));
  EXPECT_FALSE(is_inside("/g", "/"));
  EXPECT_TRUE(is_inside("/", "/anything"));
}

}  // namespace
}  // namespace vyr::game_manager
