import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { LauncherMain } from './LauncherMain';
import type { ChangelogSources } from './changelog';
import type { ValidationResult } from '../lib/wire';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { commandRejection } from '../lib/bridge';
import { DEFAULT_APP_SETTINGS } from '../lib/settingsApi';
import { validationResult } from '../test/validationResult';
import { DOWNLOAD_KEY } from './downloadSession';
import { EVENT } from '../lib/wire';

const FOLDER = '/games/torvanis';
const check = (over: Partial<ValidationResult>) => validationResult({ files_checked: 2, ...over });
const sources: ChangelogSources = {
  fetchNative: () => new Promise(() => {}),
  readStatic: () => new Promise(() => {}),
  now: () => 0,
  storage: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
};

let mock: MockShell;
afterEach(() => uninstallMockShell());

const page = () => render(<LauncherMain activeTab="home" setActiveTab={() => {}} isAdmin={false} user={null} changelogSources={sources} />);
const button = () => screen.getByTestId('home-action') as HTMLButtonElement;
const label = () => button().textContent;

describe('the home page and a run that outlives it', () => {
  it('a page built while the run goes on shows it from the first frame, offers nothing else, and checks the folder when it ends', async () => {
    mock = installMockShell({ label: 'main', settings: { ...DEFAULT_APP_SETTINGS, game_path: FOLDER } });
    let folder = check({ has_game_files: false, missing_files: ['a', 'b'], valid: false });
    mock.handle('validate_game_files', () => folder);
    let finish!: () => void;
    mock.handle('start_download', () => new Promise((resolve) => (finish = () => resolve(null))));

    const first = page();
    // "Install Now" with a checked folder: before the settings read it picks a folder.
    await waitFor(() => expect([label(), button().dataset.action]).toEqual(['Install Now', 'install']));
    fireEvent.click(button());
    await waitFor(() => expect(mock.callsOf('start_download')).toHaveLength(1));
    act(() =>
      mock.emitEvent(EVENT.DOWNLOAD_PROGRESS, { percentage: 40, current_file: 1, total_files: 2, file_name: 'a', bytes_downloaded: 4, total_bytes: 10 }),
    );
    expect(label()).toBe('Installing  40%');
    first.unmount();

    // The socket's reconnect builds the page anew: no "Install Now", no
    // second check or download while the run goes on.
    mock.clearCalls();
    page();
    expect([label(), button().disabled]).toEqual(['Installing  40%', true]);
    expect(screen.getByTestId('home-status').textContent).toContain('1/2 files');
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect([label(), button().disabled]).toEqual(['Installing  40%', true]);
    expect(mock.callsOf('validate_game_files')).toHaveLength(0);
    expect(mock.callsOf('start_download')).toHaveLength(0);

    folder = check({});
    await act(async () => finish());
    await waitFor(() => expect(label()).toBe('Play Now'));
    expect(screen.getByTestId('home-status').textContent).toBe('Game ready to play');
    expect(mock.callsOf('validate_game_files')).toHaveLength(1);
  });

  it('a folder saved while the run went on is the one the rebuilt page checks', async () => {
    mock = installMockShell({ label: 'main', settings: { ...DEFAULT_APP_SETTINGS, game_path: FOLDER } });
    mock.handle('validate_game_files', () => check({ has_game_files: false, missing_files: ['a'], valid: false }));
    let finish!: () => void;
    mock.handle('start_download', () => new Promise((resolve) => (finish = () => resolve(null))));
    const first = page();
    // "Install Now" with a checked folder: before the settings read it picks a folder.
    await waitFor(() => expect([label(), button().dataset.action]).toEqual(['Install Now', 'install']));
    fireEvent.click(button());
    await waitFor(() => expect(mock.callsOf('start_download')).toHaveLength(1));
    first.unmount();

    mock.settings = { ...mock.settings, game_path: '/games/other' };
    mock.clearCalls();
    page();
    await waitFor(() => expect(mock.callsOf('validate_game_files').map((c) => c.args.gamePath)).toEqual(['/games/other']));
    await act(async () => finish());
    await waitFor(() => expect(button().disabled).toBe(false));
    expect(mock.callsOf('validate_game_files').map((c) => c.args.gamePath)).toEqual(['/games/other', '/games/other']);
  });

  it('a launch failure announced before the command fails keeps the button held until the check after it has run', async () => {
    mock = installMockShell({ label: 'main', settings: { ...DEFAULT_APP_SETTINGS, game_path: FOLDER } });
    mock.handle('validate_game_files', () => check({}));
    let fail!: () => void;
    mock.handle('launch_game', () => new Promise((_resolve, reject) => (fail = () => reject('Failed to fetch manifest: 503'))));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    page();
    await waitFor(() => expect(label()).toBe('Play Now'));
    fireEvent.click(button());
    await waitFor(() => expect(mock.callsOf('launch_game')).toHaveLength(1));
    act(() => mock.emitEvent(EVENT.LAUNCH_STATUS, { status: 'error', message: 'Failed to fetch manifest: 503' }));
    expect(button().disabled).toBe(true);
    let checked!: (r: ValidationResult) => void;
    mock.handle('validate_game_files', () => new Promise((resolve) => (checked = resolve)));
    await act(async () => fail());
    await waitFor(() => expect(mock.callsOf('validate_game_files')).toHaveLength(2));
    expect([label(), button().disabled]).toEqual(['Checking Installation...', true]);
    await act(async () => checked(check({})));
    await waitFor(() => expect(button().disabled).toBe(false));
    expect(screen.getByTestId('home-status').dataset.icon).toBe('error');
    vi.restoreAllMocks();
  });
});

// The window shown again, as the shell's page sees it.
function comeBackIntoView() {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('the home page and what it knows of the folder', () => {
  afterEach(() => {
    sessionStorage.clear();
    vi.restoreAllMocks();
  });

  it('a reload during an install shows the install from its first frame, rejoins it, and never calls it an update', async () => {
    sessionStorage.setItem(DOWNLOAD_KEY, JSON.stringify({ gamePath: FOLDER, kind: 'install' }));
    mock = installMockShell({ label: 'main', settings: { ...DEFAULT_APP_SETTINGS, game_path: FOLDER } });
    // Part of the game is in place by now: the check that rejoins the run finds files to update.
    let folder = check({ missing_files: ['b'], valid: false });
    mock.handle('validate_game_files', () => folder);
    let finish!: () => void;
    mock.handle('start_download', () => new Promise((resolve) => (finish = () => resolve(null))));
    const seen = new Set<string | null>();
    page();
    seen.add(label());
    expect([label(), button().disabled]).toEqual(['Installing   0%', true]);
    await waitFor(() => expect(mock.callsOf('start_download').map((c) => c.args.filesToDownload)).toEqual([['b']]));
    seen.add(label());
    act(() => mock.emitEvent(EVENT.DOWNLOAD_PROGRESS, { percentage: 60, current_file: 1, total_files: 2, file_name: 'b' }));
    seen.add(label());
    folder = check({});
    await act(async () => finish());
    await waitFor(() => expect(label()).toBe('Play Now'));
    expect([...seen]).toEqual(['Installing   0%', 'Installing  60%']);
  });

  it('checks the folder again when the window comes back into view', async () => {
    mock = installMockShell({ label: 'main', settings: { ...DEFAULT_APP_SETTINGS, game_path: FOLDER } });
    mock.handle('validate_game_files', () => check({}));
    page();
    await waitFor(() => expect(screen.getByTestId('home-status').textContent).toBe('Game ready to play'));
    // The client deleted while the window was away.
    mock.handle('validate_game_files', () => check({ missing_files: ['Brimvale-VyR.exe'], valid: false }));
    act(() => comeBackIntoView());
    await waitFor(() => expect(screen.getByTestId('home-status').textContent).toBe('1 file(s) need updating'));
    expect(label()).toBe('Update Now');
    expect(mock.callsOf('validate_game_files')).toHaveLength(2);
  });

  it('a check that succeeds once the window is back ends the news that it could not be made', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mock = installMockShell({ label: 'main', settings: { ...DEFAULT_APP_SETTINGS, game_path: FOLDER } });
    mock.handle('validate_game_files', () => Promise.reject('Failed to fetch manifest: Could not connect to server'));
    page();
    await waitFor(() => expect(label()).toBe('Check Again'));
    mock.handle('validate_game_files', () => check({}));
    act(() => comeBackIntoView());
    await waitFor(() => expect(screen.getByTestId('home-status').textContent).toBe('Game ready to play'));
    expect(label()).toBe('Play Now');
  });

  it('a check that cannot be made offers the check again, or Install for a folder known to be empty; never Play', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mock = installMockShell({ label: 'main', settings: { ...DEFAULT_APP_SETTINGS, game_path: FOLDER } });
    const unreadable = () => Promise.reject(commandRejection('Failed to parse manifest JSON: expected value at line 1', 'manifest_unreadable'));
    mock.handle('validate_game_files', unreadable);
    page();
    await waitFor(() => expect([label(), button().dataset.action, button().disabled]).toEqual(['Check Again', 'check', false]));
    expect(screen.getByTestId('home-status').textContent).toContain("the server's list of game files could not be read");
    fireEvent.click(button());
    await waitFor(() => expect(mock.callsOf('validate_game_files')).toHaveLength(2));
    await waitFor(() => expect(label()).toBe('Check Again'));

    // Once seen empty, the folder is offered an install even while the check fails;
    // with no list to go by, the native side works out what the folder needs.
    mock.handle('validate_game_files', () => check({ has_game_files: false, missing_files: ['a'], valid: false }));
    fireEvent.click(button());
    await waitFor(() => expect(label()).toBe('Install Now'));
    mock.handle('validate_game_files', unreadable);
    act(() => comeBackIntoView());
    await waitFor(() => expect(mock.callsOf('validate_game_files')).toHaveLength(4));
    await waitFor(() => expect([label(), button().dataset.action]).toEqual(['Install Now', 'install']));
    mock.handle('start_download', () => null);
    fireEvent.click(button());
    await waitFor(() => expect(mock.callsOf('start_download').map((c) => c.args.filesToDownload)).toEqual([[]]));
  });
});

describe('how a failed run is told', () => {
  it('by the kinds of its "download_complete", never by its text, and only for the run that just ended', async () => {
    mock = installMockShell({ label: 'main', settings: { ...DEFAULT_APP_SETTINGS, game_path: FOLDER } });
    mock.handle('validate_game_files', () => check({ has_game_files: false, missing_files: ['Data/a.MPQ', 'b'], valid: false }));
    const text = 'Some downloads failed: Download failed for Data/a.MPQ: Failed to write to file: No space left on device';
    let fail!: () => void;
    mock.handle('start_download', () => new Promise((_resolve, reject) => (fail = () => reject(text))));
    page();
    await waitFor(() => expect(label()).toBe('Install Now'));
    // A run that ended before this one (Play's): its failures are not this run's.
    act(() => mock.emitEvent(EVENT.DOWNLOAD_COMPLETE, { errors: ['x'], failures: [{ file: 'old.bin', kind: 'no_space', text: 'x' }] }));
    fireEvent.click(button());
    await waitFor(() => expect(mock.callsOf('start_download')).toHaveLength(1));
    await act(async () => {
      mock.emitEvent(EVENT.DOWNLOAD_COMPLETE, {
        errors: [text.slice(23), 'timeout'],
        // The text speaks of a full disk; the kind says what it was.
        failures: [
          { file: 'b', kind: 'stalled', text: 'Download timeout for b' },
          { file: 'Data/a.MPQ', kind: 'read_only', text: text.slice(23) },
        ],
      });
      fail();
    });
    await waitFor(() =>
      expect(screen.getByTestId('home-status').textContent).toContain(
        'Installation failed: the game folder cannot be written to; choose another folder in Settings, or make this one writable, and try again (1 more file failed too).',
      ),
    );
  });
});
