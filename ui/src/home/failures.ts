// The native side's failures, told to the player: what went wrong and what
// to do about it, in one sentence. A failed file of a download comes with
// its kind, which says it; the native text itself stays beside it in small
// print, for a report.
import type { DownloadFailureKind, EVENT, EventPayloads, GameRejectionKind, RejectionKind } from '../lib/wire';
import { CA_FILE_HINT } from '../lib/trust';

/** A long path cut in its middle, so both its start and its file name stay in view. */
export function shortPath(path: string, keep = 32): string {
  const chars = Array.from(path);
  if (chars.length <= 2 * keep + 1) return path;
  return `${chars.slice(0, keep).join('')}…${chars.slice(-keep).join('')}`;
}

/** What the player was doing when it failed. */
export type FailedAction = 'install' | 'update' | 'check' | 'launch';

export interface Failure {
  /** The sentence shown on the status line. */
  text: string;
  /** The native text, unchanged. */
  detail: string;
  /** What the player was doing. */
  action?: FailedAction;
  /** Where the cause can be mended, in small print beside the native text. */
  hint?: string;
}

const LEADS: Record<FailedAction, string> = {
  install: 'Installation failed',
  update: 'Update failed',
  check: 'Could not check the game files',
  launch: 'Could not start the game',
};

const GENERIC: Record<FailedAction, string> = {
  install: 'please try again',
  update: 'please try again',
  check: 'please try again later',
  launch: 'please try again',
};

/** One failed file of a download run, as "download_complete" lists it: the manifest path it names (empty when none), its kind, the native text unchanged. */
export type FileFailure = EventPayloads[typeof EVENT.DOWNLOAD_COMPLETE]['failures'][number];

// The player's words for each kind, most serious first: a run with several
// failed files is told by the cause the player must act on before any
// retry can help. Every kind the native side has is here (a new one fails
// the build until it has words); null: told by the generic words.
const WORDS = {
  no_space: (_f: string) => "there is not enough free disk space; free some space on the game folder's drive and try again",
  read_only: (_f: string) => 'the game folder cannot be written to; choose another folder in Settings, or make this one writable, and try again',
  name_too_long: (f: string) =>
    `${f ? shortPath(f) : 'a game file'} cannot be installed here, its path is too long for this folder; choose a game folder with a shorter path in Settings`,
  // Without a file: the manifest's server, as a command's rejection.
  certificate_untrusted: (f: string) =>
    f
      ? `the download server's certificate is not trusted, so ${f} was not downloaded`
      : "the game server's certificate is not trusted, so its list of game files was not fetched",
  damaged: (f: string) => `${f || 'a file'} arrived damaged from the download server; please try again`,
  not_found: (f: string) => `${f || 'a game file'} is missing on the download server; please try again later`,
  refused: (f: string) => `the download server refused ${f || 'a game file'}; please try again later`,
  stalled: (f: string) => `the download of ${f || 'a game file'} stalled; check your internet connection and try again`,
  broken_off: (f: string) => `the connection to the download server broke off${f ? ` during ${f}` : ''}; check your internet connection and try again`,
  busy: (f: string) => `another launcher is downloading ${f || 'a game file'} into this folder; let it finish and try again`,
  unsafe: (f: string) => `the server's list of game files names a file that cannot be installed safely${f ? ` (${shortPath(f)})` : ''}; please report this`,
  write_failed: (_f: string) => 'the game files could not be written to the game folder; check the folder and try again',
  cancelled: (f: string) => `the download${f ? ` of ${f}` : ''} was stopped before it ended; please try again`,
  failed: null,
} satisfies Record<DownloadFailureKind, ((file: string) => string) | null>;

const KINDS = Object.entries(WORDS).filter((e): e is [DownloadFailureKind, (file: string) => string] => e[1] !== null);

// Failures that come alone, as a command's rejection: told by the kind it
// carries. The few sentences that quote a reason take it from the tail of
// the text, after the lead its kind stands for (the status of the reply, the
// fault of the folder path); the wording itself is never matched.
const afterFirst = (raw: string) => raw.slice(raw.indexOf(': ') + 2).trim();
const afterLast = (raw: string) => raw.slice(raw.lastIndexOf(': ') + 2).trim();

const REJECTIONS = new Map<RejectionKind, (raw: string) => string>(
  Object.entries({
    manifest_empty: () => "the server's list of game files is empty, so there is nothing to install; please try again later",
    // A status text holds no ": "; a launch puts a lead of its own before it.
    manifest_refused: (raw: string) => `the server did not hand out its list of game files (${afterLast(raw)}); please try again later`,
    manifest_unreadable: () => "the server's list of game files could not be read; please try again later",
    manifest_unreachable: () => 'the game server could not be reached for its list of game files; check your internet connection and try again',
    // Play downloads a missing client itself; only one the manifest does not list ends here.
    client_missing: () =>
      "the game program (Brimvale-VyR.exe) is missing from the game folder and the server's list of game files does not include it, so it cannot be brought back; please try again later",
    client_mismatch: () => 'the game program does not match the current build; update the game and try again',
    bad_folder: (raw: string) => `the game folder cannot be used (${afterFirst(raw)}); choose another folder in Settings`,
  } satisfies Record<GameRejectionKind, (raw: string) => string>) as [GameRejectionKind, (raw: string) => string][],
);

// The small print of the kinds whose cause is mended outside the launcher's pages.
const HINTS = new Map<RejectionKind, string>([['certificate_untrusted', CA_FILE_HINT]]);

/**
 * The player's sentence for a failure of this action with the native text
 * `raw`. `files`: the failed files of the download run the action made, as
 * its "download_complete" listed them; they are told by their kind. `kind`:
 * the kind the command's rejection carried (see rejectionKind), for a
 * failure of no one file.
 */
export function describeFailure(raw: string, action: FailedAction, files?: readonly FileFailure[], kind?: RejectionKind): Failure {
  const lead = (reason: string, told?: RejectionKind): Failure => {
    const hint = told ? HINTS.get(told) : undefined;
    return { text: `${LEADS[action]}: ${reason}.`, detail: raw, action, ...(hint ? { hint } : {}) };
  };
  if (files && files.length > 0) {
    for (const [kind, say] of KINDS) {
      const first = files.find((f) => f.kind === kind);
      if (!first) continue;
      const others = files.length - 1;
      return lead(`${say(first.file)}${others > 0 ? ` (${others} more file${others === 1 ? '' : 's'} failed too)` : ''}`, kind);
    }
    return lead(GENERIC[action]);
  }
  if (kind) {
    const rejection = REJECTIONS.get(kind);
    if (rejection) return lead(rejection(raw), kind);
    // A folder that could not be made, or a manifest server not trusted: the kinds of a file's failure.
    const file = KINDS.find(([k]) => k === kind);
    if (file) return lead(file[1](''), kind);
  }
  return lead(GENERIC[action]);
}

/** The failed files of a "download_complete" payload; anything malformed is left out. */
export function failuresOf(payload: unknown): FileFailure[] {
  const list = (payload as { failures?: unknown } | null)?.failures;
  if (!Array.isArray(list)) return [];
  return list
    .filter((f): f is FileFailure => !!f && typeof f.kind === 'string' && typeof f.text === 'string' && typeof (f.file ?? '') === 'string')
    .map((f) => ({ file: f.file ?? '', kind: f.kind, text: f.text }));
}

/** The native text of a rejection, whatever shape it came in. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
