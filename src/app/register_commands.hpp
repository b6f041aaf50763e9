// The one place where every module's commands join the table.
#pragma once

#include "shell/command_table.hpp"

namespace vyr::app {

// Calls each module's register function. A module adds its own line here
// (and its library to vyr_app's links) when it builds its commands.
void register_all_commands(shell::CommandTable& table);

// register_all_commands() into a new table, refusing any name that is not
// one of the program's commands (a typo would otherwise be a new command).
shell::CommandTable build_command_table();

}  // namespace vyr::app
