// A thread with a stack of its own size, for work that needs more stack
// than the system gives a thread by default.
#pragma once

#include <cstddef>
#include <functional>

#include "shell/result.hpp"

namespace vyr::platform {

// Runs `fn` on a new thread named "app-context" with a stack of
// `stack_size` bytes and waits for it. An exception of `fn` is thrown again
// here; a thread that cannot be made is the failure "unable to create
// thread with 8MiB stack: " and the system's reason.
shell::Status run_on_big_stack(std::size_t stack_size, const std::function<void()>& fn);

}  // namespace vyr::platform
