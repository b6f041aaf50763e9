// The splash handshake: the front end in "main" reports its start-up
// progress to the splash window and, once ready, swaps the splash window
// for "main".
#pragma once

#include "shell/command_table.hpp"

namespace vyr::commands::splash {

// update_splash_progress {progress: float64, text}: emits "splash-progress"
//   {"progress":<number or null when not finite>,"text":...} to every window
//   while the splash window exists; resolves null (also when it is gone).
// close_splashscreen: destroys the splash window, then shows and focuses
//   "main" (requests queued to the GUI thread in that order; a missing
//   window is skipped). Resolves null; rejects with the shell's text when
//   the GUI thread no longer accepts requests.
void register_splash_commands(shell::CommandTable& table);

// The payload of "splash-progress", keys in ascending order.
std::string splash_progress_payload(double progress, const std::string& text);

}  // namespace vyr::commands::splash
