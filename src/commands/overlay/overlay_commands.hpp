// The overlay commands of the dispatcher: creation, the read commands and
// the window operations, each only decoding its arguments and calling the
// registry operation on AppState's registry.
#pragma once

#include "state/app_state.hpp"
#include "shell/command_table.hpp"

namespace vyr::commands::overlay {

void register_overlay_commands(shell::CommandTable& table);

}  // namespace vyr::commands::overlay
