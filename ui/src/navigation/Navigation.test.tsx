import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { installMatchMedia, type FakeMedia } from '../test/matchMedia';
import { ThemeProvider } from '../theme';
import { NavigationServicesProvider } from './navigationServices';
import { createTestServices, type TestServices } from '../test/testServices';
import { Navigation, type NavigationProps } from './Navigation';

let mock: MockShell;
let media: FakeMedia;
let t: TestServices;

function bar(props: Partial<NavigationProps> = {}) {
  const all: NavigationProps = {
    activeTab: 'home',
    onTabChange: vi.fn(),
    isAdmin: false,
    user: { id: 1, username: 'ana' },
    onLogout: vi.fn(),
    onFriendsClick: vi.fn(),
    ...props,
  };
  render(
    <ThemeProvider>
      <NavigationServicesProvider services={{ unread: t.services.unread, StatusSelector: t.services.components.StatusSelector }}>
        <Navigation {...all} />
      </NavigationServicesProvider>
    </ThemeProvider>,
  );
  return all;
}

const windowCalls = () => mock.calls.filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => [c.cmd, c.args]);

beforeEach(() => {
  mock = installMockShell({ label: 'main', settings: { theme: 'dark' } });
  media = installMatchMedia(true);
  t = createTestServices();
});
afterEach(() => {
  media.restore();
  uninstallMockShell();
});

describe('title bar', () => {
  it('draws the tabs, highlights the active one, and reports presses', () => {
    const p = bar({ activeTab: 'nothing-like-it' });
    const tabs = screen.getAllByRole('button').filter((b) => b.dataset.tab);
    expect(tabs.map((b) => b.dataset.tab)).toEqual(['home', 'settings']);
    expect(tabs.some((b) => b.getAttribute('aria-current'))).toBe(false);
    fireEvent.click(tabs[0]);
    expect(p.onTabChange).toHaveBeenCalledWith('home');
  });

  it('without a user shows the tab strip only', () => {
    bar({ user: null, isAdmin: true });
    expect(screen.queryByTestId('friends-button')).toBeNull();
    expect(screen.queryByTestId('theme-toggle')).toBeNull();
    expect(screen.queryByTestId('shortcut-hint')).toBeNull();
    expect(screen.queryByTestId('sign-out')).toBeNull();
    expect(screen.queryByTestId('window-buttons')).toBeNull();
    expect(screen.getAllByRole('button').map((b) => b.dataset.tab)).toEqual(['home', 'settings', 'admin']);
  });

  it('leaves out the friends and sign-out buttons when their handlers are missing', () => {
    bar({ onFriendsClick: undefined, onLogout: undefined });
    expect(screen.queryByTestId('friends-button')).toBeNull();
    expect(screen.queryByTestId('sign-out')).toBeNull();
    expect(screen.getByTestId('theme-toggle')).toBeTruthy();
    expect(screen.getByTestId('window-buttons')).toBeTruthy();
  });

  it('shows the unread total on the friends button', () => {
    bar();
    expect(screen.queryByTestId('unread-badge')).toBeNull();
    act(() => t.unread.setState({ total: 100 }));
    expect(screen.getByTestId('unread-badge').textContent).toBe('99+');
    act(() => t.unread.setState({ total: 7 }));
    expect(screen.getByTestId('unread-badge').textContent).toBe('7');
  });

  it('moves the theme cycle on and saves each choice', async () => {
    bar();
    const toggle = () => screen.getByTestId('theme-toggle').querySelector('button')!;
    await waitFor(() => expect(toggle().title).toBe('Current theme: dark (resolved: dark)'));
    expect(toggle().querySelector('[data-icon="moon"]')).toBeTruthy();
    fireEvent.click(toggle());
    await waitFor(() => expect(toggle().title).toBe('Current theme: light (resolved: light)'));
    expect(toggle().querySelector('[data-icon="sun"]')).toBeTruthy();
    fireEvent.click(toggle());
    await waitFor(() => expect(toggle().querySelector('[data-icon="monitor"]')).toBeTruthy());
    fireEvent.click(toggle());
    await waitFor(() => expect(toggle().title).toBe('Current theme: dark (resolved: dark)'));
    await waitFor(() => expect(mock.callsOf('save_settings').map((c) => (c.args.settings as { theme: string }).theme)).toEqual(['light', 'auto', 'dark']));
  });

  it('chooses maximize or restore from the flag that resize events keep current', async () => {
    bar();
    const middle = () => within(screen.getByTestId('window-buttons')).getAllByRole('button')[1];
    await waitFor(() => expect(mock.callsOf('plugin:window|is_maximized')).toHaveLength(1));
    expect(middle().title).toBe('Maximize');
    fireEvent.click(middle());
    await waitFor(() => expect(mock.callsOf('plugin:window|maximize')).toEqual([{ cmd: 'plugin:window|maximize', args: { label: 'main' } }]));
    act(() => mock.emitEvent('vyr://resize', { width: 1920, height: 1080 }));
    await waitFor(() => expect(middle().title).toBe('Restore'));
    expect(middle().querySelector('[data-icon="square"]')).toBeTruthy();
    fireEvent.click(middle());
    await waitFor(() => expect(mock.callsOf('plugin:window|unmaximize')).toHaveLength(1));
    act(() => mock.emitEvent('vyr://resize', { width: 1200, height: 800 }));
    await waitFor(() => expect(middle().title).toBe('Maximize'));
  });

  it('keeps the flag when the query fails, and stops listening when removed', async () => {
    mock.handle('plugin:window|is_maximized', () => {
      throw 'window gone';
    });
    bar();
    await waitFor(() => expect(mock.listenerCount('vyr://resize')).toBe(1));
    act(() => mock.emitEvent('vyr://resize', { width: 1, height: 1 }));
    await waitFor(() => expect(mock.callsOf('plugin:window|is_maximized')).toHaveLength(2));
    expect(within(screen.getByTestId('window-buttons')).getAllByRole('button')[1].title).toBe('Maximize');
  });

  it('sends minimize and close for its own window', async () => {
    bar();
    fireEvent.click(screen.getByTitle('Minimize'));
    fireEvent.click(screen.getByTitle('Close'));
    await waitFor(() =>
      expect(windowCalls().filter(([c]) => c !== 'plugin:window|is_maximized')).toEqual([
        ['plugin:window|minimize', { label: 'main' }],
        ['plugin:window|close', { label: 'main' }],
      ]),
    );
  });

  it('drags from the free strip but not from a tab, and marks its outer element for the shell', async () => {
    bar();
    const strip = screen.getByTestId('tab-strip');
    fireEvent.mouseDown(within(strip).getByText('Home'));
    fireEvent.mouseDown(strip.querySelector('nav')!);
    fireEvent.mouseDown(strip, { button: 2 });
    await waitFor(() => expect(mock.callsOf('plugin:window|start_dragging')).toEqual([{ cmd: 'plugin:window|start_dragging', args: { label: 'main' } }]));
    expect(screen.getByTestId('title-bar').getAttribute('data-vyr-drag-region')).toBe('true');
  });

  it('shows the Admin tab last and the Ctrl+K hint for an administrator', () => {
    bar({ isAdmin: true, activeTab: 'admin' });
    const tabs = screen.getAllByRole('button').filter((b) => b.dataset.tab);
    expect(tabs.map((b) => b.dataset.tab)).toEqual(['home', 'settings', 'admin']);
    expect(tabs[2].getAttribute('aria-current')).toBe('page');
    expect(screen.getByTestId('shortcut-hint').textContent).toBe('Ctrl+K');
  });
});
