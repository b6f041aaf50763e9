// The records the home page reads from the native side and the changelog.

import type { DownloadProgress as DownloadProgressPayload, EVENT, EventPayloads, ValidationResult as WireValidationResult } from '../lib/wire';

export type { ValidationFailure } from '../lib/wire';

/** The answer of `validate_game_files`, read as if `validation_failures` (each error with its kind) may be absent. */
export type ValidationResult = Omit<WireValidationResult, 'validation_failures'> & Partial<Pick<WireValidationResult, 'validation_failures'>>;

/** The payload of "launch_status". */
export type LaunchStatus = EventPayloads[typeof EVENT.LAUNCH_STATUS];

/** The payload of "download_progress", read as if any field may be missing. */
export type DownloadProgressEvent = Partial<DownloadProgressPayload>;

/** What the page keeps of the download under way. */
export interface DownloadProgress {
  percentage: number;
  currentFile: string;
  filesCompleted: number;
  totalFiles: number;
  /** MB/s (10^6 bytes), over the last few seconds */
  speed: number;
  bytesDownloaded: number;
  totalBytes: number;
  filesPerSecond: number;
  /** null while not known */
  secondsLeft: number | null;
  waiting: boolean;
}

export const NO_PROGRESS: DownloadProgress = {
  percentage: 0,
  currentFile: '',
  filesCompleted: 0,
  totalFiles: 0,
  speed: 0,
  bytesDownloaded: 0,
  totalBytes: 0,
  filesPerSecond: 0,
  secondsLeft: null,
  waiting: false,
};

export interface ChangelogChange {
  category: string;
  description: string;
}

export interface ChangelogEntry {
  id: string;
  version: string;
  date: string;
  title: string;
  type: string;
  priority: string;
  description: string;
  changes: ChangelogChange[];
}

export interface ChangelogData {
  version: string;
  lastUpdated: string;
  entries: ChangelogEntry[];
}
