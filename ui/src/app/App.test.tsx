import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { installMatchMedia, type FakeMedia } from '../test/matchMedia';
import { ThemeProvider } from '../theme';
import App from './App';
import { FrameServicesContext } from './services';
import { createTestServices, type TestServices } from '../test/testServices';
import { LONG_OUTAGE_MS } from '../connection/outage';
import type { SlideOutSocialHubProps } from '../launcher/chunks/SlideOutSocialHub';
import type { ChatTrayProps } from '../launcher/chunks/ChatTray';
// The title bar's chunk, loaded ahead so its lazy import settles at once on a busy machine.
import '../navigation/Navigation';

// The social chunks are stand-ins that draw nothing; here they show what the
// social hooks hand them under the root.
vi.mock('../launcher/chunks/SlideOutSocialHub', async () => {
  const { useFriends } = await import('../social/useFriends');
  return {
    SlideOutSocialHub: (p: SlideOutSocialHubProps) => {
      const f = useFriends();
      return (
        <ul data-testid="hub" data-open={String(p.isOpen)} data-friends-error={f.error ?? ''}>
          {f.friends.map((friend) => (
            <li key={friend.id} data-id={friend.id} data-status={friend.status ?? ''}>
              <button type="button" onClick={() => void f.openChat(friend)}>
                {friend.username}
              </button>
              <button type="button" onClick={() => f.call(friend)}>
                call {friend.id}
              </button>
            </li>
          ))}
          <button type="button" onClick={f.refresh}>
            refresh
          </button>
        </ul>
      );
    },
  };
});
vi.mock('../launcher/chunks/ChatTray', async () => {
  const { useChat } = await import('../social/useChat');
  return {
    ChatTray: (p: ChatTrayProps) => {
      const c = useChat();
      return (
        <div data-testid="tray" data-waiting={String(Boolean(p.waitingForConnection))}>
          {c.windows.map((w) => (
            <button type="button" key={w.id} onClick={() => c.activate(w.friend.id)}>
              {w.id}
            </button>
          ))}
          <button type="button" onClick={() => c.activate(404)}>
            activate missing
          </button>
          <button
            type="button"
            onClick={() =>
              void Promise.resolve(c.send(2, 'hello')).then(
                () => (document.body.dataset.sent = 'ok'),
                (e: Error) => (document.body.dataset.sent = `refused: ${e.message}`),
              )
            }
          >
            send
          </button>
        </div>
      );
    },
  };
});

const realTimeout = globalThis.setTimeout;
let mock: MockShell;
let media: FakeMedia;
let t: TestServices;

function renderApp(extra?: (node: ReactNode) => ReactNode) {
  const tree = (
    <ThemeProvider>
      <FrameServicesContext.Provider value={t.services}>
        <App />
      </FrameServicesContext.Provider>
    </ThemeProvider>
  );
  return render(extra ? extra(tree) : tree);
}

// Moves the fake clock and lets promises and chunk imports settle.
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise((r) => realTimeout(r, 0));
      await vi.advanceTimersByTimeAsync(0);
    });
  }
}

// Waits (on real time) for a lazily loaded chunk to draw; the first import of
// a chunk can take seconds on a loaded machine.
async function appear(testId: string): Promise<HTMLElement> {
  for (let i = 0; i < 1000; i++) {
    const el = screen.queryByTestId(testId);
    if (el) return el;
    await advance();
  }
  return screen.getByTestId(testId);
}

const face = () => screen.getByTestId('launcher').getAttribute('data-face');
const user = { id: 1, username: 'ana' };

function signIn() {
  t.auth.setState({ isAuthenticated: true, user, token: 'tok' });
}
function socketReady() {
  t.webSocket.setState({ isConnected: true, isAuthenticated: true, isConnecting: false });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  window.location.hash = '';
  document.body.className = '';
  mock = installMockShell({ label: 'main' });
  media = installMatchMedia(true);
  t = createTestServices();
  // The root writes its progress and failures to the console; keep the run quiet.
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  media.restore();
  uninstallMockShell();
});

describe('application root', () => {
  it('signed out: the sign-in face with the sign-in screen, and the splash sequence ends in close_splashscreen', async () => {
    renderApp();
    expect(face()).toBe('sign-in');
    expect(screen.getByTestId('login-screen-stand-in')).toBeTruthy();
    expect(screen.queryByTestId('title-bar')).toBeNull();
    expect(screen.queryByTestId('connection-status')).toBeNull();
    await advance(1000);
    expect(t.callsOf('attemptAutoLogin')).toHaveLength(1);
    expect(t.callsOf('disconnect').length).toBeGreaterThan(0);
    expect(mock.callsOf('update_splash_progress').map((c) => c.args.progress)).toEqual([10, 30, 40, 60, 70, 80, 95, 100]);
    expect(mock.callsOf('close_splashscreen')).toHaveLength(1);
    expect(document.body.classList.contains('overlay-window')).toBe(false);
  });

  it('a restored sign-in connects the socket 100 ms after mount and shows the connecting face', async () => {
    signIn();
    t.webSocket.setState({ isConnecting: true });
    renderApp();
    expect(face()).toBe('connecting');
    expect(screen.getByTestId('connecting-notice').textContent).toContain('Establishing connection...');
    expect(screen.getByTestId('connection-status').getAttribute('data-state')).toBe('connecting');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(99);
    });
    expect(t.callsOf('syncAuthContext')).toEqual([[user, 'tok']]);
    const early = t.callsOf('connect').length; // step 5 of the start-up may have asked already
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(t.callsOf('connect').length).toBe(early + 1);
    expect(t.callsOf('refreshTokenIfNeeded')).toHaveLength(1);
    await advance(300_000);
    expect(t.callsOf('refreshTokenIfNeeded')).toHaveLength(2);
  });

  it('loads the friends once per authentication and keeps statuses current', async () => {
    t.answers.getFriends = async () => [
      { id: 2, username: '<img src=x onerror=alert(1)>', status: 'online' },
      { id: 3, username: 'bo', status: 'away' },
    ];
    signIn();
    renderApp();
    await advance(200);
    expect(t.callsOf('getFriends')).toHaveLength(0);
    // The socket store raises its event right after setting its flag.
    act(() => {
      socketReady();
      window.dispatchEvent(new CustomEvent('webSocketAuthenticated', { detail: { authenticated: true } }));
    });
    await advance();
    expect(face()).toBe('launcher');
    expect(t.callsOf('getFriends')).toHaveLength(1);
    // The friends panel is drawn from its first opening on.
    fireEvent.click(within(await appear('title-bar')).getByTestId('friends-button'));
    const hub = await appear('hub');
    // Untrusted names are text, never markup.
    expect(within(hub).getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(hub.querySelector('img')).toBeNull();

    act(() => {
      window.dispatchEvent(new CustomEvent('friendStatusUpdate', { detail: { userId: 3, status: 'dnd' } }));
      window.dispatchEvent(new CustomEvent('friendStatusUpdate', { detail: { userId: 99, status: 'dnd' } }));
    });
    const statuses = [...hub.querySelectorAll('li')].map((li) => [li.dataset.id, li.dataset.status]);
    expect(statuses).toEqual([
      ['2', 'online'],
      ['3', 'dnd'],
    ]);
    // Only the stranger's status reads the list again: a friendship this page did not hear of.
    await advance();
    expect(t.callsOf('getFriends')).toHaveLength(2);
    expect(hub.querySelectorAll('li')).toHaveLength(2);

    fireEvent.click(within(hub).getByText('refresh'));
    await advance();
    expect(t.callsOf('getFriends')).toHaveLength(3);

    // A failed load, or a reply that is not a list, keeps the list on screen.
    for (const answer of [() => Promise.reject('offline'), async () => ({ error: 'x' }) as never]) {
      t.answers.getFriends = answer;
      fireEvent.click(within(hub).getByText('refresh'));
      await advance();
      expect(hub.querySelectorAll('li')).toHaveLength(2);
    }
    expect(t.callsOf('getFriends')).toHaveLength(5);
  });

  it('reloads the friends when the other side accepts, removes or blocks; a removed friend and its unread go at once', async () => {
    let answer: Array<{ id: number; username: string }> = [
      { id: 2, username: 'cy' },
      { id: 3, username: 'bo' },
    ];
    const pending: Array<() => void> = [];
    t.answers.getFriends = () => new Promise((res) => pending.push(() => res(answer)));
    const settle = async () => {
      while (pending.length) pending.shift()!();
      await advance();
    };
    signIn();
    socketReady();
    renderApp();
    await advance(200);
    await settle();
    // The panel is fetched when it is first opened.
    fireEvent.click(within(await appear('title-bar')).getByTestId('friends-button'));
    const hub = await appear('hub');
    const ids = () => [...screen.getByTestId('hub').querySelectorAll('li')].map((li) => li.dataset.id);
    expect(ids()).toEqual(['2', '3']);
    expect(t.callsOf('retainFriends').slice(-1)[0]).toEqual([[2, 3]]);
    const loads = () => t.callsOf('getFriends').length;
    const before = loads();

    // Removed (or blocked) by bo: gone from the list and the counts before the reload answers.
    answer = [{ id: 2, username: 'cy' }];
    act(() => void window.dispatchEvent(new CustomEvent('friendsChanged', { detail: { change: 'removed', userId: '3' } })));
    expect(ids()).toEqual(['2']);
    expect(t.callsOf('retainFriends').slice(-1)[0]).toEqual([[2]]);
    expect(loads()).toBe(before + 1);
    // An acceptance arriving while that load runs gets a load of its own after it.
    answer = [
      { id: 2, username: 'cy' },
      { id: 4, username: 'di' },
    ];
    act(() => void window.dispatchEvent(new CustomEvent('friendsChanged', { detail: { change: 'accepted', userId: '4' } })));
    expect(loads()).toBe(before + 1);
    await settle();
    expect(loads()).toBe(before + 2);
    await settle();
    expect(ids()).toEqual(['2', '4']);
    expect(hub.dataset.friendsError).toBe('');

    // A failed load keeps the list and names the failure as friendsError.
    t.answers.getFriends = () => Promise.reject(new Error('backend down'));
    act(() => void window.dispatchEvent(new CustomEvent('friendsChanged', { detail: { change: 'accepted', userId: '5' } })));
    await advance();
    expect(ids()).toEqual(['2', '4']);
    expect(screen.getByTestId('hub').dataset.friendsError).toBe('backend down');
    // It is tried again, 1 s and then 2 s later, with nothing else asking: the friend accepted meanwhile is listed once the backend answers.
    const failed = loads();
    await advance(1000);
    expect(loads()).toBe(failed + 1);
    t.answers.getFriends = async () => [
      { id: 2, username: 'cy' },
      { id: 4, username: 'di' },
      { id: 5, username: 'ed' },
    ];
    await advance(1999);
    expect(loads()).toBe(failed + 1);
    await advance(1);
    expect(ids()).toEqual(['2', '4', '5']);
    expect(screen.getByTestId('hub').dataset.friendsError).toBe('');
    await advance(60_000);
    expect(loads()).toBe(failed + 2);
  });

  it('a refreshed token is handed to the open socket; a refused chat send reaches the chat window', async () => {
    t.answers.getFriends = async () => [{ id: 2, username: 'cy' }];
    t.chat.setState({ chatWindows: new Map([[2, { friendId: 2, isOpen: true, isMinimized: false }]]) });
    signIn();
    socketReady();
    renderApp();
    await advance(200);
    const n = t.callsOf('reauthenticate').length;
    act(() => t.auth.setState({ token: 'tok-2' }));
    expect(t.callsOf('reauthenticate')).toHaveLength(n + 1);

    t.chat.setState({ sendMessage: async () => Promise.reject(new Error('You can only send messages to friends')) });
    const tray = await appear('tray');
    fireEvent.click(within(tray).getByText('send'));
    await advance();
    expect(document.body.dataset.sent).toBe('refused: You can only send messages to friends');
  });

  it('a "webSocketAuthenticated" event while signed out loads nothing', async () => {
    renderApp();
    act(() => void window.dispatchEvent(new CustomEvent('webSocketAuthenticated', { detail: { authenticated: true } })));
    await advance();
    expect(t.callsOf('getFriends')).toHaveLength(0);
  });

  it('the launcher face: title bar, chat handlers, hub toggle, and sign-out back to the sign-in face', async () => {
    t.answers.getFriends = async () => [{ id: 2, username: 'cy', battle_tag: '' }];
    t.chat.setState({
      chatWindows: new Map([
        [2, { friendId: 2, isOpen: true, isMinimized: true }],
        [7, { friendId: 7, isOpen: true, isMinimized: false }], // not a friend: not shown
      ]),
    });
    signIn();
    socketReady();
    renderApp();
    await advance(200);
    expect(face()).toBe('launcher');
    const bar = await appear('title-bar');
    const tray = await appear('tray');
    expect(within(tray).queryByText('chat-7')).toBeNull();
    fireEvent.click(within(tray).getByText('chat-2'));
    fireEvent.click(within(tray).getByText('activate missing'));
    expect(t.callsOf('restoreChat')).toEqual([[2]]);
    fireEvent.click(within(tray).getByText('send'));
    await advance();
    expect(t.callsOf('sendMessage')).toEqual([[2, 'hello']]);

    // The friends panel's chunk is not fetched before its first opening.
    expect(screen.queryByTestId('hub')).toBeNull();
    expect(screen.queryByTestId('hub-dim')).toBeNull();
    fireEvent.click(within(bar).getByTestId('friends-button'));
    const hub = await appear('hub');
    expect(hub.dataset.open).toBe('true');
    expect(screen.getByTestId('hub-dim')).toBeTruthy();
    fireEvent.click(within(hub).getByText('call 2'));
    expect(t.callsOf('startCallWithFriend')).toEqual([['2', 'cy']]);
    fireEvent.click(within(hub).getByText('cy'));
    await advance();
    expect(t.callsOf('openChat')).toEqual([[2]]);
    // Closed again, it stays drawn, so it can slide out again.
    fireEvent.click(within(bar).getByTestId('friends-button'));
    expect(screen.getByTestId('hub').dataset.open).toBe('false');
    expect(screen.queryByTestId('hub-dim')).toBeNull();

    fireEvent.click(within(bar).getByTestId('sign-out'));
    await advance();
    expect(face()).toBe('sign-in');
    expect(t.callsOf('logout')).toHaveLength(1);
    expect(t.callsOf('disconnect').length).toBeGreaterThan(0);
    expect(screen.queryByTestId('title-bar')).toBeNull();
  });

  it('a socket drop goes back to the connecting face and returns on the same tab', async () => {
    signIn();
    socketReady();
    renderApp();
    await advance(200);
    fireEvent.click(within(await appear('title-bar')).getByText('Settings'));
    expect((await appear('launcher-main')).dataset.tab).toBe('settings');
    act(() => t.webSocket.setState({ isConnected: false, isAuthenticated: false, isConnecting: true, reconnectAttempts: 1 }));
    expect(face()).toBe('connecting');
    expect(screen.getByTestId('connection-status-message').textContent).toBe('Reconnecting... (Attempt 1/10)');
    act(() => socketReady());
    await advance();
    expect(screen.queryByTestId('connection-status')).toBeNull();
    expect((await appear('launcher-main')).dataset.tab).toBe('settings');
  });

  it('a short drop keeps the launcher readable with a notice; past the threshold, or once reconnecting gave up, the connection face', async () => {
    signIn();
    socketReady();
    renderApp();
    await advance(200);
    fireEvent.click(within(await appear('title-bar')).getByText('Settings'));
    await appear('tray');
    act(() => t.webSocket.setState({ isConnected: false, isAuthenticated: false, isConnecting: true, reconnectAttempts: 1, lostAt: Date.now() }));
    expect(face()).toBe('launcher');
    expect(screen.getByTestId('reconnecting-notice').textContent).toContain('Reconnecting (attempt 1/10)');
    expect(screen.getByTestId('tray').dataset.waiting).toBe('true');
    expect(screen.queryByTestId('connection-status')).toBeNull();
    expect((await appear('launcher-main')).dataset.tab).toBe('settings');
    await advance(LONG_OUTAGE_MS - 100);
    expect(face()).toBe('launcher');
    await advance(200);
    expect(face()).toBe('connecting');
    expect(screen.queryByTestId('reconnecting-notice')).toBeNull();
    expect(screen.getByTestId('connection-status').dataset.state).toBe('connecting');
    // Back before the threshold of the next drop: the launcher again, on its tab.
    act(() => socketReady());
    act(() => t.webSocket.setState({ lostAt: null }));
    await advance();
    expect((await appear('launcher-main')).dataset.tab).toBe('settings');
    // A chain that stopped (here the server closed with 1000) needs Retry at once.
    act(() =>
      t.webSocket.setState({
        isConnected: false,
        isAuthenticated: false,
        isConnecting: false,
        lostAt: Date.now(),
        connectionError: 'The server closed the connection',
      }),
    );
    expect(face()).toBe('connecting');
    expect(screen.getByTestId('connection-status').dataset.state).toBe('lost');
  });

  it('a socket that replaced a lost one reads the friends again, then catches up their conversations', async () => {
    const order: string[] = [];
    t.answers.getFriends = async () => (
      order.push('friends'),
      [
        { id: 2, username: 'cy' },
        { id: 5, username: 'eve' },
      ]
    );
    t.chat.setState({ catchUp: async (ids, lostAt) => void order.push(`catch up ${ids.join(',')} since ${lostAt}`) });
    signIn();
    socketReady();
    renderApp();
    await advance(200);
    order.length = 0;
    act(() => {
      window.dispatchEvent(new CustomEvent('webSocketAuthenticated', { detail: { authenticated: true } }));
      window.dispatchEvent(new CustomEvent('webSocketResumed', { detail: { lostAt: 1234 } }));
    });
    await advance();
    expect(order).toEqual(['friends', 'catch up 2,5 since 1234']);
  });

  it('a local fallback sign-in reaches the launcher with social features offline, and never tries the socket', async () => {
    t.auth.setState({ isAuthenticated: true, user: { id: 2, username: 'admin' }, token: 'local-abc', isLocalSession: () => true });
    renderApp();
    await advance(500);
    expect(face()).toBe('launcher');
    expect(screen.getByTestId('social-offline-notice').textContent).toContain('Social features are offline');
    expect(screen.queryByTestId('connection-status')).toBeNull();
    expect(screen.queryByTestId('tray')).toBeNull();
    expect(t.callsOf('connect')).toEqual([]);
    expect(t.callsOf('getFriends')).toEqual([]);
    await appear('launcher-main');
    // No friends button or presence to press in vain.
    expect(within(await appear('title-bar')).queryByTestId('friends-button')).toBeNull();
    fireEvent.click(within(screen.getByTestId('social-offline-notice')).getByText('Sign out'));
    await advance();
    expect(face()).toBe('sign-in');
  });

  it('cancels the default action of Ctrl+K and Cmd+K only', () => {
    renderApp();
    const press = (init: KeyboardEventInit) => {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      document.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(press({ key: 'k', ctrlKey: true })).toBe(true);
    expect(press({ key: 'k', metaKey: true })).toBe(true);
    expect(press({ key: 'K', ctrlKey: true, shiftKey: true })).toBe(false);
    expect(press({ key: 'k' })).toBe(false);
  });

  it.each([
    ['#/voice-overlay', 'voice-overlay'],
    ['#/notification-overlay', 'notification-overlay'],
  ])('%s shows only its overlay on a transparent page and never addresses the splash', async (hash, route) => {
    window.location.hash = hash;
    signIn();
    renderApp();
    await advance(5000);
    // The overlay's chunk is imported for real: under load it can take more
    // than the few turns advance() gives, so wait for the root itself.
    for (let tries = 0; !screen.queryByTestId('overlay-root') && tries < 200; tries++) await advance(0);
    expect(screen.getByTestId('overlay-root').dataset.route).toBe(route);
    expect(screen.queryByTestId('launcher')).toBeNull();
    expect(document.body.classList.contains('overlay-window')).toBe(true);
    expect(mock.callsOf('update_splash_progress')).toHaveLength(0);
    expect(mock.callsOf('close_splashscreen')).toHaveLength(0);
    expect(t.calls).toEqual([]);
  });
});
