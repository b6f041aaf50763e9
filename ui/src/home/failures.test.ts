import { describeFailure, type FailedAction } from './failures';

// The native texts as the commands give them, and what the player reads.
describe('failures in player words', () => {
  it.each<[string, FailedAction, string, string]>([
    ['an empty manifest', 'check', 'Manifest lists no files', "Could not check the game files: the server's list of game files is empty, so there is nothing to install; please try again later."],
    ['the manifest unreachable', 'check', 'Failed to fetch manifest: Could not connect to server', 'Could not check the game files: the game server could not be reached for its list of game files; check your internet connection and try again.'],
    ['the manifest refused', 'update', 'Manifest request failed with status: 503 Service Unavailable', 'Update failed: the server did not hand out its list of game files (503 Service Unavailable); please try again later.'],
    ['the manifest unreadable', 'check', 'Failed to parse manifest JSON: expected value at line 1 column 1', "Could not check the game files: the server's list of game files could not be read; please try again later."],
    ['a digest mismatch', 'install',
      'Some downloads failed: Download failed for Data/patch.MPQ: SHA-256 mismatch: expected ab, received cd',
      'Installation failed: Data/patch.MPQ arrived damaged from the download server; please try again.'],
    ['a missing file', 'install',
      'Some downloads failed: Download failed for Data/common.MPQ: Download failed with status: 404 Not Found',
      'Installation failed: Data/common.MPQ is missing on the download server; please try again later.'],
    ['another status', 'update',
      'Some downloads failed: Download failed for a.bin: Download failed with status: 500 Internal Server Error',
      'Update failed: the download server refused a.bin (500 Internal Server Error); please try again later.'],
    ['a full disk, told before the other files', 'install',
      'Some downloads failed: Download failed for a.bin: Download failed with status: 404 Not Found, Download failed for b.bin: Failed to write to file: No space left on device',
      "Installation failed: there is not enough free disk space; free some space on the game folder's drive and try again (1 more file failed too)."],
    ['a read-only folder', 'install', 'Failed to create directory: Read-only file system', 'Installation failed: the game folder cannot be written to; choose another folder in Settings, or make this one writable, and try again.'],
    ['a folder without rights', 'update',
      'Some downloads failed: Download failed for x: Failed to create file: Permission denied',
      'Update failed: the game folder cannot be written to; choose another folder in Settings, or make this one writable, and try again.'],
    ['an overlong name', 'install',
      'Some downloads failed: Download failed for deep/x: Failed to create file: File name too long',
      'Installation failed: a game file name is too long for this folder; choose a folder with a shorter path in Settings.'],
    ['a stall, whatever the file is called', 'install', 'Some downloads failed: Download timeout for Data/install.MPQ', 'Installation failed: the download of Data/install.MPQ stalled; check your internet connection and try again.'],
    ['a file name that reads like a cause', 'install',
      'Some downloads failed: Download failed for stall-digest-mismatch.bin: Failed to download chunk: Connection reset by peer',
      'Installation failed: the connection to the download server broke off during stall-digest-mismatch.bin; check your internet connection and try again.'],
    ['a refused entry', 'install', 'Some downloads failed: Refused manifest path ../x: it leaves the game folder', "Installation failed: the server's list of game files names a file that cannot be installed safely (../x: it leaves the game folder); please report this."],
    ['an entry too long for this folder', 'update', 'Some downloads failed: Refused manifest path Data/deep/far.bin: the path is longer than the system allows',
      'Update failed: Data/deep/far.bin cannot be installed here (the path is longer than the system allows); choose a game folder with a shorter path in Settings.'],
    ['the client missing', 'launch', 'Brimvale-VyR.exe not found in the specified directory', "Could not start the game: the game program (Brimvale-VyR.exe) is missing from the game folder and the server's list of game files does not include it, so it cannot be brought back; please try again later."],
    ['a launch download failure', 'launch',
      'File download failed: Some downloads failed: Download failed for Data/a.MPQ: Download failed with status: 404 Not Found',
      'Could not start the game: Data/a.MPQ is missing on the download server; please try again later.'],
    ['a bad folder', 'install', 'Invalid game path: the game folder path is not absolute: game', 'Installation failed: the game folder cannot be used (the game folder path is not absolute: game); choose another folder in Settings.'],
    ['anything else', 'update', 'Task failed: boom', 'Update failed: please try again.'],
  ])('%s', (_name, action, raw, text) => {
    const f = describeFailure(raw, action);
    expect(f.text).toBe(text);
    expect(f.detail).toBe(raw);
  });

  it('counts the other failed files', () => {
    const raw =
      'Some downloads failed: Download failed for a: Download failed with status: 404 Not Found, Download failed for b: Download failed with status: 404 Not Found, Download timeout for c';
    expect(describeFailure(raw, 'install').text).toBe('Installation failed: a is missing on the download server; please try again later (2 more files failed too).');
  });
});
