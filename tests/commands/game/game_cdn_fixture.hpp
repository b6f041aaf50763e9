// The game commands as the page reaches them: the real setup step and
// dispatcher on the fake shell, with a scripted HTTP client as the CDN at
// https://cdn.example. Shared by the game-files and the launch tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "game_manager/fake_http.hpp"
#include "game_manager/file_digest.hpp"
#include "json/json.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

inline std::string digest_of(const std::string& bytes) {
  game_manager::Sha256 s;
  s.update(bytes);
  return s.finish_hex();
}

class GameCdnFixture : public ::testing::Test {
 protected:
  // The scratch folder's prefix, the game folder's name in it, and the
  // version the published manifest carries.
  GameCdnFixture(const std::string& prefix, const std::string& game_dir, std::string version)
      : tmp(prefix), game(tmp.path() / game_dir), version_(std::move(version)) {}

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

  // One command, its standard output kept in `out`; it settles exactly once.
  shell::testing::CallOutcome call(const std::string& cmd, const std::string& args) {
    ::testing::internal::CaptureStdout();
    auto r = shell.call(cmd, args);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.settled) << cmd;
    EXPECT_EQ(r.settle_count, 1) << cmd;
    return r;
  }

  // The CDN's manifest of these files; each is served at its url.
  void publish(const std::map<std::string, std::string>& files) {
    FileManifest m;
    m.version = version_;
    for (auto& [k, bytes] : files) {
      std::string url = "https://cdn.example/build/" + k;
      m.files[k] = FileInfo{digest_of(bytes), bytes.size(), k, url};
      m.total_size += bytes.size();
      http->serve(url, game_manager::testing::Script{.body = bytes});
    }
    http->serve("https://cdn.example/manifest.json", game_manager::testing::Script{.body = json::write_indented(m)});
  }

  TempDir tmp;
  std::filesystem::path game;
  std::shared_ptr<game_manager::testing::FakeHttp> http = std::make_shared<game_manager::testing::FakeHttp>();
  shell::testing::FakeShell shell;
  rt::Runtime runtime{2, 2};
  shell::AppConfig config = *app::build_app_config([](const std::string&) { return std::nullopt; });
  shell::CommandTable table = app::build_command_table();
  app::Dispatcher dispatcher{table, runtime};
  std::string out;

 private:
  std::string version_;
};

}  // namespace vyr::test_support
