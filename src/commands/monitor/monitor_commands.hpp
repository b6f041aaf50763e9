// The process monitor's commands of the dispatcher.
#pragma once

#include "shell/command_table.hpp"

namespace vyr::commands::monitor {

void register_process_monitor_commands(shell::CommandTable& table);

}  // namespace vyr::commands::monitor
