// What the home page's action button and status line show, decided from the
// page's state alone (first matching row wins), so the tables can be tested
// without a page.
import { describeFailure, shortPath, type Failure } from './failures';
import { downloadLine } from './progressLine';
import type { DownloadProgress, LaunchStatus, ValidationFailure, ValidationResult } from './types';

export { downloadLine, timeLeftText } from './progressLine';

export interface HomeState {
  gamePath: string;
  validationResult: ValidationResult | null;
  isValidating: boolean;
  isDownloading: boolean;
  /** What the run in progress was started as; null or absent when none runs. */
  downloadKind?: 'install' | 'update' | null;
  isSelectingFolder: boolean;
  isLaunching: boolean;
  launchStatus: LaunchStatus | null;
  downloadProgress: DownloadProgress;
  /** The last failure of the player's action, held until the next one. */
  failure?: Failure | null;
  /** The latest check of the folder could not be made (no result to go by). */
  checkFailed?: boolean;
  /** The folder held no game files when it was last checked. */
  folderEmpty?: boolean;
  /** The process monitor sees the game running. */
  gameRunning?: boolean;
}

/** Statuses during which a launch is still under way. */
export const LAUNCH_IN_PROGRESS: ReadonlySet<string> = new Set(['fetching_manifest', 'validating', 'deep_validating', 'downloading', 'launching']);

/** Statuses that end a launch; the page holds them this long. */
export const FINAL_LAUNCH_STATUSES: ReadonlySet<string> = new Set(['launched', 'error']);
export const FINAL_STATUS_HOLD_MS = 3000;

export type ActionKind = 'select' | 'none' | 'play' | 'install' | 'update' | 'check';
export type ActionIcon = 'download' | 'refresh' | 'play';

export interface ActionButton {
  /** The words of the label. */
  text: string;
  /** The percentage part ("  7%"), set in equal-width figures; only while downloading. */
  percent?: string;
  icon: ActionIcon;
  action: ActionKind;
  disabled: boolean;
  /** The fill of the button in percent; 0 for none. */
  progress: number;
}

const PLAY_TEXTS: Readonly<Record<string, string>> = {
  fetching_manifest: 'Fetching Manifest...',
  validating: 'Validating Files...',
  deep_validating: 'Verifying Hashes...',
  downloading: 'Updating Files...',
  launching: 'Starting Game...',
};

/** The whole percentage right-aligned in three characters, then "%". */
export function percentText(percentage: number): string {
  return `${String(Math.round(percentage)).padStart(3, ' ')}%`;
}

export function playText(s: Pick<HomeState, 'isLaunching' | 'launchStatus'>): string {
  if (!s.isLaunching) return 'Play Now';
  if (!s.launchStatus) return 'Launching...';
  return Object.prototype.hasOwnProperty.call(PLAY_TEXTS, s.launchStatus.status) ? PLAY_TEXTS[s.launchStatus.status] : 'Launching...';
}

function needsUpdate(r: ValidationResult): boolean {
  return (r.missing_files?.length ?? 0) > 0 || (r.corrupted_files?.length ?? 0) > 0;
}

export function actionButton(s: HomeState): ActionButton {
  // Not while a download runs either: a launch then would repair the folder
  // beside the run.
  const play = (): ActionButton => ({ text: playText(s), icon: 'play', action: 'play', disabled: s.isLaunching || s.isDownloading, progress: 0 });
  const downloading = (word: string): Pick<ActionButton, 'text' | 'percent' | 'progress'> => ({
    text: word,
    percent: percentText(s.downloadProgress.percentage),
    progress: s.downloadProgress.percentage,
  });
  if (!s.gamePath) return { text: 'Install Now', icon: 'download', action: 'select', disabled: s.isSelectingFolder, progress: 0 };
  // A run is named as it was started, whatever a check made during it (a
  // page rebuilt while it runs checks the folder to rejoin it) finds.
  if (s.isDownloading && s.downloadKind) {
    const action = s.downloadKind;
    return { icon: action === 'install' ? 'download' : 'refresh', action, disabled: true, ...downloading(action === 'install' ? 'Installing' : 'Updating') };
  }
  if (s.isValidating) return { text: 'Checking Installation...', icon: 'refresh', action: 'none', disabled: true, progress: 0 };
  const r = s.validationResult;
  // Nothing is known of the folder: never Play, which could only fail the
  // same way; the check again, or Install into a folder known to be empty.
  if (!r && s.checkFailed) {
    return s.folderEmpty
      ? { text: 'Install Now', icon: 'download', action: 'install', disabled: s.isDownloading || s.isLaunching, progress: 0 }
      : { text: 'Check Again', icon: 'refresh', action: 'check', disabled: s.isDownloading || s.isLaunching, progress: 0 };
  }
  if (!r) return play();
  if (!r.has_game_files) {
    return {
      icon: 'download',
      action: 'install',
      disabled: s.isDownloading,
      ...(s.isDownloading ? downloading('Installing') : { text: 'Install Now', progress: 0 }),
    };
  }
  if (needsUpdate(r)) {
    return {
      icon: 'refresh',
      action: 'update',
      disabled: s.isDownloading,
      ...(s.isDownloading ? downloading('Updating') : { text: 'Update Now', progress: 0 }),
    };
  }
  return play();
}

/** A manifest entry the check could not use, and why. */
export interface RefusedEntry {
  file: string;
  why: string;
  /** Its path is too long for this folder (else it is unsafe). */
  tooLong: boolean;
}

/**
 * The entries the check refused (a path this system cannot hold, or an
 * unsafe one), told by the kinds of `validation_failures`. The reason shown
 * is the text's tail after the entry's name, as the native side gave it.
 */
export function refusedEntries(r: ValidationResult | null | undefined): RefusedEntry[] {
  const out: RefusedEntry[] = [];
  const list: unknown = r?.validation_failures;
  for (const f of Array.isArray(list) ? (list as Partial<ValidationFailure>[]) : []) {
    if (!f || (f.kind !== 'unsafe' && f.kind !== 'name_too_long') || typeof f.file !== 'string') continue;
    const text = typeof f.text === 'string' ? f.text : '';
    const at = text.indexOf(`${f.file}: `);
    out.push({ file: f.file, why: at < 0 ? '' : text.slice(at + f.file.length + 2), tooLong: f.kind === 'name_too_long' });
  }
  return out;
}

function refusedLine(refused: RefusedEntry[]): StatusLine {
  const [first] = refused;
  const more = refused.length - 1;
  const who = `${shortPath(first.file)}${more > 0 ? ` and ${more} more file${more === 1 ? '' : 's'}` : ''}`;
  const why = first.why ? `: ${first.why}` : '';
  const hint = first.tooLong ? 'choose a game folder with a shorter path in Settings' : 'please report this';
  return {
    icon: 'warning',
    text: `Not complete: ${who} cannot be installed${why}; ${hint}.`,
    tone: 'warning',
    // The others by name, each cut like the first.
    detail:
      more > 0
        ? refused
            .slice(1)
            .map((e) => shortPath(e.file))
            .join(', ')
        : undefined,
  };
}

export type StatusIcon = 'folder' | 'spinner' | 'download' | 'warning' | 'check' | 'error';
export type StatusTone = 'plain' | 'warning' | 'online' | 'error';

export interface StatusLine {
  icon: StatusIcon;
  text: string;
  tone: StatusTone;
  /** The file under way, in smaller text below. */
  detail?: string;
  /** Where a failure's cause can be mended, in smaller text above the detail. */
  hint?: string;
}

function failureLine(f: Failure): StatusLine {
  return { icon: 'error', text: f.text, tone: 'error', detail: f.detail, ...(f.hint ? { hint: f.hint } : {}) };
}

export function statusLine(s: HomeState): StatusLine | null {
  if (!s.gamePath) return { icon: 'folder', text: 'No installation path configured', tone: 'plain' };
  const p = s.downloadProgress;
  const downloadShown = s.isDownloading && p.totalFiles > 0;
  if (downloadShown && !s.isLaunching) {
    return { icon: 'download', text: downloadLine(p), tone: 'plain', detail: p.currentFile || undefined };
  }
  if (s.isValidating) return { icon: 'spinner', text: 'Validating game files...', tone: 'plain' };
  if (s.isLaunching && s.launchStatus) return { icon: 'spinner', text: s.launchStatus.message, tone: 'plain' };
  if (downloadShown) {
    return { icon: 'download', text: downloadLine(p), tone: 'plain', detail: p.currentFile || undefined };
  }
  // A failure stays in view until the player's next action.
  if (s.failure) return failureLine(s.failure);
  // The outcome of a launch stays in view for as long as the page holds it.
  if (s.launchStatus?.status === 'launched') return { icon: 'check', text: s.launchStatus.message, tone: 'online' };
  if (s.launchStatus?.status === 'error') {
    return failureLine(describeFailure(s.launchStatus.message, 'launch', undefined, s.launchStatus.reason));
  }
  if (s.gameRunning) return { icon: 'check', text: 'Game running', tone: 'online' };
  const r = s.validationResult;
  if (r && r.has_game_files) {
    const n = (r.missing_files?.length ?? 0) + (r.corrupted_files?.length ?? 0);
    if (n > 0) return { icon: 'warning', text: `${n} file(s) need updating`, tone: 'warning' };
  }
  // Never "ready" while an entry of the build could not be installed.
  const refused = refusedEntries(r);
  if (refused.length > 0) return refusedLine(refused);
  if (r && r.has_game_files) return { icon: 'check', text: 'Game ready to play', tone: 'online' };
  if (r) return { icon: 'download', text: 'Game not installed', tone: 'plain' };
  return null;
}

/** The page's progress record from an event payload; missing or zero fields give their defaults. */
export function progressFromEvent(p: Partial<Record<string, unknown>> | null | undefined): DownloadProgress {
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    percentage: num(p?.percentage),
    currentFile: typeof p?.file_name === 'string' ? p.file_name : '',
    filesCompleted: num(p?.current_file),
    totalFiles: num(p?.total_files),
    // The native side counts mebibytes; the page shows megabytes.
    speed: num(p?.speed_mbps) * 1.048576,
    bytesDownloaded: num(p?.bytes_downloaded),
    totalBytes: num(p?.total_bytes),
    filesPerSecond: num(p?.files_per_second),
    secondsLeft: typeof p?.seconds_left === 'number' && Number.isFinite(p.seconds_left) ? p.seconds_left : null,
    waiting: p?.waiting === true,
  };
}
