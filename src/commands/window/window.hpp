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

#include "shell/shell.hpp"

namespace vyr::commands::window {

inline constexpr std::string_view kMainWindow = "main";

shell::Status focus_main_window(shell::Shell& shell);
shell::Status show_window_from_tray(shell::Shell& shell);
shell::Status hide_window_to_tray(shell::Shell& shell);

// Runs `then` once `delay` has passed, without holding a thread meanwhile.
using After = std::function<void(std::chrono::milliseconds delay, std::function<void()> then)>;

// Show, unminimize, always on top, focus; 100 ms later always on top off.
// `done` gets the outcome once, after the last step.
void bring_window_to_front(shell::Shell& shell, const After& after,
                           std::function<void(shell::Status)> done);

}  // namespace vyr::commands::window
