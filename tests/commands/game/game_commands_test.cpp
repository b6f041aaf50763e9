// The game-files commands as the page reaches them: the real setup step and
// dispatcher on the fake shell, with a scripted HTTP client as the CDN.
#include <gtest/gtest.h>

#include <fstream>

#include "game_cdn_fixture.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using game_manager::testing::Script;
using test_support::read_all;

class GameCommands : public test_support::GameCdnFixture {
 protected:
  GameCommands() : GameCdnFixture("vyr-game-cmd", "game", "1.2.3") {}
  std::string args(const std::string& path, const std::string& more = "") {
    return "{\"gamePath\":" + json::write_compact(json::Value(path)) + more + "}";
  }
};

TEST_F(GameCommands, ValidateThenDownloadWhatIsMissing) {
  publish({{"Vyr.exe", "binary"}, {"Data/patch.MPQ", "patch"}});
  fs::create_directories(game);
  auto v = call("validate_game_files", args(game.string()));
  ASSERT_TRUE(v.ok) << v.text;
  EXPECT_EQ(out.rfind("Validating and updating game files in: " + game.string() + "\n" +
                          "Fetching manifest from: https://cdn.example/manifest.json\n" +
                          "Manifest loaded: 2 files, version 1.2.3\n",
                      0),
            0u)
      << out;
  auto r = *json::parse(v.text);
  EXPECT_FALSE(r.find("valid")->as_bool());
  EXPECT_EQ(json::write_compact(*r.find("missing_files")), R"(["Data/patch.MPQ","Vyr.exe"])");
  EXPECT_EQ(json::write_compact(*r.find("critical_files_missing")), R"(["Data/patch.MPQ","Vyr.exe"])");

  auto d = call("start_download", args(game.string(), R"(,"filesToDownload":["Data/patch.MPQ","Vyr.exe"])"));
  ASSERT_TRUE(d.ok) << d.text;
  EXPECT_EQ(d.text, "null");
  EXPECT_EQ(out.rfind("Starting download of 2 files to: " + game.string() + "\n", 0), 0u) << out;
  EXPECT_EQ(read_all(game / "Vyr.exe"), "binary");

  auto again = call("deep_validate_game_files", args(game.string()));
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(out.rfind("Deep validating game files in: ", 0), 0u);
  EXPECT_TRUE(json::parse(again.text)->find("valid")->as_bool());
}

// Install with nothing named (the folder is not there yet, or no check could
// be made): the command brings every entry the folder lacks or holds
// changed, never nothing.
TEST_F(GameCommands, AnInstallWithNoFilesNamedBringsEverythingTheFolderNeeds) {
  publish({{"bin/run.sh", "binary"}, {"assets/world.pak", "world"}, {"assets/sky.pak", "sky"}});
  fs::path fresh = game / "not-yet";
  auto d = call("start_download", args(fresh.string(), R"(,"filesToDownload":[])"));
  ASSERT_TRUE(d.ok) << d.text;
  EXPECT_EQ(read_all(fresh / "bin/run.sh"), "binary");
  EXPECT_EQ(read_all(fresh / "assets/sky.pak"), "sky");
  // A folder holding every entry is installed, whatever the files are called.
  auto v = call("validate_game_files", args(fresh.string()));
  EXPECT_TRUE(json::parse(v.text)->find("has_game_files")->as_bool()) << v.text;

  std::ofstream(fresh / "assets/world.pak") << "WORLD!";  // changed
  fs::remove(fresh / "assets/sky.pak");                   // missing
  auto asked_before = http->requested().size();
  auto again = call("start_download", args(fresh.string(), R"(,"filesToDownload":[])"));
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(read_all(fresh / "assets/world.pak"), "world");
  EXPECT_EQ(read_all(fresh / "assets/sky.pak"), "sky");
  auto asked = http->requested();
  EXPECT_EQ(asked.size() - asked_before, 3u) << "the manifest and the two files";
}

TEST_F(GameCommands, TheScoreCommandAnswersItsFixedValue) {
  for (const char* p : {"/no/such/folder", ""}) {
    auto r = call("get_validation_integrity_score", args(p));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "95.5");
    EXPECT_EQ(out, "Getting validation integrity score for: " + std::string(p) + "\n");
  }
  EXPECT_TRUE(http->requested().empty());
}

TEST_F(GameCommands, FailuresOfTheManifestAndOfTheArguments) {
  fs::create_directories(game);
  http->serve("https://cdn.example/manifest.json", Script{.status = 500});
  EXPECT_EQ(call("validate_game_files", args(game.string())).text,
            "Manifest request failed with status: 500 Internal Server Error");
  http->serve("https://cdn.example/manifest.json", Script{.body = R"({"files":{},"version":"1"})"});
  auto bad = call("start_download", args(game.string(), R"(,"filesToDownload":[])"));
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("Failed to parse manifest JSON: missing field `total_size`", 0), 0u) << bad.text;

  // An empty manifest describes no build: every road that reads it says so
  // instead of calling the folder up to date or the download done.
  http->serve("https://cdn.example/manifest.json", Script{.body = R"({"files":{},"version":"1","total_size":0})"});
  EXPECT_EQ(call("validate_game_files", args(game.string())).text, "Manifest lists no files");
  EXPECT_EQ(call("start_download", args(game.string(), R"(,"filesToDownload":[])")).text, "Manifest lists no files");
  std::ofstream(game / "Brimvale-VyR.exe") << "#!/bin/sh\n";
  auto launch = call("launch_game", args(game.string(), R"(,"launchParameters":"")"));
  ASSERT_FALSE(launch.ok);
  EXPECT_EQ(launch.text, "Failed to fetch manifest from CDN: Manifest lists no files");

  EXPECT_EQ(call("validate_game_files", args("")).text, "Invalid game path: the game folder path is empty");
  EXPECT_EQ(call("start_download", args("game", R"(,"filesToDownload":["a"])")).text,
            "Invalid game path: the game folder path is not absolute: game");
  auto missing = call("start_download", args(game.string()));
  EXPECT_EQ(missing.text,
            "invalid args `filesToDownload` for command `start_download`: command start_download missing required key "
            "filesToDownload");
}

}  // namespace
}  // namespace vyr
