// The game-files commands as the page reaches them: the real setup step and
// dispatcher on the fake shell, with a scripted HTTP client as the CDN.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "game_cdn_fixture.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using game_manager::testing::Script;
using test_support::read_all;

// Tests run against an empty scratch folder whose "game" subfolder does not exist until a test or
// a download creates it. A manifest made by publish() carries version 1.2.3.
class GameCommands : public test_support::GameCdnFixture {
 protected:
  GameCommands() : GameCdnFixture("vyr-game-cmd", "game", "1.2.3") {}
  // The path goes through the JSON writer, so quotes and backslashes in it stay valid. `more` is
  // spliced in as it stands and must start with a comma: args("/g", R"(,"filesToDownload":[])")
  // gives {"gamePath":"/g","filesToDownload":[]}.
  std::string args(const std::string& path, const std::string& more = "") {
    return "{\"gamePath\":" + json::write_compact(json::Value(path)) + more + "}";
  }
};

TEST_F(GameCommands, ValidateThenDownloadWhatIsMissing) {
  publish({{"Vyr.exe", "binary"}, {"Data/patch.MPQ", "patch"}});
  fs::create_directories(game);
  auto v = call("validate_game_files", args(game.string()));
  ASSERT_TRUE(v.ok) << v.text;
  // rfind with position 0 can match at the start alone, so this is a "starts with" check. Output
  // after these three lines is left open.
  EXPECT_EQ(out.rfind("Validating and updating game files in: " + game.string() + "\n" +
                          "Fetching manifest from: https://cdn.example/manifest.json\n" +
                          "Manifest loaded: 2 files, version 1.2.3\n",
                      0),
            0u)
      << out;
  auto r = *json::parse(v.text);
  EXPECT_FALSE(r.find("valid")->as_bool());
  // Nothing is on disk yet, so both entries are missing. The order is ascending by path, "D"
  // before "V", not the order given to publish().
  EXPECT_EQ(json::write_compact(*r.find("missing_files")), R"(["Data/patch.MPQ","Vyr.exe"])");
  EXPECT_EQ(json::write_compact(*r.find("critical_files_missing")), R"(["Data/patch.MPQ","Vyr.exe"])");

  auto d = call("start_download", args(game.string(), R"(,"filesToDownload":["Data/patch.MPQ","Vyr.exe"])"));
  ASSERT_TRUE(d.ok) << d.text;
  // A command that succeeds without a value settles with the JSON text null.
  EXPECT_EQ(d.text, "null");
  EXPECT_EQ(out.rfind("Starting download of 2 files to: " + game.string() + "\n", 0), 0u) << out;
  EXPECT_EQ(read_all(game / "Vyr.exe"), "binary");

  // The deep check reads the files the download has just written, so it proves that their
  // contents, not only their names, match the manifest.
  auto again = call("deep_validate_game_files", args(game.string()));
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(out.rfind("Deep validating game files in: ", 0), 0u);
  EXPECT_TRUE(json::parse(again.text)->find("valid")->as_bool());
}

// Install with nothing named (the folder is not there yet, or no check could
// be made): the command brings every entry the folder lacks or holds
// changed, never nothing.
TEST_F(GameCommands, AnInstallWithNoFilesNamedBringsEverythingTheFolderNeeds) {
  // Neither `game` nor the folder below it is created here; the download has to make the whole
  // path, including bin and assets.
  publish({{"bin/run.sh", "binary"}, {"assets/world.pak", "world"}, {"assets/sky.pak", "sky"}});
  fs::path fresh = game / "not-yet";
  auto d = call("start_download", args(fresh.string(), R"(,"filesToDownload":[])"));
  ASSERT_TRUE(d.ok) << d.text;
  EXPECT_EQ(read_all(fresh / "bin/run.sh"), "binary");
  EXPECT_EQ(read_all(fresh / "assets/sky.pak"), "sky");
  // A folder holding every entry is installed, whatever the files are called.
  auto v = call("validate_game_files", args(fresh.string()));
  EXPECT_TRUE(json::parse(v.text)->find("has_game_files")->as_bool()) << v.text;

  // "WORLD!" is six bytes against the five published. The temporary stream closes at the end of
  // the statement, so the bytes are on disk before the next command runs.
  std::ofstream(fresh / "assets/world.pak") << "WORLD!";  // changed
  fs::remove(fresh / "assets/sky.pak");                   // missing
  // The log of requests also holds those of the first install, so only the growth from here on is
  // counted.
  auto asked_before = http->requested().size();
  auto again = call("start_download", args(fresh.string(), R"(,"filesToDownload":[])"));
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(read_all(fresh / "assets/world.pak"), "world");
  EXPECT_EQ(read_all(fresh / "assets/sky.pak"), "sky");
  auto asked = http->requested();
  // One request for the manifest, one for world.pak and one for sky.pak. A fourth would mean that
  // the unchanged bin/run.sh was fetched again.
  EXPECT_EQ(asked.size() - asked_before, 3u) << "the manifest and the two files";
}

TEST_F(GameCommands, TheScoreCommandAnswersItsFixedValue) {
  // Neither a folder that does not exist nor an empty path is refused here, though
  // validate_game_files turns the empty one down.
  for (const char* p : {"/no/such/folder", ""}) {
    auto r = call("get_validation_integrity_score", args(p));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "95.5");
    EXPECT_EQ(out, "Getting validation integrity score for: " + std::string(p) + "\n");
  }
  // The answer comes without asking the CDN, which is why nothing is published in this test.
  EXPECT_TRUE(http->requested().empty());
}

TEST_F(GameCommands, FailuresOfTheManifestAndOfTheArguments) {
  fs::create_directories(game);
  // Every script below is served at the same manifest URL and takes the place of the one before,
  // so each call must directly follow its own script.
  http->serve("https://cdn.example/manifest.json", Script{.status = 500});
  EXPECT_EQ(call("validate_game_files", args(game.string())).text,
            "Manifest request failed with status: 500 Internal Server Error");
  http->serve("https://cdn.example/manifest.json", Script{.body = R"({"files":{},"version":"1"})"});
  auto bad = call("start_download", args(game.string(), R"(,"filesToDownload":[])"));
  ASSERT_FALSE(bad.ok);
  // The body is valid JSON but lacks one field. Only the start of the message is compared, up to
  // the name of that field.
  EXPECT_EQ(bad.text.rfind("Failed to parse manifest JSON: missing field `total_size`", 0), 0u) << bad.text;

  // An empty manifest describes no build: every road that reads it says so
  // instead of calling the folder up to date or the download done.
  http->serve("https://cdn.example/manifest.json", Script{.body = R"({"files":{},"version":"1","total_size":0})"});
  EXPECT_EQ(call("validate_game_files", args(game.string())).text, "Manifest lists no files");
  EXPECT_EQ(call("start_download", args(game.string(), R"(,"filesToDownload":[])")).text, "Manifest lists no files");
  std::ofstream(game / "Brimvale-VyR.exe") << "#!/bin/sh\n";
  auto launch = call("launch_game", args(game.string(), R"(,"launchParameters":"")"));
  ASSERT_FALSE(launch.ok);
  // launch_game puts its own words before the cause, while the other two commands return "Manifest
  // lists no files" bare.
  EXPECT_EQ(launch.text, "Failed to fetch manifest from CDN: Manifest lists no files");

  EXPECT_EQ(call("validate_game_files", args("")).text, "Invalid game path: the game folder path is empty");
  // A relative path is refused before the folder is looked at: `game` exists in the scratch
  // folder, yet the plain name "game" does not pass.
  EXPECT_EQ(call("start_download", args("game", R"(,"filesToDownload":["a"])")).text,
            "Invalid game path: the game folder path is not absolute: game");
  // Without the second argument of args() the key is absent, which is an error. An empty list is a
  // different case and asks for everything the folder needs.
  auto missing = call("start_download", args(game.string()));
  EXPECT_EQ(missing.text,
            "invalid args `filesToDownload` for command `start_download`: command start_download missing required key "
            "filesToDownload");
}

// Each rejection the page tells apart carries its kind beside its text, set
// where the failure is known; the text stays as it was.
TEST_F(GameCommands, RejectionsCarryTheKindOfTheirCause) {
  fs::create_directories(game);
  // The parent will be a regular file, so no folder can be created below it, whatever rights the
  // user running the test has.
  const std::string under_a_file = (tmp.path() / "a-file" / "game").string();
  std::ofstream(tmp.path() / "a-file") << "x";
  const std::string nowhere = (tmp.path() / "nowhere").string();
  const std::string launch_more = R"(,"launchParameters":"")";
  struct Case {
    const char* what;
    // Runs just before the case's command. An empty function leaves the previous case's manifest
    // in place, which is harmless where the command fails before it needs one.
    std::function<void()> serve;
    std::string command, path, more;
    std::string text;  // the start of the text
    std::string kind;
  };
  const std::string files = R"(,"filesToDownload":["a.bin"])";
  // The returned function keeps its own copy of the script. It runs later, in the loop, when the
  // parameter `s` is long gone, so a reference to it would dangle.
  auto manifest = [&](Script s) { return [this, s] { http->serve("https://cdn.example/manifest.json", s); }; };
  // The first three cases separate a transfer that breaks off, a reply with an error status and a
  // complete reply that does not parse. The kind follows the cause and not the wording: an empty
  // manifest is manifest_empty for both start_download and launch_game, though their texts differ.
  const Case cases[] = {
      {"no reply for the manifest", manifest(Script{.body = R"({"files":{)", .fail_after = 2}), "validate_game_files",
       game.string(), "", "Failed to fetch manifest: ", "manifest_unreachable"},
      {"the manifest refused", manifest(Script{.status = 503}), "validate_game_files", game.string(), "",
       "Manifest request failed with status: 503", "manifest_refused"},
      {"the manifest unreadable", manifest(Script{.body = "{"}), "start_download", game.string(), files,
       "Failed to parse manifest JSON: ", "manifest_unreadable"},
      {"the manifest empty", manifest(Script{.body = R"({"files":{},"version":"1","total_size":0})"}), "start_download",
       game.string(), files, "Manifest lists no files", "manifest_empty"},
      {"the manifest empty, for Play", manifest(Script{.body = R"({"files":{},"version":"1","total_size":0})"}),
       "launch_game", game.string(), launch_more, "Failed to fetch manifest from CDN: Manifest lists no files",
       "manifest_empty"},
      {"a bad folder", [] {}, "validate_game_files", "game", "", "Invalid game path: ", "bad_folder"},
      {"a bad folder, for a download", [] {}, "start_download", "", files, "Invalid game path: ", "bad_folder"},
      {"a bad folder, for Play", [] {}, "launch_game", "rel", launch_more, "Invalid game path: ", "bad_folder"},
      {"no game program and no folder", [] {}, "launch_game", nowhere, launch_more,
       "Brimvale-VyR.exe not found in the specified directory", "client_missing"},
      {"a folder that cannot be made",
       [this] {
         // A good manifest replaces the empty one served for an earlier case; otherwise the
         // command would stop at the manifest and never try to create the folder.
         publish({{"a.bin", "a"}});
       },
       "start_download", under_a_file, files, "Failed to create directory: ", "write_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    auto r = call(c.command, args(c.path, c.more));
    ASSERT_FALSE(r.ok) << r.text;
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
    EXPECT_EQ(r.kind, c.kind) << r.text;
  }
  // Play announces the kind of its failure beside the text.
  http->serve("https://cdn.example/manifest.json", Script{.status = 503});
  // The cases above launched too, and their events would otherwise still be in the list.
  shell.clear_events();
  auto launch = call("launch_game", args(game.string(), launch_more));
  EXPECT_EQ(launch.kind, "manifest_refused");
  std::string announced;
  // The last launch_status wins, since progress is announced under the same event name before the
  // error.
  for (const auto& e : shell.events())
    if (e.name == "launch_status") announced = e.payload;
  // Keys are in ascending order. The text can be pasted in unescaped because this message holds no
  // quote or backslash.
  EXPECT_EQ(announced, R"({"message":")" + launch.text + R"(","reason":"manifest_refused","status":"error"})");
  // A rejection the page has no need to tell apart carries none.
  auto missing = call("start_download", args(game.string()));
  EXPECT_EQ(missing.kind, "");
}

}  // namespace
}  // namespace vyr
