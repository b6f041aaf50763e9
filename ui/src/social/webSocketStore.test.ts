import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Friend } from './types';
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
    userId: 3 as number | null,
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
  return { h, deps, store, sockets, last, events, notes, log };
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
      '{"action":"subscribe","subscription_types":["server_status","NewChatMessage","FriendStatusChange","NewFriendRequest","FriendRequestAccepted","FriendRemoved"]}',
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

  it('a drop of a socket that opened but was never accepted goes on with the next attempt and its delay', () => {
    const { store, sockets, last } = harness();
    store.getState().connect();
    last().fail(); // attempt 0 fails
    vi.advanceTimersByTime(1500);
    last().open(); // attempt 1 opens, no answer to the authentication
    expect(store.getState().reconnectAttempts).toBe(0);
    last().drop(1006);
    // Something is retrying: the dialog reads connecting, not lost.
    expect(store.getState()).toMatchObject({ isConnected: false, isAuthenticated: false, isConnecting: true, socket: null });
    vi.advanceTimersByTime(2499); // attempt 1's delay: 2000 + 500
    expect(sockets).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(3);
    expect(store.getState().reconnectAttempts).toBe(2);
  });

  it('once a socket was accepted its drop starts counting afresh, however deep the chain was', () => {
    const { store, sockets, last } = harness();
    store.getState().connect();
    for (let n = 0; n < 6; n++) {
      last().fail();
      vi.advanceTimersByTime(31_000);
    }
    expect(sockets).toHaveLength(7);
    last().open();
    last().receive({ type: 'auth_success' });
    last().drop(1006);
    expect(store.getState().isConnecting).toBe(true);
    vi.advanceTimersByTime(1499); // attempt 0's delay, not 30 s
    expect(sockets).toHaveLength(7);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(8);
    expect(store.getState().reconnectAttempts).toBe(1);
    // Nine more failures are allowed before the chain gives up: ten attempts in all.
    for (let n = 0; n < 9; n++) {
      last().fail();
      vi.advanceTimersByTime(31_000);
    }
    expect(sockets).toHaveLength(16);
    expect(store.getState()).toMatchObject({ isConnecting: false, reconnectAttempts: 10 });
  });

  it('a close with 1000 by the server ends the chain and leaves its reason', () => {
    const { store, sockets, last } = harness();
    store.getState().connect();
    last().open();
    last().receive({ type: 'auth_success' });
    last().drop(1000, 'bye');
    vi.advanceTimersByTime(120_000);
    expect(sockets).toHaveLength(1);
    expect(store.getState()).toMatchObject({ isConnected: false, isConnecting: false, connectionError: 'The server closed the connection' });
  });

  it('a socket that cannot be created counts as a failed attempt', () => {
    const { h, store, sockets } = harness();
    h.failCreate = true;
    store.getState().connect();
    expect(store.getState()).toMatchObject({ connectionError: 'Failed to create connection', isConnecting: true });
    h.failCreate = false;
    vi.advanceTimersByTime(1500);
    expect(sockets).toHaveLength(1);
  });

  it('a connect while a reconnect waits leaves the chain alone; a reconnect replaces it: never two sockets', () => {
    const { store, sockets, last } = harness();
    store.getState().connect();
    last().open();
    last().drop(1011);
    store.getState().connect(); // the chain is running
    expect(sockets).toHaveLength(1);
    store.getState().reconnect(); // the Retry button during the wait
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

  describe('Retry (reconnect) works in every state and never leaves two sockets', () => {
    const states: Array<[string, (t: ReturnType<typeof harness>) => void]> = [
      ['never connected', () => undefined],
      [
        'refused on an open socket',
        (t) => {
          t.store.getState().connect();
          t.last().open();
          t.last().receive({ event_type: 'auth_error', data: { error: 'Invalid token' } });
        },
      ],
      [
        'closed by the server with 1000',
        (t) => {
          t.store.getState().connect();
          t.last().open();
          t.last().drop(1000);
        },
      ],
      [
        'waiting for the next attempt',
        (t) => {
          t.store.getState().connect();
          t.last().fail();
        },
      ],
      [
        'given up after ten attempts',
        (t) => {
          t.store.getState().connect();
          for (let n = 0; n < 10; n++) {
            t.last().fail();
            vi.advanceTimersByTime(31_000);
          }
        },
      ],
    ];
    it.each(states)('%s', (_name, reach) => {
      const t = harness();
      reach(t);
      const before = t.sockets.length;
      const old = t.sockets[before - 1];
      t.store.getState().reconnect();
      expect(t.sockets).toHaveLength(before + 1);
      if (old && old.readyState === 1) expect(old.closedWith).toEqual([1000, 'Retry']);
      expect(t.store.getState()).toMatchObject({ isConnecting: true, reconnectAttempts: 0, isAuthenticated: false, authenticationError: null });
      // The old socket reporting late changes nothing and schedules nothing.
      old?.drop(1006);
      vi.advanceTimersByTime(60_000);
      expect(t.sockets).toHaveLength(before + 1);
      t.last().open();
      expect(JSON.parse(t.last().sent[0])).toEqual({ action: 'authenticate', token: 'tok' });
      t.last().receive({ type: 'auth_success' });
      expect(t.store.getState()).toMatchObject({ isConnected: true, isAuthenticated: true });
    });
  });

  it('a changed token authenticates the open socket again, once; the same token sends nothing', () => {
    const { h, store, last } = harness();
    store.getState().reauthenticate(); // no socket: nothing
    store.getState().connect();
    h.token = 'fresh-while-opening';
    last().open();
    expect(JSON.parse(last().sent[0]).token).toBe('fresh-while-opening');
    last().receive({ event_type: 'auth_error', data: { error: 'Token expired' } });
    store.getState().reauthenticate();
    expect(last().sent.filter((f) => f.includes('authenticate'))).toHaveLength(1);
    h.token = 'refreshed';
    store.getState().reauthenticate();
    store.getState().reauthenticate();
    const auths = last().sent.filter((f) => f.includes('"authenticate"'));
    expect(auths.map((f) => JSON.parse(f).token)).toEqual(['fresh-while-opening', 'refreshed']);
    last().receive({ type: 'auth_success' });
    expect(store.getState()).toMatchObject({ isAuthenticated: true, authenticationError: null });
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
    data: {
      message: {
        id: 'm1',
        sender_id: 9,
        recipient_id: 3,
        content: 'hi <b>there</b>',
        message_type: 'text',
        sent_at: '2026-03-01T09:59:00Z',
        read_at: null,
        edited_at: null,
        ...over,
      },
    },
  });

  it('a chat message for this user raises the event first, then counts unread and notifies with the friend name', async () => {
    const { h, last, events, notes } = connected();
    h.friends = [{ id: 9, username: 'bob', avatar: 'a.png' }];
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

  it('an echo of the own message is not unread; an open chat window shows no notification; a friend without a name is "User N"', async () => {
    const { h, last, notes } = connected();
    h.friends = [{ id: 9 }];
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

describe('frames of the wrong shape', () => {
  function connected() {
    const t = harness();
    t.store.getState().connect();
    t.last().open();
    t.last().receive({ type: 'auth_success' });
    t.events.length = 0;
    return t;
  }
  const message = (over: Record<string, unknown>) => ({
    event_type: 'NewChatMessage',
    data: { message: { id: 'm1', sender_id: 9, recipient_id: 3, content: 'hi', sent_at: '2026-03-01T09:59:00Z', ...over } },
  });

  it.each([
    ['content an object', message({ content: { text: 'x' } })],
    ['content a number', message({ content: 42 })],
    ['content missing', message({ content: undefined })],
    ['sender not an id', message({ sender_id: { id: 9 } })],
    ['recipient a word', message({ recipient_id: 'me' })],
    ['id an object', message({ id: {} })],
    ['data not an object', { event_type: 'NewChatMessage', data: 'hello' }],
  ])('a chat frame with %s is dropped and logged: no event, no unread', async (_name, frame) => {
    const { h, last, events, log } = connected();
    h.friends = [{ id: 9, username: 'bob' }];
    last().receive(frame);
    await vi.runAllTimersAsync();
    expect(events).toEqual([]);
    expect(h.unread).toEqual([]);
    expect(log.warn).toHaveBeenCalledWith('[WebSocket] Dropping a chat frame that is not a message:', expect.anything());
  });

  it('coerces what can be read: ids as decimal text, a missing type, times that are not text', () => {
    const { last, events } = connected();
    last().receive(message({ sender_id: '9', recipient_id: ' 3 ', message_type: 7, read_at: {}, edited_at: 5 }));
    expect(events[0]).toEqual([
      'newChatMessage',
      { id: 'm1', senderId: 9, recipientId: 3, content: 'hi', messageType: 'text', sentAt: '2026-03-01T09:59:00Z', readAt: null, editedAt: null },
    ]);
  });

  it('a message or request id sent as a number is read as its text', () => {
    const { h, last, events } = connected();
    last().receive(message({ id: 42 }));
    expect((events[0][1] as { id: unknown }).id).toBe('42');
    last().receive({ event_type: 'NewFriendRequest', data: { request: { id: 8, from: 'bob' } } });
    expect(h.requests).toEqual([{ id: '8', from: 'bob' }]);
  });

  it.each([
    ['status an object', { user_id: 7, status: { s: 1 } }],
    ['status missing', { user_id: 7 }],
    ['user id an object', { user_id: { id: 7 }, status: 'away' }],
  ])('a status frame with %s is dropped', (_name, data) => {
    const { last, events, log } = connected();
    last().receive({ event_type: 'FriendStatusChange', data });
    expect(events).toEqual([]);
    expect(log.warn).toHaveBeenCalledWith('[WebSocket] Dropping a status frame of the wrong shape:', data);
  });

  it('drops friend requests without a record and call frames without an object; the socket stays authenticated', () => {
    const { h, store, last } = connected();
    const calls: unknown[] = [];
    h.voice = { handleIncomingCall: (p) => calls.push(p), handleVoiceSignal: (p) => calls.push(p) };
    last().receive({ event_type: 'NewFriendRequest', data: { request: 'r1' } });
    last().receive({ event_type: 'NewFriendRequest', data: { request: { from: 'x' } } });
    last().receive({ event_type: 'call_initiate', data: 'ring' });
    last().receive({ event_type: 'voice_signal', data: null });
    expect(h.requests).toEqual([]);
    expect(calls).toEqual([]);
    expect(store.getState().isAuthenticated).toBe(true);
  });
});

describe('friendship changes of the other side', () => {
  it.each([
    ['FriendRequestAccepted', { request_id: 'r1', user_id: 8, username: 'eve' }, { change: 'accepted', userId: '8' }],
    ['FriendRemoved', { user_id: 8 }, { change: 'removed', userId: '8' }],
    ['FriendRemoved', { user_id: 'x' }, { change: 'removed', userId: null }],
  ])('%s raises friendsChanged', (type, data, detail) => {
    const t = harness();
    t.store.getState().connect();
    t.last().open();
    t.last().receive({ event_type: type, data });
    expect(t.events).toContainEqual(['friendsChanged', detail]);
  });

  it("with the friends list already read, a friend's message counts at once and a stranger's never", async () => {
    const t = harness();
    const known = new Set(['9']);
    const store = createWebSocketStore({ ...t.deps, knownFriend: (id) => known.has(String(id)) });
    store.getState().connect();
    const socket = t.last();
    socket.open();
    const lookups = vi.spyOn(t.deps, 'getFriends');
    t.h.windows.set(9, { isOpen: true, isMinimized: false });
    socket.receive({ event_type: 'NewChatMessage', data: { message: { id: 1, sender_id: 9, recipient_id: 3, content: 'hi', sent_at: 'x' } } });
    socket.receive({ event_type: 'NewChatMessage', data: { message: { id: 2, sender_id: 8, recipient_id: 3, content: 'spam', sent_at: 'x' } } });
    // One turn of the event loop, no lookup: what a window on screen clears right away.
    await Promise.resolve();
    await Promise.resolve();
    expect(t.h.unread).toEqual([9]);
    expect(lookups).not.toHaveBeenCalled();
    await vi.runAllTimersAsync();
    expect(t.h.unread).toEqual([9]);
    expect(t.notes).toEqual([]);
  });

  it('a message from someone who is not a friend is not counted or announced; an unreadable list still counts', async () => {
    const t = harness();
    t.store.getState().connect();
    t.last().open();
    t.h.friends = [{ id: 5, username: 'amy' }];
    t.last().receive({ event_type: 'NewChatMessage', data: { message: { id: 1, sender_id: 9, recipient_id: 3, content: 'spam', sent_at: 'x' } } });
    await vi.runAllTimersAsync();
    expect(t.h.unread).toEqual([]);
    expect(t.notes).toEqual([]);
    // The event still goes out: the chat store keeps it, the tray draws only friends.
    expect(t.events.map((e) => e[0])).toContain('newChatMessage');
    t.h.friends = 'not a list' as unknown as Friend[];
    t.last().receive({ event_type: 'NewChatMessage', data: { message: { id: 2, sender_id: 9, recipient_id: 3, content: 'hi', sent_at: 'x' } } });
    await vi.runAllTimersAsync();
    expect(t.h.unread).toEqual([9]);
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

describe('a drop and the catch-up after it', () => {
  const authenticated = (t: ReturnType<typeof harness>) => {
    t.last().open();
    t.last().receive({ type: 'auth_success' });
  };
  const resumes = (t: ReturnType<typeof harness>) => t.events.filter(([name]) => name === 'webSocketResumed').map(([, d]) => d);

  it('keeps the time an authenticated socket was lost through failed attempts, and raises one resume after the next subscription', () => {
    const t = harness();
    t.store.getState().connect();
    authenticated(t);
    vi.advanceTimersByTime(200);
    expect(t.store.getState().lostAt).toBeNull();
    const lost = Date.now();
    t.last().drop(1006);
    expect(t.store.getState().lostAt).toBe(lost);
    // The next attempt opens and drops before it is accepted: the first loss stands.
    vi.advanceTimersByTime(5000);
    t.last().open();
    t.last().drop(1006);
    expect(t.store.getState().lostAt).toBe(lost);
    vi.advanceTimersByTime(10000);
    authenticated(t);
    expect(t.store.getState().lostAt).toBeNull();
    expect(resumes(t)).toEqual([]);
    // The backend confirms the subscription: the catch-up starts then, once.
    vi.advanceTimersByTime(200);
    t.last().receive({ event_type: 'subscribed', data: { types: [] } });
    vi.advanceTimersByTime(5000);
    expect(resumes(t)).toEqual([{ lostAt: lost }]);
  });

  it('without a confirmation the catch-up starts a moment after the subscription; a drop before it hands the loss on', () => {
    const t = harness();
    t.store.getState().connect();
    authenticated(t);
    vi.advanceTimersByTime(200);
    const lost = Date.now();
    t.last().drop(1006);
    vi.advanceTimersByTime(2000);
    authenticated(t);
    // Dropped again before subscribing: nothing was caught up, so the first loss is still the one.
    t.last().drop(1006);
    expect(t.store.getState().lostAt).toBe(lost);
    vi.advanceTimersByTime(2000);
    authenticated(t);
    vi.advanceTimersByTime(200 + 999);
    expect(resumes(t)).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(resumes(t)).toEqual([{ lostAt: lost }]);
  });

  it('a first sign-in, a token authenticated again on the open socket, and a sign-out raise no resume', () => {
    const t = harness();
    t.store.getState().connect();
    authenticated(t);
    vi.advanceTimersByTime(2000);
    t.h.token = 'tok2';
    t.store.getState().reauthenticate();
    t.last().receive({ type: 'auth_success' });
    vi.advanceTimersByTime(2000);
    t.last().drop(1006);
    t.store.getState().disconnect();
    expect(t.store.getState().lostAt).toBeNull();
    expect(resumes(t)).toEqual([]);
  });

  it('a live message is counted with its id, so the catch-up can tell it was seen', async () => {
    const t = harness();
    const counted: unknown[][] = [];
    t.deps.incrementUnread = (...args) => void counted.push(args);
    t.h.friends = [{ id: 7, username: 'seven' }];
    t.store.getState().connect();
    authenticated(t);
    t.last().receive({
      event_type: 'NewChatMessage',
      data: { message: { id: 'm1', sender_id: 7, recipient_id: 3, content: 'hi', message_type: 'text', sent_at: '2026-03-01T10:00:00Z' } },
    });
    await vi.runAllTimersAsync();
    expect(counted).toEqual([[7, 'm1']]);
  });
});
