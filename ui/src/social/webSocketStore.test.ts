import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Friend } from '../app/services';
import { createWebSocketStore, MAX_FRAME_CHARS, reconnectDelay, type SocketLike, type VoiceFrameHandlers, type WebSocketDeps } from './webSocketStore';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closedWith: [number | undefined, string | undefined] | null = null;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  constructor(public url: string) {}
  send(text: string) {
    this.sent.push(text);
  }
  close(code?: number, reason?: string) {
    this.closedWith = [code, reason];
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  drop(code: number, reason = '') {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
  fail() {
    this.onerror?.({});
    this.drop(1006);
  }
}

function harness() {
  const sockets: FakeSocket[] = [];
  const events: Array<[string, unknown]> = [];
  const notes: Array<[string, string, string | undefined]> = [];
  const h = {
    token: 'tok' as string | null,
    userId: 3 as number | string | null,
    random: 0.5,
    friends: [] as Friend[],
    windows: new Map<number, { isOpen: boolean; isMinimized: boolean }>(),
    unread: [] as unknown[],
    requests: [] as unknown[],
    opened: [] as unknown[],
    voice: {} as VoiceFrameHandlers,
    failCreate: false,
  };
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const deps: WebSocketDeps = {
    url: () => 'ws://127.0.0.1:1/ws',
    token: () => h.token,
    currentUserId: () => h.userId,
    createSocket: (url) => {
      if (h.failCreate) throw new Error('bad url');
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    random: () => h.random,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    now: () => new Date(),
    dispatch: (name, detail) => void events.push([name, detail]),
    chatWindow: (id) => h.windows.get(Number(id)),
    openChat: async (id) => void h.opened.push(id),
    incrementUnread: (id) => void h.unread.push(id),
    addFriendRequest: (r) => void h.requests.push(r),
    getFriends: async () => h.friends,
    showNewMessage: (name, text, avatar, onClick) => {
      notes.push([name, text, avatar]);
      onClick();
    },
    voice: () => h.voice,
    log,
  };
  const store = createWebSocketStore(deps);
  const last = () => sockets[sockets.length - 1];
  return { h, store, sockets, last, events, notes, log };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('connecting', () => {
  it('authenticates at once on open and subscribes 200 ms later', () => {
    const { store, last } = harness();
    store.getState().connect();
    expect(store.getState()).toMatchObject({ isConnecting: true, reconnectAttempts: 0 });
    last().open();
    expect(store.getState()).toMatchObject({ isConnected: true, isConnecting: false, socket: last() });
    expect(last().sent).toEqual(['{"action":"authenticate","token":"tok"}']);
    vi.advanceTimersByTime(199);
    expect(last().sent).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(last().sent[1]).toBe(
      '{"action":"subscribe","subscription_types":["server_status","NewChatMessage","FriendStatusChange","NewFriendRequest"]}',
    );
  });

  it('sends no subscription when the socket closed within the 200 ms', () => {
    const { store, last, log } = harness();
    store.getState().connect();
    last().open();
    last().readyState = 3;
    vi.advanceTimersByTime(200);
    expect(last().sent).toHaveLength(1);
    expect(log.warn).toHaveBeenCalledWith('WebSocket not in OPEN state when trying to send subscription message');
  });

  it('without a token does nothing but say so; while connecting or connected a second connect is ignored', () => {
    const t = harness();
    t.h.token = null;
    t.store.getState().connect();
    expect(t.sockets).toHaveLength(0);
    expect(t.store.getState().connectionError).toBe('No authentication token available');
    t.h.token = 'tok';
    t.store.getState().connect();
    t.store.getState().connect();
    expect(t.sockets).toHaveLength(1);
    t.last().open();
    t.store.getState().connect();
    expect(t.sockets).toHaveLength(1);
  });
});

describe('reconnecting', () => {
  it('waits min(1000 x 2^n, 30000) ms plus jitter between attempts and stops after ten', () => {
    expect([0, 1, 2, 3, 4, 5, 9].map((n) => reconnectDelay(n, () => 0))).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect(reconnectDelay(0, () => 0.999)).toBe(1999);

    const { h, store, sockets, last } = harness();
    h.random = 0.25; // 250 ms of jitter
    store.getState().connect();
    const waits = [1250, 2250, 4250, 8250, 16250, 30250, 30250, 30250, 30250];
    waits.forEach((wait, n) => {
      last().fail();
      // The chain is still running while it waits: the view says connecting.
      expect(store.getState()).toMatchObject({ isConnecting: true, reconnectAttempts: n });
      vi.advanceTimersByTime(wait - 1);
      expect(sockets).toHaveLength(n + 1);
      vi.advanceTimersByTime(1);
      expect(sockets).toHaveLength(n + 2);
      expect(store.getState().reconnectAttempts).toBe(n + 1);
    });
    last().fail();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(10);
    expect(store.getState()).toMatchObject({
      isConnecting: false,
      reconnectAttempts: 10,
      connectionError: 'Failed to connect after multiple attempts',
    });
  });

  it('a close with 1000 ends the chain; 1006 reconnects with the attempt after the one that opened', () => {
    const { store, sockets, last } = harness();
    store.getState().connect();
    last().fail(); // attempt 0 fails
    vi.advanceTimersByTime(1500);
    last().open(); // attempt 1 opens
    last().receive({ type: 'auth_success' });
    expect(store.getState()).toMatchObject({ reconnectAttempts: 0, isAuthenticated: true });
    last().drop(1006);
    expect(store.getState()).toMatchObject({ isConnected: false, isAuthenticated: false, isConnecting: false, socket: null });
    vi.advanceTimersByTime(2499); // attempt 1's delay: 2000 + 500
    expect(sockets).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(3);
    expect(store.getState().reconnectAttempts).toBe(2);

    last().open();
    last().drop(1000, 'bye');
    vi.advanceTimersByTime(120_000);
    expect(sockets).toHaveLength(3);
    expect(store.getState()).toMatchObject({ isConnected: false, isConnecting: false });
  });

  it('a socket that cannot be created counts as a failed attempt', () => {
    const { h, store, sockets } = harness();
    h.failCreate = true;
    store.getState().connect();
    expect(store.getState()).toMatchObject({ connectionError: 'Failed to create connection', isConnecting: false });
    h.failCreate = false;
    vi.advanceTimersByTime(1500);
    expect(sockets).toHaveLength(1);
  });

  it('a connect while a reconnect waits replaces that chain: never two sockets', () => {
    const { store, sockets, last } = harness();
    store.getState().connect();
    last().open();
    last().drop(1011);
    store.getState().connect(); // the Retry button or a new token during the wait
    expect(sockets).toHaveLength(2);
    expect(store.getState().reconnectAttempts).toBe(0);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(2);
    // The replaced chain's socket is ignored if it reports late.
    sockets[0].drop(1006);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(2);
  });

  it('disconnect closes with 1000 and ends the chain, also while a reconnect waits or a socket is opening', () => {
    const t = harness();
    t.store.getState().connect();
    t.last().open();
    t.store.getState().disconnect();
    expect(t.last().closedWith).toEqual([1000, 'Manual disconnect']);
    expect(t.store.getState()).toMatchObject({ socket: null, isConnected: false, isAuthenticated: false, reconnectAttempts: 0 });

    t.store.getState().connect();
    t.last().fail();
    t.store.getState().disconnect();
    vi.advanceTimersByTime(60_000);
    expect(t.sockets).toHaveLength(2);

    t.store.getState().connect();
    t.store.getState().disconnect();
    t.sockets[2].open(); // too late: it belongs to the ended chain
    expect(t.store.getState().isConnected).toBe(false);
    expect(t.sockets[2].sent).toEqual([]);
  });

  it('a reconnect that fires after sign-out finds no token and ends', () => {
    const { h, store, sockets, last } = harness();
    store.getState().connect();
    last().open();
    last().drop(1006);
    h.token = null;
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(store.getState()).toMatchObject({ connectionError: 'No authentication token available', isConnecting: false });
  });
});

describe('received frames', () => {
  function connected() {
    const t = harness();
    t.store.getState().connect();
    t.last().open();
    return t;
  }

  it('keeps the last 50, normalising event_type, type and other frames', () => {
    const { store, last } = connected();
    for (let i = 0; i < 60; i++) last().receive({ type: 'tick', i });
    const msgs = store.getState().messages;
    expect(msgs).toHaveLength(50);
    expect((msgs[0].data as { i: number }).i).toBe(10);
    last().receive({ event_type: 'x', data: { a: 1 }, timestamp: '2026-01-02T03:04:05Z' });
    last().receive({ b: 2 });
    const [x, other] = store.getState().messages.slice(-2);
    expect(x).toEqual({ type: 'x', data: { a: 1 }, timestamp: new Date('2026-01-02T03:04:05Z') });
    expect(other).toEqual({ type: 'unknown', data: { b: 2 }, timestamp: new Date('2026-03-01T10:00:00Z') });
  });

  it('drops frames over the cap and frames that are not JSON, without changing anything', () => {
    const { store, last, log } = connected();
    last().receive('{"type":"auth_success","pad":"' + 'x'.repeat(MAX_FRAME_CHARS) + '"}');
    last().receive('{not json');
    expect(store.getState().messages).toHaveLength(0);
    expect(store.getState().isAuthenticated).toBe(false);
    expect(log.error).toHaveBeenCalledWith('Error parsing WebSocket message:', expect.anything());
  });

  it('auth_success signs in and raises webSocketAuthenticated; server_status fills its fallbacks', () => {
    const { store, last, events } = connected();
    last().receive({ type: 'auth_success' });
    expect(store.getState().isAuthenticated).toBe(true);
    expect(events).toContainEqual(['webSocketAuthenticated', { authenticated: true }]);
    last().receive({ event_type: 'server_status', data: { online: true, players: 12 } });
    expect(store.getState().serverStatus).toEqual({
      online: true,
      players: 12,
      maxPlayers: 0,
      uptime: 'Unknown',
      version: 'Unknown',
      lastUpdate: new Date('2026-03-01T10:00:00Z'),
    });
  });

  it('only an authentication error, or an error before authentication, signs the socket out', () => {
    const { store, last, log } = connected();
    last().receive({ event_type: 'error', data: { error: 'Not authenticated' } });
    expect(store.getState()).toMatchObject({ isAuthenticated: false, authenticationError: 'Not authenticated' });

    last().receive({ type: 'auth_success' });
    last().receive({ event_type: 'error', data: { error: 'Unknown frame type: x' } });
    last().receive({ event_type: 'server_status', data: { error: 'busy', online: true } });
    expect(store.getState()).toMatchObject({ isAuthenticated: true, authenticationError: null, serverStatus: null });
    expect(log.warn).toHaveBeenCalledWith('[WebSocket] Server reported an error:', 'Unknown frame type: x');

    last().receive({ event_type: 'auth_error', data: {} });
    expect(store.getState()).toMatchObject({ isAuthenticated: false, authenticationError: 'Authentication failed' });
    last().receive({ event_type: 'auth_error', data: { error: 'E'.repeat(1000) } });
    expect(store.getState().authenticationError!.length).toBeLessThanOrEqual(201);
  });

  it('routes status changes, friend requests and voice frames', () => {
    const { h, last, events } = connected();
    const got: Array<[string, unknown]> = [];
    h.voice = {
      handleVoiceSignal: (p) => got.push(['voice', p]),
      hasCurrentSession: () => true,
      updateSessionId: (id) => got.push(['session', id]),
      handleIncomingCall: (p) => got.push(['initiate', p]),
      handleCallAccepted: (p) => got.push(['accept', p]),
      handleCallDeclined: (p) => got.push(['decline', p]),
      handleCallEnded: (p) => got.push(['end', p]),
      handleCallSignal: (p) => got.push(['signal', p]),
    };
    last().receive({ type: 'FriendStatusChange', user_id: 7, status: 'away' });
    expect(events).toContainEqual(['friendStatusUpdate', { userId: '7', status: 'away' }]);
    last().receive({ event_type: 'NewFriendRequest', data: { request: { id: 'r1', from: 'bob' } } });
    expect(h.requests).toEqual([{ id: 'r1', from: 'bob' }]);
    last().receive({ event_type: 'voice_signal', data: { type: 'WebRTCSignal' } });
    last().receive({ event_type: 'voice_session_created', data: { session_id: 's9' } });
    for (const t of ['call_initiate', 'call_accept', 'call_decline', 'call_end', 'call_signal']) last().receive({ event_type: t, data: { call_id: t } });
    expect(got).toEqual([
      ['voice', { type: 'WebRTCSignal' }],
      ['session', 's9'],
      ['initiate', { call_id: 'call_initiate' }],
      ['accept', { call_id: 'call_accept' }],
      ['decline', { call_id: 'call_decline' }],
      ['end', { call_id: 'call_end' }],
      ['signal', { call_id: 'call_signal' }],
    ]);
    // Without a current session the id is left alone.
    h.voice.hasCurrentSession = () => false;
    last().receive({ event_type: 'voice_session_created', data: { session_id: 's10' } });
    expect(got).toHaveLength(7);
  });

  const chatFrame = (over: Record<string, unknown> = {}) => ({
    event_type: 'NewChatMessage',
    data: { message: { id: 'm1', sender_id: 9, recipient_id: 3, content: 'hi <b>there</b>', message_type: 'text', sent_at: '2026-03-01T09:59:00Z', read_at: null, edited_at: null, ...over } },
  });

  it('a chat message for this user raises the event first, then counts unread and notifies with the friend name', async () => {
    const { h, last, events, notes } = connected();
    h.friends = [{ id: '9', username: 'bob', avatar: 'a.png' }];
    last().receive(chatFrame());
    expect(events[events.length - 1]).toEqual([
      'newChatMessage',
      { id: 'm1', senderId: 9, recipientId: 3, content: 'hi <b>there</b>', messageType: 'text', sentAt: '2026-03-01T09:59:00Z', readAt: null, editedAt: null },
    ]);
    expect(h.unread).toEqual([]);
    await vi.runAllTimersAsync();
    expect(h.unread).toEqual([9]);
    expect(notes).toEqual([['bob', 'hi <b>there</b>', 'a.png']]);
    expect(h.opened).toEqual([9]);
  });

  it('an echo of the own message is not unread; an open chat window shows no notification; an unknown sender is "User N"', async () => {
    const { h, last, notes } = connected();
    last().receive(chatFrame({ sender_id: 3, recipient_id: 9 }));
    await vi.runAllTimersAsync();
    expect(h.unread).toEqual([]);
    h.windows.set(9, { isOpen: true, isMinimized: false });
    last().receive(chatFrame());
    await vi.runAllTimersAsync();
    expect(h.unread).toEqual([9]);
    expect(notes).toEqual([]);
    h.windows.set(9, { isOpen: true, isMinimized: true });
    last().receive(chatFrame({ content: 'x'.repeat(2000) }));
    await vi.runAllTimersAsync();
    expect(notes[0][0]).toBe('User 9');
    expect(notes[0][1].length).toBeLessThanOrEqual(501);
  });
});

describe('sending', () => {
  it('sends only on an open, connected socket', () => {
    const { store, last, log } = harness();
    store.getState().sendMessage({ type: 'x' });
    expect(log.warn).toHaveBeenCalledWith('Cannot send message: WebSocket not in OPEN state');
    store.getState().sendCallInitiation({ call_id: 'c' });
    expect(log.warn).toHaveBeenCalledWith('❌ Cannot send call initiation: WebSocket not connected or not in OPEN state');
    store.getState().connect();
    last().open();
    expect(store.getState().isReadyToSend()).toBe(true);
    store.getState().sendMessage({ type: 'x', data: 1 });
    store.getState().sendCallInitiation({ call_id: 'c' });
    expect(last().sent.slice(1)).toEqual(['{"type":"x","data":1}', '{"type":"call_initiate","data":{"call_id":"c"}}']);
  });
});
