// The settings and window commands through the real setup step and the
// dispatcher, as the page reaches them, on the recording fake shell.
#include "support/temp_dir.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "platform/autostart/xdg_autostart.hpp"
#include "shell/testing/fake_shell.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using shell::testing::CallOutcome;
using shell::testing::FakeShell;

// Fixes the folder prefix, so that the fixture below can hold its folder as a plain member without
// arguments.
class TempDir : public vyr::test_support::TempDir {
 public:
  TempDir() : vyr::test_support::TempDir("vyr-cmd") {}
};

using vyr::test_support::read_all;

// A launcher started on the fake shell: state built by the setup step, the
// program's command table behind the dispatcher, the close hook installed.
class Launcher : public ::testing::Test {
 protected:
  // Only prepares the surroundings. Setup runs later in start(), so a test can add windows first.
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may no longer hold it once
    // setenv has changed the variable.
    old_xdg_ = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                              : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    data = tmp.path() / "data" / "com.brimvale.vyr-launcher";
    shell.set_app_data_dir(data);
  }
  // A variable that was not set before is removed, not set to empty, since programs can tell the
  // two apart.
  void TearDown() override {
    if (old_xdg_) ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  // Has to run before the first call(), as it builds the state and connects the dispatcher. The
  // output of setup is kept in start_log for the test of a first start.
  void start() {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app::setup_app(shell, runtime, config, app::default_setup_hooks()).ok());
    start_log = testing::internal::GetCapturedStdout();
    shell::Builder b;
    b.invoke = dispatcher.handler();
    // With this hook a close request is decided by the close_to_tray setting; the closing tests
    // depend on it.
    b.on_window_event = &app::on_window_event;
    shell.install(std::move(b));
  }
  // The last argument is the label of the window whose page asks. Both out and err are replaced by
  // each call.
  CallOutcome call(const std::string& cmd, const std::string& args = "{}", const std::string& from = "main") {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = shell.call(cmd, args, from);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.settled) << cmd;
    // A command must answer exactly once; settled alone would not reveal a second answer.
    EXPECT_EQ(r.settle_count, 1) << cmd;
    return r;
  }
  fs::path settings_file() const { return data / "settings.json"; }
  // Lies under the XDG_CONFIG_HOME that SetUp redirects, so the user's real start-at-login entries
  // are left alone.
  fs::path autostart_file() const {
    return tmp.path() / "config" / "autostart" / std::string(platform::kAutoStartFileName);
  }

  TempDir tmp;
  fs::path data;
  FakeShell shell;
  rt::Runtime runtime{2, 2};
  // The lookup answers nothing for any key, so the launcher runs on its built-in configuration.
  shell::AppConfig config = *app::build_app_config([](const std::string&) { return std::nullopt; });
  shell::CommandTable table = app::build_command_table();
  app::Dispatcher dispatcher{table, runtime};
  std::string start_log, out, err;

 private:
  std::optional<std::string> old_xdg_;
};

TEST_F(Launcher, LoadSettingsAnswersTheDefaultsOnAFirstStart) {
  start();
  EXPECT_EQ(start_log, "Settings file not found, using defaults\n");
  auto r = call("load_settings");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, app_settings_to_json(default_settings()));
  // Pins the first two defaults and their order in the text, which the comparison with
  // default_settings() could not do if the defaults themselves changed.
  EXPECT_EQ(r.text.rfind(R"({"game_path":null,"auto_start":true,)", 0), 0u);
  // Loading does not write the defaults out; the file first appears with a save.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Launcher, SaveReplacesTheWholeRecordAndLoadGivesItBack) {
  start();
  auto saved = call("save_settings", R"({"settings":{"theme":"light","game_path":""}})");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "null");
  EXPECT_EQ(out, "Settings saved to: " + settings_file().string() + "\n");
  // auto_start absent: the start-at-login entry is not touched.
  EXPECT_FALSE(fs::exists(autostart_file()));

  // The expected record starts from an empty AppSettings, not from default_settings(): fields left
  // out of a save become absent and do not keep their old or default value. The empty game_path
  // also stays an empty string and does not turn into null.
  AppSettings want{};
  want.theme = "light";
  want.game_path = "";
  auto loaded = call("load_settings");
  EXPECT_EQ(loaded.text, app_settings_to_json(want));
  // The file holds the same record as the answer, in the indented form.
  EXPECT_EQ(read_all(settings_file()), app_settings_to_pretty_json(want));
}

TEST_F(Launcher, ArgumentThatDoesNotDecodeChangesNothing) {
  start();
  // One field of the wrong type rejects the whole record, so the valid theme beside it is not
  // applied either.
  auto r = call("save_settings", R"({"settings":{"auto_start":"yes","theme":"light"}})");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("invalid args `settings` for command `save_settings`: invalid type: string \"yes\"", 0), 0u)
      << r.text;
  auto missing = call("save_settings", "{}");
  EXPECT_EQ(missing.text,
            "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_FALSE(fs::exists(autostart_file()));
  // Disk was checked above; this shows that the record in memory is still the default one.
  EXPECT_EQ(call("load_settings").text, app_settings_to_json(default_settings()));
}

TEST_F(Launcher, FailedWriteRejectsTheSaveWithTheLoggedText) {
  start();
  fs::create_directories(settings_file());  // a folder where the file goes
  auto r = call("save_settings", R"({"settings":{"close_to_tray":false}})");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("Failed to write settings file: ", 0), 0u) << r.text;
  // The page and the error log get the same text, with only a line break added.
  EXPECT_EQ(err, r.text + "\n");
  // Memory holds the new record all the same: the close handler sees it.
  auto main = shell.add_window("main");
  // By default a close would hide the window. False together with a destroyed window shows that
  // close_to_tray from the failed save is already in force.
  EXPECT_FALSE(shell.user_close("main"));
  EXPECT_TRUE(main->destroyed());
}

TEST_F(Launcher, StartAtLoginForRealInATemporaryConfigFolder) {
  start();
  // The default settings say auto_start true, yet the status is false: the status reports the
  // entry on disk, and starting the launcher does not create one.
  EXPECT_EQ(call("get_auto_start_status").text, "false");

  auto on = call("set_auto_start", R"({"enabled":true})");
  ASSERT_TRUE(on.ok) << on.text;
  EXPECT_EQ(on.text, "null");
  EXPECT_EQ(out, "Auto-start enabled for: VyR Launcher\n");
  EXPECT_TRUE(fs::exists(autostart_file()));
  EXPECT_EQ(call("get_auto_start_status").text, "true");

  EXPECT_EQ(call("set_auto_start", R"({"enabled":false})").text, "null");
  EXPECT_FALSE(fs::exists(autostart_file()));
  EXPECT_EQ(call("get_auto_start_status").text, "false");
  // Removing what is not there succeeds.
  EXPECT_TRUE(call("set_auto_start", R"({"enabled":false})").ok);

  // A string is not taken for a boolean, and a missing key is refused with its own message.
  auto bad = call("set_auto_start", R"({"enabled":"yes"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(call("set_auto_start", "{}").text,
            "invalid args `enabled` for command `set_auto_start`: command set_auto_start missing required key enabled");
}

TEST_F(Launcher, EverySaveCarryingAutoStartAppliesIt) {
  start();
  ASSERT_TRUE(call("save_settings", R"({"settings":{"auto_start":true}})").ok);
  EXPECT_NE(out.find("Auto-start enabled for: VyR Launcher\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(autostart_file()));
  // False is applied as well and removes the entry; only leaving auto_start out leaves it alone.
  ASSERT_TRUE(call("save_settings", R"({"settings":{"auto_start":false}})").ok);
  EXPECT_FALSE(fs::exists(autostart_file()));

  // A start-at-login failure is logged; the save still goes through.
  fs::remove_all(tmp.path() / "config");
  // A plain file now stands where the config folder was, so no autostart folder can be made
  // beneath it. The settings live under data and can still be written.
  std::ofstream(tmp.path() / "config") << "not a folder";
  auto r = call("save_settings", R"({"settings":{"auto_start":true,"theme":"auto"}})");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(err.rfind("Failed to update auto-start setting: Failed to enable auto-start: ", 0), 0u) << err;
  EXPECT_NE(read_all(settings_file()).find("\"theme\": \"auto\""), std::string::npos);
}

// The requests come from the splash screen, but it is main that hides, shows and takes the focus.
TEST_F(Launcher, WindowCommandsActOnMainWhicheverPageAsks) {
  auto main = shell.add_window("main");
  shell.add_window("splashscreen");
  start();
  ASSERT_TRUE(call("hide_window_to_tray", "{}", "splashscreen").ok);
  EXPECT_FALSE(main->snapshot().visible);
  ASSERT_TRUE(call("focus_main_window", "{}", "splashscreen").ok);
  EXPECT_TRUE(main->snapshot().visible);
  EXPECT_TRUE(main->snapshot().focused);
  // Forgets the requests of the earlier steps so that the list below can be compared as a whole.
  shell.clear_requests();
  auto r = call("bring_window_to_front", "{}", "splashscreen");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  // The order is the point: the window must be visible and restored before it is raised, and
  // always-on-top is taken back last, or the window would stay above all others.
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"main:show", "main:unminimize", "main:set_always_on_top(true)",
                                                        "main:set_focus", "main:set_always_on_top(false)"}));
  EXPECT_TRUE(call("show_window_from_tray").ok);
}

TEST_F(Launcher, ClosingHidesUntilTheSettingIsSavedOff) {
  auto main = shell.add_window("main");
  auto splash = shell.add_window("splashscreen");
  start();
  // True means that the close was held back. The splash screen is kept too, as the check that it
  // is not destroyed confirms at the end.
  EXPECT_TRUE(shell.user_close("splashscreen"));
  EXPECT_TRUE(shell.user_close("main"));
  EXPECT_FALSE(main->snapshot().visible);
  ASSERT_TRUE(call("show_window_from_tray").ok);
  EXPECT_EQ(shell.get_window("main"), main);  // the same window, page kept
  ASSERT_TRUE(call("save_settings", R"({"settings":{"close_to_tray":false}})").ok);
  // The saved setting takes effect at the next close, without a restart.
  EXPECT_FALSE(shell.user_close("main"));
  EXPECT_TRUE(main->destroyed());
  EXPECT_FALSE(splash->destroyed());
  // The splash screen still exists, but it does not stand in for the missing main window.
  auto r = call("focus_main_window");
  EXPECT_EQ(r.text, "Main window not found");
}

// The game folder picker opens in the saved game folder while it is one,
// else in the user's home, never in the launcher's working folder.
TEST_F(Launcher, TheGameFolderPickerOpensInTheSavedFolderElseHome) {
  start();
  const fs::path games = tmp.path() / "Games" / "Torvanis";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(games);
  fs::create_directories(home);
  const char* old_home = std::getenv("HOME");
  // Copied before HOME is changed. Afterwards old_home is used only to tell whether the variable
  // was set at all.
  const std::string kept = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  struct Case {
    const char* name;
    std::string saved;  // "" saves no game_path
    std::string opens;
  };
  // The second folder is never created, so a saved path that is not a folder leads to home just as
  // no path does.
  const std::vector<Case> cases = {
      {"saved folder", games.string(), games.string()},
      {"saved folder gone", (tmp.path() / "gone").string(), home.string()},
      {"nothing saved", "", home.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty entry sends a record without game_path, which also clears the path saved by the
    // case before.
    std::string rec = c.saved.empty() ? R"({"settings":{}})" : R"({"settings":{"game_path":")" + c.saved + R"("}})";
    ASSERT_TRUE(call("save_settings", rec).ok);
    // Cancelling is enough, because the test looks at how the dialog was opened and not at what
    // was chosen.
    shell.script_dialog_answer(std::nullopt);
    (void)call("select_game_folder");
    ASSERT_FALSE(shell.dialogs().empty());
    // Dialogs pile up over the cases, so the newest is the one that belongs to this case.
    EXPECT_EQ(shell.dialogs().back().request.start_folder, c.opens);
  }
  if (old_home) ::setenv("HOME", kept.c_str(), 1);
  else ::unsetenv("HOME");
}

// A chosen path comes back as a JSON string, while a cancelled dialog rejects with the text of
// that particular picker.
TEST_F(Launcher, PickerCommandsAnswerThePathOrThePickersText) {
  start();
  shell.script_dialog_answer("/home/player/Games/Torvanis");
  auto chosen = call("select_game_folder");
  ASSERT_TRUE(chosen.ok) << chosen.text;
  EXPECT_EQ(chosen.text, R"("/home/player/Games/Torvanis")");

  shell.script_dialog_answer(std::nullopt);
  auto cancelled = call("select_source_folder", "{}", "main");
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "No folder selected");

  shell.script_dialog_answer(std::nullopt);
  auto save = call("select_manifest_save_location");
  EXPECT_EQ(save.text, "No file location selected");

  auto d = shell.dialogs();
  // One entry per call, in order; the size is asserted first because the lines below index into
  // the list.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].request.title, "Select Torvanis Installation Folder");
  EXPECT_EQ(d[1].request.title, "Select Source Folder");
  EXPECT_EQ(d[2].kind, "save_file");
  EXPECT_EQ(d[2].request.title, "Save Manifest File");
  EXPECT_EQ(d[2].request.default_name, "manifest.json");
  ASSERT_EQ(d[2].request.filters.size(), 2u);
  EXPECT_EQ(d[2].request.filters[0].name, "JSON files");
  EXPECT_EQ(d[2].request.filters[1].extensions, std::vector<std::string>{"*"});
}

}  // namespace
}  // namespace vyr
