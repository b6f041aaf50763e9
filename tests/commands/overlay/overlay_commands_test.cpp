// The overlay commands as the page reaches them: through the real setup
// step, the program's command table and the dispatcher, on the fake shell.
#include <gtest/gtest.h>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "overlay_window/overlay_registry.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

using shell::testing::FakeShell;

// GoogleTest builds a new fixture for each test, so overlays registered in one test do not carry
// over into the next.
class OverlayCommands : public ::testing::Test {
 protected:
  // The data directory is set before setup runs, so it is already the temporary one when setup_app
  // is called. The command handler is installed last, once setup has succeeded. A failed ASSERT
  // here makes GoogleTest skip the test body.
  void SetUp() override {
    shell.set_app_data_dir(tmp.path());
    auto hooks = app::default_setup_hooks();
    hooks.load_settings_file = nullptr;
    ASSERT_TRUE(app::setup_app(shell, runtime, config, hooks).ok());
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
  }
  // Returns the success flag with the reply or error text, so one EXPECT_EQ checks both. The call
  // must have settled by the time shell.call returns; if not, the failure message names the
  // command.
  std::pair<bool, std::string> call(const std::string& cmd, const std::string& args = "{}") {
    auto r = shell.call(cmd, args);
    EXPECT_TRUE(r.settled) << cmd;
    return {r.ok, r.text};
  }
  // Valid only after SetUp has succeeded, since the result of the lookup is dereferenced directly.
  app::AppState& state() { return *shell.state().get<app::AppState>(); }

  test_support::TempDir tmp{"vyr-overlay-cmd"};
  FakeShell shell;
  // The lookup answers nullopt for every name, so the config is built without any looked-up
  // values.
  shell::AppConfig config = *app::build_app_config([](const std::string&) { return std::nullopt; });
  shell::CommandTable table = app::build_command_table();
  rt::Runtime runtime{2};
  // Declared after table and runtime because members are initialised in declaration order and this
  // one is constructed from both.
  app::Dispatcher dispatcher{table, runtime};
};

// The order of calls matters: the null replies must come before the create calls, which change
// what get_overlay_info returns.
TEST_F(OverlayCommands, FreshRegistryAndDisabledCreation) {
  EXPECT_EQ(call("get_all_overlay_info"), std::make_pair(true, std::string("[]")));
  EXPECT_EQ(call("get_overlay_settings", R"({"overlayId":"voice-overlay"})"),
            std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("get_overlay_info", R"({"overlayId":"voice-overlay"})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("is_overlay_focused", R"({"overlayId":"voice-overlay"})"), std::make_pair(true, std::string("false")));
  EXPECT_EQ(call("create_voice_overlay"), std::make_pair(false, std::string(overlay::kVoiceOverlayDisabled)));
  EXPECT_EQ(call("create_notification_overlay"),
            std::make_pair(false, std::string(overlay::kNotificationOverlayDisabled)));
  // The refused creation still left a record: settings are present, but is_created is false and
  // there is no title. The text is compared exactly, so key order and number format (50.0) count.
  EXPECT_EQ(call("get_overlay_info", R"({"overlayId":"voice-overlay"})").second,
            R"({"id":"voice-overlay","settings":{"position":{"x":50.0,"y":50.0},"is_visible":false,)"
            R"("is_click_through":true,"opacity":0.9,"z_index":9999},"is_created":false,"window_title":null})");
  // A settings record alone is not enough for toggling; without a window the id is reported as not
  // found.
  EXPECT_EQ(call("toggle_overlay_visibility", R"({"overlayId":"voice-overlay"})"),
            std::make_pair(false, std::string("Overlay 'voice-overlay' not found")));
}

TEST_F(OverlayCommands, ArgumentsAreCheckedBeforeTheLookup) {
  auto w = shell.add_window("voice-overlay");
  // With a window registered under this id, a lookup would succeed, so the errors below must come
  // from the arguments.
  rt::block_on(runtime, overlay::register_overlay_window(state().overlays, "voice-overlay", w));
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"set_overlay_z_index", R"({"overlayId":"voice-overlay","zIndex":-1})",
       "invalid args `zIndex` for command `set_overlay_z_index`: invalid value: integer `-1`, expected u32"},
      {"set_overlay_z_index", R"({"overlayId":"voice-overlay","zIndex":1.5})",
       "invalid args `zIndex` for command `set_overlay_z_index`: invalid type: floating point `1.5`, expected u32"},
      {"set_overlay_click_through", R"({"overlayId":"voice-overlay","clickThrough":"yes"})",
       "invalid args `clickThrough` for command `set_overlay_click_through`: invalid type: string \"yes\", expected a boolean"},
      {"update_overlay_position", R"({"overlayId":"voice-overlay","x":1})",
       "invalid args `y` for command `update_overlay_position`: command update_overlay_position missing required key y"},
      {"get_overlay_info", R"({"overlayId":7})",
       "invalid args `overlayId` for command `get_overlay_info`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(c.cmd, c.args), std::make_pair(false, std::string(c.error)));
  }
  // None of the rejected calls sent a request to the window.
  EXPECT_TRUE(shell.requests().empty());
  // 4294967295 is 2^32 - 1, the largest u32, so it passes where -1 failed.
  EXPECT_EQ(call("set_overlay_z_index", R"({"overlayId":"voice-overlay","zIndex":4294967295})"),
            std::make_pair(true, std::string("null")));
  // The whole request log is compared: the z-index reaches the window as a single always-on-top
  // request, without the number.
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"voice-overlay:set_always_on_top(true)"}));
}

}  // namespace
}  // namespace vyr
