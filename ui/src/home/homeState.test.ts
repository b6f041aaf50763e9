import { actionButton, percentText, progressFromEvent, statusLine, type HomeState } from './homeState';
import { NO_PROGRESS } from './types';
import { describeFailure } from './failures';
import { CA_FILE_HINT } from '../lib/trust';
import { checkErrors, refusal, validationResult } from '../test/validationResult';

const result = validationResult;

const state = (over: Partial<HomeState> = {}): HomeState => ({
  gamePath: '/games/torvanis',
  validationResult: result(),
  isValidating: false,
  isDownloading: false,
  isSelectingFolder: false,
  isLaunching: false,
  launchStatus: null,
  downloadProgress: NO_PROGRESS,
  ...over,
});

const progress = (percentage: number, more = {}) => ({ ...NO_PROGRESS, percentage, ...more });

describe('the action button, first matching row', () => {
  it.each([
    ['no folder', state({ gamePath: '' }), 'Install Now', 'select', false],
    ['no folder, picker open', state({ gamePath: '', isSelectingFolder: true }), 'Install Now', 'select', true],
    ['validating beats everything after it', state({ isValidating: true, validationResult: null }), 'Checking Installation...', 'none', true],
    ['no result: play, the launch checks for itself', state({ validationResult: null }), 'Play Now', 'play', false],
    ['not installed', state({ validationResult: result({ has_game_files: false, missing_files: ['a'] }) }), 'Install Now', 'install', false],
    [
      'installing',
      state({ isDownloading: true, validationResult: result({ has_game_files: false }), downloadProgress: progress(42.6) }),
      'Installing',
      'install',
      true,
    ],
    ['files missing', state({ validationResult: result({ missing_files: ['a'] }) }), 'Update Now', 'update', false],
    ['files corrupted', state({ validationResult: result({ corrupted_files: ['b'] }) }), 'Update Now', 'update', false],
    ['ready', state(), 'Play Now', 'play', false],
    ['no result while a download runs: play is held back', state({ validationResult: null, isDownloading: true }), 'Play Now', 'play', true],
    ['no result, a followed install runs', state({ validationResult: null, isDownloading: true, downloadKind: 'install' }), 'Installing', 'install', true],
    ['no result, a followed update runs', state({ validationResult: null, isDownloading: true, downloadKind: 'update' }), 'Updating', 'update', true],
    [
      'a followed run beats the check made to rejoin it',
      state({ validationResult: null, isValidating: true, isDownloading: true, downloadKind: 'update' }),
      'Updating',
      'update',
      true,
    ],
    // A page rebuilt during an install checks the folder: part of the game is
    // in place by then, and the run is still an install.
    [
      'an install stays an install whatever the check finds',
      state({ validationResult: result({ missing_files: ['a'] }), isDownloading: true, downloadKind: 'install' }),
      'Installing',
      'install',
      true,
    ],
    [
      'the same while that check runs',
      state({ validationResult: null, isValidating: true, isDownloading: true, downloadKind: 'install' }),
      'Installing',
      'install',
      true,
    ],
    // A check that could not be made never offers Play.
    ['check failed: check again', state({ validationResult: null, checkFailed: true }), 'Check Again', 'check', false],
    [
      'check failed on a folder known to be empty: install',
      state({ validationResult: null, checkFailed: true, folderEmpty: true }),
      'Install Now',
      'install',
      false,
    ],
    ['check failed, a launch still going: held', state({ validationResult: null, checkFailed: true, isLaunching: true }), 'Check Again', 'check', true],
    ['check failed, checking again', state({ validationResult: null, checkFailed: true, isValidating: true }), 'Checking Installation...', 'none', true],
    [
      'an entry refused, the rest in place: play',
      state({ validationResult: result(checkErrors(refusal('a/b', 'the path is longer than the system allows', 'name_too_long'))) }),
      'Play Now',
      'play',
      false,
    ],
  ] as const)('%s', (_name, s, text, action, disabled) => {
    const b = actionButton(s);
    expect([b.text, b.action, b.disabled]).toEqual([text, action, disabled]);
  });

  it('shows the percentage in three places and fills by the unrounded value', () => {
    const b = actionButton(state({ isDownloading: true, validationResult: result({ missing_files: ['a'] }), downloadProgress: progress(7.4) }));
    expect(`${b.text} ${b.percent}`).toBe('Updating   7%');
    expect(b.progress).toBe(7.4);
    expect(percentText(100)).toBe('100%');
    expect(percentText(99.5)).toBe('100%');
    expect(actionButton(state({ validationResult: result({ missing_files: ['a'] }) })).progress).toBe(0);
  });

  it.each([
    ['fetching_manifest', 'Fetching Manifest...'],
    ['validating', 'Validating Files...'],
    ['deep_validating', 'Verifying Hashes...'],
    ['downloading', 'Updating Files...'],
    ['launching', 'Starting Game...'],
    ['something_new', 'Launching...'],
  ])('names the launch stage %s on the play button', (status, text) => {
    const b = actionButton(state({ isLaunching: true, launchStatus: { status, message: 'm' } }));
    expect([b.text, b.disabled]).toEqual([text, true]);
  });

  it('reads "Launching..." without a status and "Play Now" once the launch is over', () => {
    expect(actionButton(state({ isLaunching: true })).text).toBe('Launching...');
    expect(actionButton(state({ launchStatus: { status: 'launched', message: 'Game launched successfully!' } })).text).toBe('Play Now');
  });
});

describe('the status line', () => {
  it.each([
    ['no folder', state({ gamePath: '', validationResult: null }), 'folder', 'No installation path configured'],
    ['validating', state({ isValidating: true }), 'spinner', 'Validating game files...'],
    [
      'a launch stage',
      state({ isLaunching: true, launchStatus: { status: 'validating', message: 'Validating game files...' } }),
      'spinner',
      'Validating game files...',
    ],
    ['the launch went well', state({ launchStatus: { status: 'launched', message: 'Game launched successfully!' } }), 'check', 'Game launched successfully!'],
    [
      'a launch failed elsewhere, in player words',
      state({
        launchStatus: {
          status: 'error',
          message: 'Failed to fetch manifest from CDN: Failed to fetch manifest: Could not connect',
          reason: 'manifest_unreachable',
        },
      }),
      'error',
      'Could not start the game: the game server could not be reached for its list of game files; check your internet connection and try again.',
    ],
    [
      'a held failure beats the folder state',
      state({ failure: { text: 'Installation failed: x.', detail: 'x' }, validationResult: result({ has_game_files: false }) }),
      'error',
      'Installation failed: x.',
    ],
    [
      'a running download beats a held failure',
      state({ isDownloading: true, failure: { text: 'old', detail: 'old' }, downloadProgress: progress(3, { filesCompleted: 1, totalFiles: 2 }) }),
      'download',
      '1/2 files',
    ],
    [
      'downloading without speed',
      state({ isDownloading: true, downloadProgress: progress(3, { filesCompleted: 12, totalFiles: 340 }) }),
      'download',
      '12/340 files',
    ],
    [
      'downloading with speed',
      state({ isDownloading: true, downloadProgress: progress(3, { filesCompleted: 12, totalFiles: 340, speed: 2.25 }) }),
      'download',
      '12/340 files (2.3 MB/s)',
    ],
    ['downloading, nothing counted yet', state({ isDownloading: true }), 'check', 'Game ready to play'],
    ['needs updating', state({ validationResult: result({ missing_files: ['a', 'b'], corrupted_files: ['c'] }) }), 'warning', '3 file(s) need updating'],
    ['ready', state(), 'check', 'Game ready to play'],
    // The game the monitor follows: after the launch's own word, before the folder's.
    ['the game runs', state({ gameRunning: true }), 'check', 'Game running'],
    [
      "the launch's word is held first",
      state({ gameRunning: true, launchStatus: { status: 'launched', message: 'Game launched successfully!' } }),
      'check',
      'Game launched successfully!',
    ],
    [
      'a failure beats a running game',
      state({ gameRunning: true, failure: { text: 'Installation failed: x.', detail: 'x' } }),
      'error',
      'Installation failed: x.',
    ],
    ['not installed', state({ validationResult: result({ has_game_files: false, missing_files: ['a'] }) }), 'download', 'Game not installed'],
    // Never "ready" while an entry of the build is not in place.
    [
      'an overlong entry refused, the rest in place',
      state({
        validationResult: result({
          ...checkErrors(
            { file: 'x', kind: 'damaged', text: 'Size mismatch for x: expected 1, found 2' },
            refusal('Data/deep/file.bin', 'the path is longer than the system allows', 'name_too_long'),
          ),
        }),
      }),
      'warning',
      'Not complete: Data/deep/file.bin cannot be installed: the path is longer than the system allows; choose a game folder with a shorter path in Settings.',
    ],
    [
      'two refused, one unsafe',
      state({
        validationResult: result({
          has_game_files: false,
          ...checkErrors(refusal('../x', 'the path has a ".." component'), refusal('/y', 'the path is absolute')),
        }),
      }),
      'warning',
      'Not complete: ../x and 1 more file cannot be installed: the path has a ".." component; please report this.',
    ],
    [
      'files to update come before a refusal',
      state({ validationResult: result({ missing_files: ['a'], ...checkErrors(refusal('b', 'the path is absolute')) }) }),
      'warning',
      '1 file(s) need updating',
    ],
    [
      'the run stays in view during the check that rejoins it',
      state({ isValidating: true, isDownloading: true, downloadKind: 'install', downloadProgress: progress(3, { filesCompleted: 1, totalFiles: 4 }) }),
      'download',
      '1/4 files',
    ],
  ] as const)('%s', (_name, s, icon, text) => {
    const line = statusLine(s);
    expect([line?.icon, line?.text]).toEqual([icon, text]);
  });

  it('tells a refused entry by its kind, never by the words of its line', () => {
    const line = 'Refused manifest path a/b: the path is longer than the system allows';
    expect(statusLine(state({ validationResult: result({ validation_errors: [line] }) }))?.text).toBe('Game ready to play');
    const kinded = { validation_errors: [line], validation_failures: [{ file: 'a/b', kind: 'name_too_long', text: line }] };
    expect(statusLine(state({ validationResult: result(kinded) }))?.text).toBe(
      'Not complete: a/b cannot be installed: the path is longer than the system allows; choose a game folder with a shorter path in Settings.',
    );
  });

  it('cuts a long refused path in its middle and lists the other refused files below, cut the same way', () => {
    const long = `Data/${'d'.repeat(300)}/end.bin`;
    const line = statusLine(
      state({
        validationResult: result({
          ...checkErrors(refusal(long, 'the path is longer than the system allows', 'name_too_long'), refusal('b', 'x')),
        }),
      }),
    );
    expect(line?.text).toMatch(/^Not complete: Data\/d{27}…d{24}\/end\.bin and 1 more file cannot be installed: the path is longer/);
    expect(line?.detail).toBe('b');
    expect(statusLine(state({ validationResult: result(checkErrors(refusal('b', 'x'), refusal(long, 'y'))) }))?.detail).toMatch(
      /^Data\/d{27}…d{24}\/end\.bin$/,
    );
    expect(statusLine(state({ validationResult: result(checkErrors(refusal('b', 'x'))) }))?.detail).toBeUndefined();
  });

  it('names an untrusted certificate, with where more authorities are given, for a check and for Play', () => {
    const raw = 'Failed to fetch manifest: the certificate of 127.0.0.1:1 is not trusted: unable to get local issuer certificate';
    const held = statusLine(state({ failure: describeFailure(raw, 'check', undefined, 'certificate_untrusted') }));
    const play = statusLine(
      state({ launchStatus: { status: 'error', message: `Failed to fetch manifest from CDN: ${raw}`, reason: 'certificate_untrusted' } }),
    );
    for (const line of [held, play]) {
      expect(line?.text).toMatch(/: the game server's certificate is not trusted, so its list of game files was not fetched\.$/);
      expect(line?.hint).toBe(CA_FILE_HINT);
      expect(line?.detail).toContain(raw);
    }
    expect(statusLine(state({ failure: describeFailure(raw, 'check', undefined, 'manifest_unreachable') }))?.hint).toBeUndefined();
  });

  it('is empty without a result and puts the current file below the count', () => {
    expect(statusLine(state({ validationResult: null }))).toBeNull();
    const line = statusLine(state({ isDownloading: true, downloadProgress: progress(1, { totalFiles: 2, currentFile: 'Data/common.MPQ' }) }));
    expect(line?.detail).toBe('Data/common.MPQ');
  });
});

it('takes each missing or odd progress field as its default', () => {
  expect(
    progressFromEvent({
      file_name: 'a',
      current_file: 2,
      total_files: 5,
      percentage: 40,
      speed_mbps: 1.5,
      bytes_downloaded: 400,
      total_bytes: 1000,
      files_per_second: 3,
      seconds_left: 12.5,
      waiting: true,
    }),
  ).toEqual({
    percentage: 40,
    currentFile: 'a',
    filesCompleted: 2,
    totalFiles: 5,
    speed: 1.5 * 1.048576, // MiB/s in, MB/s kept
    bytesDownloaded: 400,
    totalBytes: 1000,
    filesPerSecond: 3,
    secondsLeft: 12.5,
    waiting: true,
  });
  expect(progressFromEvent({ seconds_left: null, waiting: 'yes' })).toEqual(NO_PROGRESS);
  expect(progressFromEvent({ percentage: Number.NaN, file_name: 7 })).toEqual(NO_PROGRESS);
  expect(progressFromEvent(null)).toEqual(NO_PROGRESS);
});
