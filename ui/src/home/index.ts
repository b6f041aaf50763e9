export { LauncherMain, adminPanel, type LauncherMainProps } from './LauncherMain';
export { gameApi, serverApi, changelogApi } from './api';
export type { ChangelogData, ChangelogEntry, LaunchStatus, ValidationResult } from './types';
