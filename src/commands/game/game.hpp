// The game-files commands: validation of a game folder, the download of the
// files it lacks, the game folder picker and the launch of the game.
#pragma once

#include "shell/command_table.hpp"

namespace vyr::commands::game {

// validate_game_files, deep_validate_game_files,
// get_validation_integrity_score, start_download, select_game_folder,
// launch_game.
void register_game_commands(shell::CommandTable& table);

}  // namespace vyr::commands::game
