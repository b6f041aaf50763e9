import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ThemeToggle, nextTheme } from './ThemeToggle';
import { ThemeContext, ThemeProvider, type ThemeContextValue } from '../theme';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { installMatchMedia, type FakeMedia } from '../test/matchMedia';

let mock: MockShell;
let media: FakeMedia;

beforeEach(() => {
  document.documentElement.className = '';
  mock = installMockShell({ label: 'main', settings: { theme: 'dark', game_path: 'G:\\T' } });
  media = installMatchMedia(false);
});
afterEach(() => {
  uninstallMockShell();
  media.restore();
  vi.restoreAllMocks();
});

const button = () => screen.getByRole('button');
const icon = () => button().querySelector('[data-icon]')?.getAttribute('data-icon');

it.each([
  ['dark', 'light'],
  ['light', 'auto'],
  ['auto', 'dark'],
  ['sepia', 'dark'],
  ['', 'dark'],
])('after %s comes %s', (from, to) => {
  expect(nextTheme(from)).toBe(to);
});

it('cycles dark, light, auto and back, storing each choice in the settings', async () => {
  render(
    <ThemeProvider>
      <ThemeToggle />
    </ThemeProvider>,
  );
  await waitFor(() => expect(button().title).toBe('Current theme: dark (resolved: dark)'));
  expect(icon()).toBe('moon');

  await act(async () => fireEvent.click(button()));
  expect(button().title).toBe('Current theme: light (resolved: light)');
  expect(icon()).toBe('sun');
  await waitFor(() => expect(mock.settings.theme).toBe('light'));

  await act(async () => fireEvent.click(button()));
  // The system prefers light here; the monitor shows whatever auto resolves to.
  expect(button().title).toBe('Current theme: auto (resolved: light)');
  expect(icon()).toBe('monitor');
  await waitFor(() => expect(mock.settings.theme).toBe('auto'));

  await act(async () => fireEvent.click(button()));
  expect(button().title).toBe('Current theme: dark (resolved: dark)');
  await waitFor(() => expect(mock.settings.theme).toBe('dark'));
  // The rest of the record is saved along unchanged.
  expect(mock.settings.game_path).toBe('G:\\T');
});

it('shows the monitor on auto whatever the resolved theme', () => {
  const ctx: ThemeContextValue = { theme: 'auto', setTheme: vi.fn(async () => {}), currentResolvedTheme: 'dark' };
  render(
    <ThemeContext.Provider value={ctx}>
      <ThemeToggle />
    </ThemeContext.Provider>,
  );
  expect(icon()).toBe('monitor');
  expect(button().title).toBe('Current theme: auto (resolved: dark)');
});
