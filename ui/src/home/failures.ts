// The native side's failure texts, told to the player: what went wrong and
// what to do about it, in one sentence. The native text itself stays beside
// it in small print, for a report.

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

// One rule per cause, most serious first: a run with several failed files
// is told by the cause the player must act on before any retry can help.
interface Rule {
  test: RegExp;
  say(file: string, m: RegExpMatchArray): string;
}

const RULES: Rule[] = [
  { test: /Manifest lists no files/, say: () => "the server's list of game files is empty, so there is nothing to install; please try again later" },
  {
    test: /Manifest request failed with status: (.+)$/,
    say: (_f, m) => `the server did not hand out its list of game files (${m[1].trim()}); please try again later`,
  },
  { test: /Failed to parse manifest JSON/, say: () => "the server's list of game files could not be read; please try again later" },
  {
    test: /Failed to fetch manifest/,
    say: () => 'the game server could not be reached for its list of game files; check your internet connection and try again',
  },
  { test: /No space left on device|os error 28\b|ENOSPC/i, say: () => "there is not enough free disk space; free some space on the game folder's drive and try again" },
  {
    test: /Read-only file system|Permission denied|Operation not permitted|EROFS|EACCES/i,
    say: () => 'the game folder cannot be written to; choose another folder in Settings, or make this one writable, and try again',
  },
  { test: /File name too long|ENAMETOOLONG/i, say: () => 'a game file name is too long for this folder; choose a folder with a shorter path in Settings' },
  {
    test: /SHA-256 mismatch|Hash mismatch|digest mismatch/i,
    say: (f) => `${f ? `${f} ` : 'a file '}arrived damaged from the download server; please try again`,
  },
  {
    test: /Download failed with status: 404\b/,
    say: (f) => `${f || 'a game file'} is missing on the download server; please try again later`,
  },
  {
    test: /Download failed with status: (.+)$/,
    say: (f, m) => `the download server refused ${f || 'a game file'} (${m[1].trim()}); please try again later`,
  },
  {
    test: /Download timeout|stall|timed out|Timeout was reached/i,
    say: (f) => `the download of ${f || 'a game file'} stalled; check your internet connection and try again`,
  },
  {
    test: /Failed to download chunk|Failed to download file|Received \d+ of the manifest's|Received more than/,
    say: (f) => `the connection to the download server broke off${f ? ` during ${f}` : ''}; check your internet connection and try again`,
  },
  {
    test: /Refused manifest path: (.*longer than.*)$/,
    say: (f, m) => `${f ? shortPath(f) : 'a game file'} cannot be installed here (${m[1].trim()}); choose a game folder with a shorter path in Settings`,
  },
  {
    test: /Refused manifest path(?:: (.+))?$/,
    say: (f, m) =>
      `the server's list of game files names a file that cannot be installed safely${f ? ` (${shortPath(f)}${m[1] ? `: ${m[1].trim()}` : ''})` : ''}; please report this`,
  },
  {
    // Play downloads a missing client itself; only one the manifest does not list ends here.
    test: /Brimvale-VyR\.exe not found/,
    say: () => "the game program (Brimvale-VyR.exe) is missing from the game folder and the server's list of game files does not include it, so it cannot be brought back; please try again later",
  },
  { test: /does not match the manifest/, say: () => 'the game program does not match the current build; update the game and try again' },
  { test: /Invalid game path: (.+)$/, say: (_f, m) => `the game folder cannot be used (${m[1].trim()}); choose another folder in Settings` },
  { test: /Failed to create (directory|file)|Failed to write to file|Failed to replace file/, say: () => 'the game files could not be written to the game folder; check the folder and try again' },
];

// The entries of "Some downloads failed: a, b": each one starts with one
// of the per-file prefixes, which is where the list is cut.
const ENTRY_START = /, (?=Download failed for |Download timeout for |Refused manifest path |Task failed: )/;

function entriesOf(raw: string): string[] {
  const inner = raw.replace(/^.*?Some downloads failed: /, '');
  if (inner === raw) return [raw];
  return inner.split(ENTRY_START);
}

const FILE_PREFIX = /^(?:Download failed for |Download timeout for |Refused manifest path )(.+?)(?:: |$)/;

// The file an entry names, and the entry's text after it, so that a file
// name never reads as a cause ("install.MPQ" is no stall).
function split(entry: string): { file: string; inner: string } {
  const m = FILE_PREFIX.exec(entry);
  if (!m) return { file: '', inner: entry };
  const rest = entry.slice(m[0].length);
  if (entry.startsWith('Download timeout for ')) return { file: m[1], inner: 'Download timeout' };
  if (entry.startsWith('Refused manifest path ')) return { file: m[1], inner: `Refused manifest path: ${rest}` };
  return { file: m[1], inner: rest };
}

/** The player's sentence for a failure of this action with the native text `raw`. */
export function describeFailure(raw: string, action: FailedAction): Failure {
  const entries = entriesOf(raw).map(split);
  for (const rule of RULES) {
    const first = entries.find((e) => rule.test.test(e.inner));
    if (!first) continue;
    let reason = rule.say(first.file, first.inner.match(rule.test) as RegExpMatchArray);
    const others = entries.length - 1;
    if (others > 0) reason += ` (${others} more file${others === 1 ? '' : 's'} failed too)`;
    return { text: `${LEADS[action]}: ${reason}.`, detail: raw, action };
  }
  return { text: `${LEADS[action]}: ${GENERIC[action]}.`, detail: raw, action };
}

/** The native text of a rejection, whatever shape it came in. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
