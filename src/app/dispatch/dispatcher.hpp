// The command dispatcher: the shell's invoke handler for every name that is
// not a shell built-in.
//
// On the GUI thread it only looks the name up (exact, case-sensitive) and
// queues the call for the runtime's task pool, without a lock; it decodes
// nothing and runs no command code there. On the pool every call runs as a
// task of its own. In the task the payload is parsed, the arguments are
// decoded in parameter order, the body runs, and the call is settled exactly
// once: with the body's JSON value, its error text, the first argument
// failure, or, when the body throws, "command {name} failed: {what}".
#pragma once

#include <memory>

#include "shell/command_table.hpp"

namespace vyr::app {

class Dispatcher {
 public:
  // The table and the runtime must outlive every call.
  Dispatcher(const shell::CommandTable& table, rt::Runtime& runtime);

  // False for a name that is not in the table: `inv` is left untouched and
  // the shell answers "Command {name} not found". True once the command's
  // task has been started (it owns `inv` from then on).
  bool dispatch(shell::Shell& shell, shell::Invocation& inv);

  // The handler to put on the shell builder.
  shell::InvokeHandler handler() {
    return [this](shell::Shell& sh, shell::Invocation& inv) { return dispatch(sh, inv); };
  }

 public:
  // Calls wait here until the pool's runners start them: a burst of calls
  // from the GUI thread wakes at most one worker per thread of the pool, not
  // one per call (see dispatcher.cpp).
  struct Queue;

 private:
  const shell::CommandTable& table_;
  rt::Runtime& rt_;
  std::shared_ptr<Queue> queue_;
};

// Runs one call to completion in the current task (what the dispatcher's
// task does). Exposed for the benchmark and for tests.
rt::Task<void> run_invocation(const shell::Command& command, shell::Shell& shell, rt::Runtime& runtime,
                              shell::Invocation inv);

}  // namespace vyr::app
