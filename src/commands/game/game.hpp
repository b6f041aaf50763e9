// The game-files commands: validation of a game folder and the download of
// the files it lacks.
#pragma once

#include "app/dispatch/command_table.hpp"

namespace vyr::commands::game {

// validate_game_files, deep_validate_game_files,
// get_validation_integrity_score, start_download.
void register_game_commands(app::CommandTable& table);

}  // namespace vyr::commands::game
