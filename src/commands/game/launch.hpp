// The launch of the game client: the executable check, the manifest, the
// folder's validation and repair, and the start of Brimvale-VyR.exe, each
// stage announced as "launch_status" {message, status} (an "error" with the
// kind of its rejection, when it has one, as `reason`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "game_manager/game_paths.hpp"
#include "state/app_state.hpp"
#include "shell/command_table.hpp"
#include "shell/shell.hpp"

namespace vyr::commands::game {

using vyr::game_manager::kGameExecutable;

// The player's launch parameters as program arguments: blanks (U+0020 only)
// separate them outside double quotes; the quotes themselves are dropped;
// empty pieces never appear.
std::vector<std::string> split_launch_parameters(std::string_view text);

// The list as the launch logs it: ["-a", "b c"].
std::string quoted_list(const std::vector<std::string>& items);

// Resolves with "Game launched successfully!" or rejects with the failed
// stage's text. A refused (empty or relative) game path and a folder that
// does not exist fail before anything is fetched or announced; a missing
// executable the manifest lists is downloaded with the other repairs.
rt::Task<shell::Reply> launch_game(shell::Shell& app, app::AppState& state, std::string game_path,
                                   std::string launch_parameters);

}  // namespace vyr::commands::game
