import { act, render, screen, within } from '@testing-library/react';
import { installMockShell, uninstallMockShell } from '../lib/bridge-mock';
import { useStoreValue } from '../lib/store';
import { installMatchMedia, type FakeMedia } from '../test/matchMedia';
import { createTestServices, type TestServices } from '../test/testServices';
import { ThemeProvider } from '../theme';
import { Navigation } from '../navigation/Navigation';
import { useAdminAccess } from './useAdminAccess';

let media: FakeMedia;
let t: TestServices;

// The title bar as the launcher draws it, its administrator flag from the hook.
function TitleBar() {
  const user = useStoreValue(t.auth, (s) => s.user);
  const isAdmin = useAdminAccess(user, t.services.adminApi);
  return <Navigation activeTab="home" onTabChange={() => undefined} isAdmin={isAdmin} user={user} />;
}

const renderBar = () =>
  render(
    <ThemeProvider>
      <TitleBar />
    </ThemeProvider>,
  );

// Moves the fake clock and lets the answers settle.
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  installMockShell({ label: 'main' });
  media = installMatchMedia(true);
  t = createTestServices();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  media.restore();
  uninstallMockShell();
});

describe('administrator flag', () => {
  it('checks administrator rights 200 ms after a user appears and follows "adminSessionChanged"', async () => {
    t.answers.checkAdminAccess = async () => true;
    t.auth.setState({ isAuthenticated: true, user: { id: 1, username: 'ana' }, token: 'tok' });
    renderBar();
    await advance(199);
    expect(t.callsOf('checkAdminAccess')).toHaveLength(0);
    await advance(1);
    expect(t.callsOf('checkAdminAccess')).toHaveLength(1);
    const bar = screen.getByTestId('title-bar');
    expect(within(bar).getByText('Admin')).toBeTruthy();
    expect(within(bar).getByTestId('shortcut-hint').textContent).toBe('Ctrl+K');
    act(() => void window.dispatchEvent(new CustomEvent('adminSessionChanged', { detail: { hasSession: false } })));
    expect(within(bar).queryByText('Admin')).toBeNull();
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: 'adminSession' })));
    await advance(200);
    expect(t.callsOf('checkAdminAccess')).toHaveLength(2);
    expect(within(bar).getByText('Admin')).toBeTruthy();
  });
});
