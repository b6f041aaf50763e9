// The command wrappers of the home page: one call each, the command's
// promise handed back unchanged.
import { invoke } from '../lib/bridge';

export const gameApi = {
  selectGameFolder: () => invoke('select_game_folder'),
  validateGameFiles: (gamePath: string) => invoke('validate_game_files', { gamePath }),
  startDownload: (gamePath: string, filesToDownload: string[]) => invoke('start_download', { gamePath, filesToDownload }),
};

export const serverApi = {
  launchGame: (gamePath: string, launchParameters: string) => invoke('launch_game', { gamePath, launchParameters }),
};

/** The process monitor, which follows the game Play started and reports it with "game-state-changed". */
export const monitorApi = {
  start: () => invoke('start_process_monitoring'),
  gameState: () => invoke('get_game_state'),
};

export const changelogApi = {
  fetchChangelog: () => invoke('fetch_changelog'),
};
