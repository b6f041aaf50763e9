// The process monitor's commands of the dispatcher.
#pragma once

#include "shell/command_table.hpp"

namespace vyr::monitor {

void register_process_monitor_commands(shell::CommandTable& table);

}  // namespace vyr::monitor
