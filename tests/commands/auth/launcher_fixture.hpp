// A launcher on the recording fake shell for the account commands: state
// built by the real setup step, the program's command table behind the
// dispatcher, and a temporary data folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

class AccountsLauncher {
 public:
  explicit AccountsLauncher(app::SetupHooks hooks = app::default_setup_hooks(),
                            shell::AppConfig config = *app::build_app_config([](const std::string&) {
                              return std::nullopt;
                            }))
      : tmp("vyr-accounts"), data(tmp.path() / "data" / "com.brimvale.vyr-launcher"), config_(std::move(config)) {
    shell.set_app_data_dir(data);
    EXPECT_TRUE(app::setup_app(shell, runtime, config_, hooks).ok());
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
  }

  // One call as the page makes it; stdout of the call lands in `out`
  // (unless `capture` is off: then it goes where the process's goes).
  shell::testing::CallOutcome call(const std::string& cmd, const std::string& args = "{}") {
    if (capture) ::testing::internal::CaptureStdout();
    auto r = shell.call(cmd, args, "main");
    out = capture ? ::testing::internal::GetCapturedStdout() : std::string();
    EXPECT_TRUE(r.settled) << cmd;
    EXPECT_EQ(r.settle_count, 1) << cmd;
    return r;
  }

  std::shared_ptr<app::AppState> state() { return shell.state().get<app::AppState>(); }

  TempDir tmp;
  std::filesystem::path data;
  shell::testing::FakeShell shell;
  rt::Runtime runtime{2, 2};
  shell::AppConfig config_;
  shell::CommandTable table = app::build_command_table();
  app::Dispatcher dispatcher{table, runtime};
  std::string out;
  bool capture = true;
};

}  // namespace vyr::test_support
