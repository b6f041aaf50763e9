import { act, fireEvent, render, screen } from '@testing-library/react';
import { SettingsPage, MESSAGE_MS } from './SettingsPage';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { DEFAULT_APP_SETTINGS, type AppSettings } from '../lib/settingsApi';
import { ThemeContext, type ThemeContextValue } from '../theme';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let mock: MockShell;
const stored = { ...DEFAULT_APP_SETTINGS, game_path: 'D:\\Games\\Torvanis', launch_parameters: '-windowed', language: 'de' };

const gamePath = () => screen.getByLabelText('Game Installation Path') as HTMLInputElement;
const launchParams = () => screen.getByLabelText('Launch Parameters') as HTMLInputElement;
const saveButton = () => screen.queryByRole('button', { name: /Save Changes|Saving\.\.\./ });
const resetButton = () => screen.queryByRole('button', { name: 'Reset' });
const lastSaved = () => mock.callsOf('save_settings').slice(-1)[0]?.args.settings as Record<string, unknown>;

async function openPage(props = {}) {
  render(<SettingsPage {...props} />);
  await screen.findByLabelText('Game Installation Path');
}

beforeEach(() => {
  mock = installMockShell({ label: 'main', settings: stored });
});
afterEach(() => {
  uninstallMockShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SettingsPage loading', () => {
  it('shows Loading... until the settings answer, then the stored fields', async () => {
    const answer = deferred<AppSettings>();
    mock.handle('load_settings', () => answer.promise);
    render(<SettingsPage />);
    expect(screen.getByText('Loading...')).toBeTruthy();
    await act(async () => answer.resolve({ ...mock.settings }));
    expect(gamePath().value).toBe('D:\\Games\\Torvanis');
    expect(launchParams().value).toBe('-windowed');
    expect(screen.queryByText('Loading...')).toBeNull();
  });

  it('works on the defaults when loading fails, with nothing to save and no message', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    mock.handle('load_settings', () => {
      throw 'boom';
    });
    await openPage();
    expect(gamePath().value).toBe('');
    expect(launchParams().value).toBe('');
    expect(gamePath().placeholder).toBe('C:\\Games\\Torvanis');
    expect(launchParams().placeholder).toBe('-windowed -maximized');
    expect(saveButton()).toBeNull();
    expect(resetButton()).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(error).toHaveBeenCalledWith('Failed to load settings:', 'boom');
    expect(mock.callsOf('save_settings')).toHaveLength(0);
  });

  it('shows an absent game path as an empty field', async () => {
    mock.settings = { ...mock.settings, game_path: null, launch_parameters: null };
    await openPage();
    expect(gamePath().value).toBe('');
    expect(launchParams().value).toBe('');
  });
});

describe('SettingsPage saving', () => {
  it('saves the whole record after an edit and clears the success message after 3 s', async () => {
    await openPage();
    expect(saveButton()).toBeNull();
    fireEvent.change(launchParams(), { target: { value: '-windowed x' } });
    expect(saveButton()).toBeTruthy();
    expect(resetButton()).toBeTruthy();

    vi.useFakeTimers();
    await act(async () => fireEvent.click(saveButton()!));
    // Every other key travels back unchanged.
    expect(lastSaved()).toEqual({ ...mock.settings, launch_parameters: '-windowed x' });
    const msg = screen.getByRole('status');
    expect(msg.textContent).toBe('Settings saved successfully!');
    expect(msg.getAttribute('data-kind')).toBe('success');
    expect(saveButton()).toBeNull();
    expect(resetButton()).toBeNull();

    await act(async () => vi.advanceTimersByTime(MESSAGE_MS - 1));
    expect(screen.queryByText('Settings saved successfully!')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    // Gone once the exit animation has run its course.
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.queryByText('Settings saved successfully!')).toBeNull();
  });

  it('keeps the buttons and the failure message when the save is refused', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    mock.handle('save_settings', () => {
      throw 'Failed to write settings file: No space left on device (os error 28)';
    });
    await openPage();
    fireEvent.change(gamePath(), { target: { value: 'E:\\T' } });
    vi.useFakeTimers();
    await act(async () => fireEvent.click(saveButton()!));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('Failed to save settings: Failed to write settings file: No space left on device (os error 28)');
    expect(alert.getAttribute('data-kind')).toBe('error');
    expect(saveButton()).toBeTruthy();
    expect(resetButton()).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(10 * MESSAGE_MS));
    expect(screen.getByRole('alert')).toBeTruthy();
    expect(error).toHaveBeenCalledWith('Failed to save settings:', expect.stringContaining('No space left'));

    // The next edit clears it.
    fireEvent.change(gamePath(), { target: { value: 'E:\\T2' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('disables both buttons and reads Saving... while the save runs', async () => {
    const answer = deferred<null>();
    mock.handle('save_settings', () => answer.promise);
    await openPage();
    fireEvent.change(gamePath(), { target: { value: 'x' } });
    await act(async () => fireEvent.click(saveButton()!));
    expect(saveButton()!.textContent).toContain('Saving...');
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
    expect((resetButton() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer.resolve(null));
    expect(screen.getByRole('status').textContent).toBe('Settings saved successfully!');
  });

  it('stores a cleared game path as the empty text, not as absent', async () => {
    await openPage();
    fireEvent.change(gamePath(), { target: { value: '' } });
    await act(async () => fireEvent.click(saveButton()!));
    expect(lastSaved().game_path).toBe('');
    expect(mock.settings.game_path).toBe('');
  });

  it('stays dirty when an edit is made while a save is under way', async () => {
    const answer = deferred<null>();
    mock.handle('save_settings', () => answer.promise);
    await openPage();
    fireEvent.change(gamePath(), { target: { value: 'a' } });
    await act(async () => fireEvent.click(saveButton()!));
    fireEvent.change(gamePath(), { target: { value: 'ab' } });
    await act(async () => answer.resolve(null));
    expect(saveButton()).toBeTruthy();
    expect(lastSaved().game_path).toBe('a');
  });

  it('does not let an earlier success timer remove a later failure message', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openPage();
    vi.useFakeTimers();
    fireEvent.change(gamePath(), { target: { value: 'a' } });
    await act(async () => fireEvent.click(saveButton()!));
    await act(async () => vi.advanceTimersByTime(MESSAGE_MS / 2));
    mock.handle('save_settings', () => {
      throw 'disk gone';
    });
    fireEvent.change(gamePath(), { target: { value: 'b' } });
    await act(async () => fireEvent.click(saveButton()!));
    await act(async () => vi.advanceTimersByTime(MESSAGE_MS));
    expect(screen.getByRole('alert').textContent).toBe('Failed to save settings: disk gone');
  });

  it('saves the theme in force, not the one loaded when the page opened', async () => {
    const ctx: ThemeContextValue = { theme: 'light', setTheme: vi.fn(async () => {}), currentResolvedTheme: 'light' };
    render(
      <ThemeContext.Provider value={ctx}>
        <SettingsPage />
      </ThemeContext.Provider>,
    );
    await screen.findByLabelText('Game Installation Path');
    fireEvent.change(gamePath(), { target: { value: 'z' } });
    await act(async () => fireEvent.click(saveButton()!));
    expect(lastSaved().theme).toBe('light');
  });
});

describe('SettingsPage reset', () => {
  it('shows the defaults at once and stores them', async () => {
    const answer = deferred<unknown>();
    await openPage();
    fireEvent.change(gamePath(), { target: { value: 'changed' } });
    mock.handle('save_settings', (a, m) =>
      answer.promise.then(() => {
        m.settings = { ...(a.settings as Record<string, unknown>) };
        return null;
      }),
    );
    await act(async () => fireEvent.click(resetButton()!));
    expect(gamePath().value).toBe('');
    expect(launchParams().value).toBe('');
    await act(async () => answer.resolve(null));
    expect(screen.getByRole('status').textContent).toBe('Settings reset to defaults!');
    expect(saveButton()).toBeNull();
    const sent = lastSaved();
    // Absent keys are left out on the wire; auto_start true registers start at login again.
    expect('game_path' in sent).toBe(false);
    expect(sent.auto_start).toBe(true);
    expect(sent.language).toBe('en');
  });

  it('keeps the defaults on screen and says so when the reset save fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openPage();
    fireEvent.change(gamePath(), { target: { value: 'changed' } });
    mock.handle('save_settings', () => {
      throw 'nope';
    });
    await act(async () => fireEvent.click(resetButton()!));
    expect(screen.getByRole('alert').textContent).toBe('Failed to reset settings. Please try again.');
    expect(gamePath().value).toBe('');
    expect(saveButton()).toBeTruthy();
    expect(error).toHaveBeenCalledWith('Failed to reset settings:', 'nope');
  });
});

describe('SettingsPage folder picker', () => {
  it('takes a chosen folder as an edit', async () => {
    await openPage({ selectGameFolder: async () => '/home/p/Torvanis' });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Browse for game folder' })));
    expect(gamePath().value).toBe('/home/p/Torvanis');
    expect(saveButton()).toBeTruthy();
  });

  it('changes nothing when the dialog is cancelled', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    mock.handle('select_game_folder', () => {
      throw 'No folder selected';
    });
    await openPage();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Browse for game folder' })));
    expect(gamePath().value).toBe('D:\\Games\\Torvanis');
    expect(saveButton()).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(mock.callsOf('select_game_folder')).toHaveLength(1);
    expect(error).toHaveBeenCalledWith('Failed to select game folder:', 'No folder selected');
  });
});
