// The records the home page reads from the native side and the changelog.

/** The answer of `validate_game_files`. */
export interface ValidationResult {
  valid: boolean;
  missing_files: string[];
  corrupted_files: string[];
  total_files_to_download: number;
  total_download_size: number;
  has_game_files: boolean;
  validation_errors: string[];
  critical_files_missing: string[];
  optional_files_missing: string[];
  validation_time_ms: number;
  files_checked: number;
  integrity_score: number;
  /** Each of validation_errors with its kind, in the same order; absent from an older native side. */
  validation_failures?: ValidationFailure[];
}

/** One entry of a check's error list beside its kind. */
export interface ValidationFailure {
  /** The manifest path it names; empty when none. */
  file: string;
  /** "unsafe", "name_too_long", "damaged", "not_found", "failed". */
  kind: string;
  /** The entry of validation_errors, unchanged. */
  text: string;
}

/** The payload of "launch_status". */
export interface LaunchStatus {
  message: string;
  status: string;
  /** With status "error": the failure's kind, when it has one (as a rejection's kind). */
  reason?: string;
}

/** The payload of "download_progress"; any field may be missing. */
export interface DownloadProgressEvent {
  file_name?: string;
  current_file?: number;
  total_files?: number;
  bytes_downloaded?: number;
  total_bytes?: number;
  percentage?: number;
  /** MiB/s */
  speed_mbps?: number;
  files_per_second?: number;
  /** null until the estimate has settled */
  seconds_left?: number | null;
  /** no byte arrived for a while; a stalled transfer is tried again */
  waiting?: boolean;
}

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
