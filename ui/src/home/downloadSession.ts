// An install or update outlives the page that started it: the home page is
// taken down while the backend socket reconnects and built anew by a
// reload, and the new page must neither offer "Install Now" again nor lose
// the run. Within one page load the run itself is kept here; across a
// reload, the session storage keeps which folder was being downloaded, and
// the new page asks the native side again, which joins the run in progress.
import type { FileFailure } from './failures';
import { NO_PROGRESS, type DownloadProgress } from './types';

export type DownloadKind = 'install' | 'update';

export interface RunningDownload {
  gamePath: string;
  kind: DownloadKind;
  /** The run itself; absent when only a reload's record is left. */
  done?: Promise<unknown>;
}

export const DOWNLOAD_KEY = 'vyr-home-download';

let live: (RunningDownload & { done: Promise<unknown>; mark: number }) | null = null;
let progress: DownloadProgress = NO_PROGRESS;
// Runs ended so far (their "download_complete"), and the failed files of the last.
let completions = 0;
let lastFailures: FileFailure[] = [];

function storage(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

/** Remembers `done` as the run for this folder until it settles. */
export function beginDownload(gamePath: string, kind: DownloadKind, done: Promise<unknown>): void {
  live = { gamePath, kind, done, mark: completions };
  progress = NO_PROGRESS;
  try {
    storage()?.setItem(DOWNLOAD_KEY, JSON.stringify({ gamePath, kind }));
  } catch {
    // A full or missing storage only loses the reattach after a reload.
  }
  const end = () => {
    if (live?.done !== done) return;
    live = null;
    progress = NO_PROGRESS;
    try {
      storage()?.removeItem(DOWNLOAD_KEY);
    } catch {
      // As above.
    }
  };
  done.then(end, end);
}

/** The run in progress: this page load's own, else the one a reload left. */
export function runningDownload(): RunningDownload | null {
  if (live) return live;
  try {
    const raw = storage()?.getItem(DOWNLOAD_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw) as Partial<RunningDownload>;
    if (typeof v.gamePath === 'string' && v.gamePath && (v.kind === 'install' || v.kind === 'update')) {
      return { gamePath: v.gamePath, kind: v.kind };
    }
  } catch {
    // An unreadable record is no run.
  }
  return null;
}

/** Drops a reload's record that turned out to be over. */
export function forgetDownload(): void {
  if (live) return;
  try {
    storage()?.removeItem(DOWNLOAD_KEY);
  } catch {
    // As above.
  }
}

/** The last progress of the run in progress, for a page built while it runs. */
export function lastProgress(): DownloadProgress {
  return live ? progress : NO_PROGRESS;
}

export function keepProgress(p: DownloadProgress): void {
  if (live) progress = p;
}

/** Keeps the failed files of a run that just ended, as its "download_complete" lists them. */
export function keepCompletion(failures: FileFailure[]): void {
  completions += 1;
  lastFailures = failures;
}

/** A mark to ask later which run ended since: for `done`, the moment its run began. */
export function completionMark(done?: Promise<unknown>): number {
  return done && live?.done === done ? live.mark : completions;
}

/** The failed files of the last run that ended after `mark`; none when no run ended since. */
export function failuresSince(mark: number): FileFailure[] | undefined {
  return completions > mark ? lastFailures : undefined;
}
