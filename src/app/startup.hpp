// Process start-up: the one entry point main.cpp calls.
//
//   int main(int argc, char** argv) {
//     vyr::shell::qt::QtBackend backend(argc, argv);
//     return vyr::app::run(backend, argc, argv);
//   }
//
// run() in order: loads `.env` from the working directory (variables
// already set keep their values; any problem is ignored silently); creates
// the runtime; makes the registrations on the shell builder (dialog
// facility, updater facility, setup step, invoke handler = the dispatcher,
// window-event hook); builds the application context (the configuration)
// on a dedicated thread with an 8 MiB stack and joins it; then hands the
// builder and the context to the backend, whose event loop takes over the
// thread. Returns the backend's exit code. Every start-up failure is printed
// to standard error as one line and gives exit code 101. The command-line
// arguments are not read.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>

#include "state/config.hpp"
#include "app/env/dotenv.hpp"
#include "app/setup.hpp"
#include "platform/threads/big_stack.hpp"
#include "shell/shell.hpp"

namespace vyr::app {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kContextStackSize = 8u * 1024u * 1024u;

// Seams for tests; the defaults are the real process.
struct StartOptions {
  std::filesystem::path env_dir;            // "" = the working directory
  EnvAccess env = EnvAccess::process();     // where .env values go
  EnvLookup lookup = process_env_lookup();  // where the configuration reads overrides
  SetupHooks hooks = default_setup_hooks();
  unsigned workers = 0;         // task-pool threads, 0 = one per core
  std::ostream* err = nullptr;  // nullptr = the log (standard error)
  // Extra command registrations (tests).
  std::function<void(shell::CommandTable&)> extra_commands;
};

int run(shell::Backend& backend, int argc, char** argv);
int run(shell::Backend& backend, const StartOptions& options);

// The thread of the application context (platform/threads).
using platform::run_on_big_stack;

// Builds the application context (on the big-stack thread).
shell::Result<shell::AppContext> build_app_context(const EnvLookup& lookup);

}  // namespace vyr::app
