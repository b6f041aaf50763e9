// The command wrappers of the home page: one call each, the command's
// promise handed back unchanged.
import { invoke } from '../lib/bridge';
import type { ValidationResult } from './types';
import type { GameState } from '../lib/wire';

export const gameApi = {
  selectGameFolder: () => invoke<string>('select_game_folder'),
  validateGameFiles: (gamePath: string) => invoke<ValidationResult>('validate_game_files', { gamePath }),
  startDownload: (gamePath: string, filesToDownload: string[]) => invoke<null>('start_download', { gamePath, filesToDownload }),
};

export const serverApi = {
  launchGame: (gamePath: string, launchParameters: string) => invoke<string>('launch_game', { gamePath, launchParameters }),
};

/** The process monitor, which follows the game Play started and reports it with "game-state-changed". */
export const monitorApi = {
  start: () => invoke<null>('start_process_monitoring'),
  gameState: () => invoke<GameState>('get_game_state'),
};

export const changelogApi = {
  fetchChangelog: () => invoke<string>('fetch_changelog'),
};
