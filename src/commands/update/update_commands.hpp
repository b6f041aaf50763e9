// The update commands: check_for_updates, prepare_for_update and
// download_and_install_update, on the update check of custom_updater.hpp.
#pragma once

#include "shell/command_table.hpp"

namespace vyr::commands::update {

void register_updater_commands(shell::CommandTable& table);

}  // namespace vyr::commands::update
