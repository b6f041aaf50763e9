import { act, render, screen, waitFor } from '@testing-library/react';
import { ThemeProvider, useTheme } from '.';
import { installMockShell, offWire, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import type { AppSettings } from '../lib/settingsApi';
import { installMatchMedia, type FakeMedia } from '../test/matchMedia';

let captured: ReturnType<typeof useTheme> | undefined;
function Probe() {
  captured = useTheme();
  return <span data-testid="probe">{`${captured.theme}/${captured.currentResolvedTheme}`}</span>;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const rootClasses = () => [...document.documentElement.classList].sort().join(' ');
const probe = () => screen.getByTestId('probe').textContent;

let mock: MockShell;
let media: FakeMedia;

function setup(stored: unknown, systemDark = true) {
  mock = installMockShell({ label: 'main', settings: { theme: stored as string } });
  media = installMatchMedia(systemDark);
}

beforeEach(() => {
  document.documentElement.className = '';
  captured = undefined;
});
afterEach(() => {
  uninstallMockShell();
  media?.restore();
  vi.restoreAllMocks();
});

describe('ThemeProvider start-up', () => {
  it.each([
    ['absent', null, 'dark', 'dark/dark'],
    ['empty', '', 'dark', 'dark/dark'],
    ['light', 'light', 'light', 'light/light'],
    ['dark', 'dark', 'dark', 'dark/dark'],
    ['auto with a dark system', 'auto', 'dark', 'auto/dark'],
    ['an unknown word', 'sepia', 'sepia', 'sepia/sepia'],
  ])('stored %s: class %s', async (_what, stored, cls, shown) => {
    setup(stored);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    // The default class is dark before the settings answer, so wait for the
    // class and the shown theme together.
    await waitFor(() => expect(`${rootClasses()} ${probe()}`).toBe(`${cls} ${shown}`));
    // Reading never writes.
    expect(mock.callsOf('save_settings')).toHaveLength(0);
  });

  it('shows the dark palette with no theme class until the settings answer', async () => {
    setup('light');
    const answer = deferred<AppSettings>();
    mock.handle('load_settings', () => answer.promise);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(rootClasses()).toBe('');
    expect(probe()).toBe('dark/dark');
    await act(async () => answer.resolve({ theme: 'light' }));
    expect(rootClasses()).toBe('light');
  });

  it.each([
    [
      'the command is rejected',
      () => {
        throw 'Command load_settings not found';
      },
      'dark',
      'dark/dark',
    ],
    ['it yields no record', () => null, 'dark', 'dark/dark'],
  ])('falls back to the default when %s', async (_what, handler, cls, shown) => {
    setup('light');
    mock.handle('load_settings', offWire(handler));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await waitFor(() => expect(rootClasses()).toBe(cls));
    expect(probe()).toBe(shown);
    expect(error.mock.calls[0][0]).toBe('Failed to load theme from settings:');
  });

  it('a default of "auto" after a failed read resolves to dark but follows a light system', async () => {
    setup('light', false);
    mock.handle('load_settings', () => {
      throw 'boom';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <ThemeProvider defaultTheme="auto">
        <Probe />
      </ThemeProvider>,
    );
    await waitFor(() => expect(probe()).toBe('auto/dark'));
    expect(rootClasses()).toBe('light');
  });
});

describe('ThemeProvider and the system preference', () => {
  it('"auto" follows the system while the page runs and never stores the change', async () => {
    setup('auto', true);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await waitFor(() => expect(media.listenerCount()).toBe(1));
    expect([rootClasses(), probe()]).toEqual(['dark', 'auto/dark']);
    act(() => media.setDark(false));
    expect(rootClasses()).toBe('light');
    expect(probe()).toBe('auto/light');
    expect(mock.callsOf('save_settings')).toHaveLength(0);
    expect(mock.settings.theme).toBe('auto');
  });

  it('"light" ignores the system', async () => {
    setup('light', true);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await waitFor(() => expect(rootClasses()).toBe('light'));
    act(() => media.setDark(true));
    expect(rootClasses()).toBe('light');
    expect(media.listenerCount()).toBe(0);
  });

  it('setting "auto" then "dark" starts and then ends the subscription', async () => {
    setup('dark', false);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await waitFor(() => expect(rootClasses()).toBe('dark'));
    await act(() => captured!.setTheme('auto'));
    expect(rootClasses()).toBe('light');
    expect(media.listenerCount()).toBe(1);
    await act(() => captured!.setTheme('dark'));
    expect(media.listenerCount()).toBe(0);
    act(() => media.setDark(true));
    act(() => media.setDark(false));
    expect(rootClasses()).toBe('dark');
  });
});

describe('setTheme', () => {
  it('shows the theme at once and saves the whole record with only the theme changed', async () => {
    setup('dark');
    mock.settings.game_path = 'C:/Games/Torvanis';
    mock.settings.parallel_downloads = 8;
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await waitFor(() => expect(mock.callsOf('load_settings')).toHaveLength(1));
    const before = { ...mock.settings };
    await act(() => captured!.setTheme('light'));
    expect(rootClasses()).toBe('light');
    expect(probe()).toBe('light/light');
    const saved = mock.callsOf('save_settings')[0].args.settings as Record<string, unknown>;
    expect(saved).toEqual({ ...before, theme: 'light' });
  });

  it.each([
    [
      'the write fails',
      'save_settings',
      () => {
        throw 'Failed to write settings file: read-only';
      },
    ],
    [
      'the read fails',
      'load_settings',
      () => {
        throw 'Command load_settings not found';
      },
    ],
    ['the read yields no record', 'load_settings', () => null],
  ])('keeps the new theme on screen when %s, and logs it', async (_what, cmd, handler) => {
    setup('dark');
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await waitFor(() => expect(rootClasses()).toBe('dark'));
    mock.handle(cmd, offWire(handler));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(() => captured!.setTheme('light'));
    expect(rootClasses()).toBe('light');
    expect(probe()).toBe('light/light');
    expect(error.mock.calls[0][0]).toBe('Failed to save theme setting:');
    expect(mock.settings.theme).toBe('dark');
    // Nothing partial was written in place of the record.
    expect(mock.callsOf('save_settings').every((c) => Object.keys(c.args.settings as object).length === 39)).toBe(true);
  });

  it('a start-up read that answers after a choice does not undo it', async () => {
    setup('dark');
    const answer = deferred<AppSettings>();
    let first = true;
    mock.handle('load_settings', (_a, m) => {
      if (first) {
        first = false;
        return answer.promise;
      }
      return m.settings;
    });
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await act(() => captured!.setTheme('light'));
    await act(async () => answer.resolve({ theme: 'dark' }));
    expect(rootClasses()).toBe('light');
    expect(mock.settings.theme).toBe('light');
  });
});

it('useTheme outside a provider throws', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => render(<Probe />)).toThrow('useTheme must be used within a ThemeProvider');
});
