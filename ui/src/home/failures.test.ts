import { describeFailure, errorText, failuresOf, type FailedAction, type FileFailure } from './failures';
import { commandRejection, rejectionKind } from '../lib/bridge';
import { CA_FILE_HINT } from '../lib/trust';

const failed = (kind: string, file: string, text = `native text of ${file}`): FileFailure => ({ kind, file, text });

// Failed files of a download, told by their kind: the native text beside
// them is never read, however it is worded.
describe('failed files in player words', () => {
  it.each<[string, FailedAction, FileFailure[], string]>([
    [
      'a damaged file',
      'install',
      [failed('damaged', 'Data/patch.MPQ')],
      'Installation failed: Data/patch.MPQ arrived damaged from the download server; please try again.',
    ],
    [
      'a missing file',
      'install',
      [failed('not_found', 'Data/common.MPQ')],
      'Installation failed: Data/common.MPQ is missing on the download server; please try again later.',
    ],
    ['a refused file', 'update', [failed('refused', 'a.bin')], 'Update failed: the download server refused a.bin; please try again later.'],
    [
      'a full disk, told before the other files',
      'install',
      [failed('not_found', 'a.bin'), failed('no_space', 'b.bin')],
      "Installation failed: there is not enough free disk space; free some space on the game folder's drive and try again (1 more file failed too).",
    ],
    [
      'a read-only folder',
      'update',
      [failed('read_only', 'x')],
      'Update failed: the game folder cannot be written to; choose another folder in Settings, or make this one writable, and try again.',
    ],
    [
      'an overlong path',
      'install',
      [failed('name_too_long', 'Data/deep/far.bin')],
      'Installation failed: Data/deep/far.bin cannot be installed here, its path is too long for this folder; choose a game folder with a shorter path in Settings.',
    ],
    [
      'a stall, whatever its text says',
      'install',
      [failed('stalled', 'Data/install.MPQ', 'Connection reset by peer')],
      'Installation failed: the download of Data/install.MPQ stalled; check your internet connection and try again.',
    ],
    [
      'a connection broken off, whatever the file is called',
      'install',
      [failed('broken_off', 'stall-digest-mismatch.bin', 'Timeout was reached (os error 28)')],
      'Installation failed: the connection to the download server broke off during stall-digest-mismatch.bin; check your internet connection and try again.',
    ],
    [
      'an unsafe entry',
      'install',
      [failed('unsafe', '../x')],
      "Installation failed: the server's list of game files names a file that cannot be installed safely (../x); please report this.",
    ],
    [
      'a file another launcher writes',
      'update',
      [failed('busy', 'a.bin')],
      'Update failed: another launcher is downloading a.bin into this folder; let it finish and try again.',
    ],
    [
      'a file that could not be written',
      'update',
      [failed('write_failed', 'a.bin')],
      'Update failed: the game files could not be written to the game folder; check the folder and try again.',
    ],
    [
      'a stopped transfer',
      'install',
      [failed('cancelled', 'a.bin')],
      'Installation failed: the download of a.bin was stopped before it ended; please try again.',
    ],
    [
      'a launch download failure',
      'launch',
      [failed('not_found', 'Data/a.MPQ')],
      'Could not start the game: Data/a.MPQ is missing on the download server; please try again later.',
    ],
    ['a kind this page does not know', 'update', [failed('something_new', 'a.bin')], 'Update failed: please try again.'],
  ])('%s', (_name, action, files, text) => {
    const raw = `Some downloads failed: ${files.map((f) => f.text).join(', ')}`;
    const f = describeFailure(raw, action, files);
    expect(f.text).toBe(text);
    expect(f.detail).toBe(raw);
  });

  it('counts the other failed files', () => {
    const files = [failed('not_found', 'a'), failed('not_found', 'b'), failed('stalled', 'c')];
    expect(describeFailure('Some downloads failed: ...', 'install', files).text).toBe(
      'Installation failed: a is missing on the download server; please try again later (2 more files failed too).',
    );
  });

  it('never reads a download list out of the text', () => {
    const raw = 'Some downloads failed: Download failed for b.bin: Failed to write to file: No space left on device';
    expect(describeFailure(raw, 'install').text).toBe('Installation failed: please try again.');
    expect(describeFailure(raw, 'install', []).text).toBe('Installation failed: please try again.');
  });

  it('reads the failed files of "download_complete" and leaves out what is malformed', () => {
    expect(
      failuresOf({
        errors: ['t1', 't2'],
        failures: [{ file: 'a', kind: 'damaged', text: 't1' }, { kind: 'stalled', text: 't2' }, { file: 'c' }, null, 'x'],
      }),
    ).toEqual([failed('damaged', 'a', 't1'), failed('stalled', '', 't2')]);
    expect(failuresOf({ errors: ['t1'] })).toEqual([]);
    expect(failuresOf(null)).toEqual([]);
  });
});

// Failures that come alone, as a command's rejection: told by the kind it carries.
describe('failures of a command in player words', () => {
  it.each<[string, FailedAction, string, string, string]>([
    [
      'an empty manifest',
      'check',
      'Manifest lists no files',
      'manifest_empty',
      "Could not check the game files: the server's list of game files is empty, so there is nothing to install; please try again later.",
    ],
    [
      'the manifest unreachable',
      'check',
      'Failed to fetch manifest: Could not connect to server',
      'manifest_unreachable',
      'Could not check the game files: the game server could not be reached for its list of game files; check your internet connection and try again.',
    ],
    [
      'the manifest refused',
      'update',
      'Manifest request failed with status: 503 Service Unavailable',
      'manifest_refused',
      'Update failed: the server did not hand out its list of game files (503 Service Unavailable); please try again later.',
    ],
    [
      'the manifest refused, for Play',
      'launch',
      'Failed to fetch manifest from CDN: Manifest request failed with status: 404 Not Found',
      'manifest_refused',
      'Could not start the game: the server did not hand out its list of game files (404 Not Found); please try again later.',
    ],
    [
      'the manifest unreadable',
      'check',
      'Failed to parse manifest JSON: expected value at line 1 column 1',
      'manifest_unreadable',
      "Could not check the game files: the server's list of game files could not be read; please try again later.",
    ],
    [
      'a folder that cannot be made',
      'install',
      'Failed to create directory: Input/output error',
      'write_failed',
      'Installation failed: the game files could not be written to the game folder; check the folder and try again.',
    ],
    [
      'a folder that cannot be made on a read-only disk',
      'install',
      'Failed to create directory: Read-only file system',
      'read_only',
      'Installation failed: the game folder cannot be written to; choose another folder in Settings, or make this one writable, and try again.',
    ],
    [
      'a folder that cannot be made on a full disk',
      'update',
      'Failed to create directory: No space left on device',
      'no_space',
      "Update failed: there is not enough free disk space; free some space on the game folder's drive and try again.",
    ],
    [
      'the client missing',
      'launch',
      'Brimvale-VyR.exe not found in the specified directory',
      'client_missing',
      "Could not start the game: the game program (Brimvale-VyR.exe) is missing from the game folder and the server's list of game files does not include it, so it cannot be brought back; please try again later.",
    ],
    [
      "the client not the build's",
      'launch',
      'Failed to launch game: Brimvale-VyR.exe does not match the manifest',
      'client_mismatch',
      'Could not start the game: the game program does not match the current build; update the game and try again.',
    ],
    [
      'a bad folder',
      'install',
      'Invalid game path: the game folder path is not absolute: game',
      'bad_folder',
      'Installation failed: the game folder cannot be used (the game folder path is not absolute: game); choose another folder in Settings.',
    ],
    ['a kind this page does not know', 'check', 'Manifest lists no files', 'something_new', 'Could not check the game files: please try again later.'],
    ['a kind named like a property of every object', 'check', 'x', 'constructor', 'Could not check the game files: please try again later.'],
    ['anything else', 'update', 'Task failed: boom', '', 'Update failed: please try again.'],
  ])('%s', (_name, action, raw, kind, text) => {
    const f = describeFailure(raw, action, undefined, kind || undefined);
    expect(f.text).toBe(text);
    expect(f.detail).toBe(raw);
  });

  it('never reads a rejection by its words: without a kind, the fixed texts say nothing more', () => {
    for (const raw of [
      'Manifest lists no files',
      'Failed to create directory: Read-only file system',
      'Brimvale-VyR.exe not found in the specified directory',
    ]) {
      expect(describeFailure(raw, 'install').text).toBe('Installation failed: please try again.');
    }
  });

  it('reads the kind of a rejection as the shell makes it, and none of a text alone', () => {
    const e = commandRejection('Manifest lists no files', 'manifest_empty');
    expect([errorText(e), String(e), `${e}`, rejectionKind(e)]).toEqual([
      'Manifest lists no files',
      'Manifest lists no files',
      'Manifest lists no files',
      'manifest_empty',
    ]);
    expect(rejectionKind('Manifest lists no files')).toBeUndefined();
    expect(rejectionKind(new Error('x'))).toBeUndefined();
    expect(rejectionKind(null)).toBeUndefined();
  });
});

// A server whose certificate is not trusted is no network outage: the words
// name the certificate, and the small print says where more authorities to
// trust are given. Told by the kind alone, for the manifest and for a file.
describe('an untrusted certificate', () => {
  const raw = 'Failed to fetch manifest: the certificate of 127.0.0.1:8443 is not trusted: SSL certificate problem: unable to get local issuer certificate';
  it.each<[FailedAction, string]>([
    ['check', "Could not check the game files: the game server's certificate is not trusted, so its list of game files was not fetched."],
    ['launch', "Could not start the game: the game server's certificate is not trusted, so its list of game files was not fetched."],
    ['update', "Update failed: the game server's certificate is not trusted, so its list of game files was not fetched."],
  ])('of the manifest, for %s', (action, text) => {
    const f = describeFailure(raw, action, undefined, 'certificate_untrusted');
    expect(f).toEqual({ text, detail: raw, action, hint: CA_FILE_HINT });
    expect(f.text).not.toMatch(/internet connection|could not be reached/);
  });

  it('of a file, told before a stalled one', () => {
    const f = describeFailure('Some downloads failed: ...', 'install', [failed('stalled', 'a.bin'), failed('certificate_untrusted', 'Data/patch.MPQ')]);
    expect(f.text).toBe(
      "Installation failed: the download server's certificate is not trusted, so Data/patch.MPQ was not downloaded (1 more file failed too).",
    );
    expect(f.hint).toBe(CA_FILE_HINT);
  });

  it('names the variable that gives further authorities; other kinds carry no such hint', () => {
    expect(CA_FILE_HINT).toContain('VYR_CA_FILE');
    expect(describeFailure('x', 'check', undefined, 'manifest_unreachable').hint).toBeUndefined();
    expect(describeFailure('x', 'install', [failed('damaged', 'a')]).hint).toBeUndefined();
  });
});
