// The game-files commands as the page reaches them: the real setup step and
// dispatcher on the fake shell, with a scripted HTTP client as the CDN.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/register_commands.hpp"
#include "app/config/app_config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "game_manager/fake_http.hpp"
#include "game_manager/file_digest.hpp"
#include "json/json.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using game::testing::FakeHttp;
using game::testing::Script;
using shell::testing::CallOutcome;
using shell::testing::FakeShell;
using test_support::read_all;
using test_support::TempDir;

std::string digest_of(const std::string& bytes) {
  game::Sha256 s;
  s.update(bytes);
  return s.finish_hex();
}

class GameCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.set_app_data_dir(tmp.path() / "data");
    auto hooks = app::default_setup_hooks();
    hooks.load_settings_file = nullptr;
    hooks.make_game_manager = [this](const shell::AppConfig&) -> shell::Result<std::shared_ptr<app::GameManager>> {
      auto gm = std::make_shared<app::GameManager>();
      gm->cdn_base_url = "https://cdn.example";
      gm->client = http;
      return gm;
    };
    ASSERT_TRUE(app::setup_app(shell, runtime, config, hooks).ok());
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
  }
  CallOutcome call(const std::string& cmd, const std::string& args) {
    ::testing::internal::CaptureStdout();
    auto r = shell.call(cmd, args);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.settled) << cmd;
    EXPECT_EQ(r.settle_count, 1) << cmd;
    return r;
  }
  std::string args(const std::string& path, const std::string& more = "") {
    return "{\"gamePath\":" + json::write_compact(json::Value(path)) + more + "}";
  }
  // The CDN's manifest of these files.
  void publish(const std::map<std::string, std::string>& files) {
    FileManifest m;
    m.version = "1.2.3";
    for (auto& [k, bytes] : files) {
      std::string url = "https://cdn.example/build/" + k;
      m.files[k] = FileInfo{digest_of(bytes), bytes.size(), k, url};
      m.total_size += bytes.size();
      http->serve(url, Script{.body = bytes});
    }
    http->serve("https://cdn.example/manifest.json", Script{.body = json::write_indented(m)});
  }

  TempDir tmp{"vyr-game-cmd"};
  fs::path game = tmp.path() / "game";
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  FakeShell shell;
  rt::Runtime runtime{2, 2};
  shell::AppConfig config = *app::build_app_config([](const std::string&) { return std::nullopt; });
  app::CommandTable table = app::build_command_table();
  app::Dispatcher dispatcher{table, runtime};
  std::string out;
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
