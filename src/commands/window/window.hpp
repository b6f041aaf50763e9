// Commands that act on the main window from the native side: bring it back
// from the background, hide it, raise it above everything for a moment.
// They always act on the window labelled "main", whichever page asked.
//
// Called from command tasks, so every window request is posted to the GUI
// thread and carried out there in order; success means every request was
// accepted, not that the window has already changed.
#pragma once

#include <chrono>
#include <functional>

#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"
#include "shell/shell.hpp"

namespace vyr::commands::window {

inline constexpr std::string_view kMainWindow = "main";

shell::Status focus_main_window(shell::Shell& shell);
shell::Status show_window_from_tray(shell::Shell& shell);
shell::Status hide_window_to_tray(shell::Shell& shell);

// Waits on the runtime's timer: the task yields, no thread is held.
using Sleep = std::function<rt::Task<void>(std::chrono::milliseconds)>;
rt::Task<void> runtime_sleep(std::chrono::milliseconds d);

// Show, unminimize, always on top, focus; 100 ms later always on top off.
rt::Task<shell::Status> bring_window_to_front(shell::Shell& shell, Sleep sleep = runtime_sleep);

// focus_main_window, show_window_from_tray, hide_window_to_tray and
// bring_window_to_front, each declaring only the application handle.
void register_window_commands(shell::CommandTable& table);

}  // namespace vyr::commands::window
