import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { CALL_HISTORY_LIMIT } from './callState';
import { PEER_CONFIG } from './callNegotiation';
import { endVoiceOnSignOut } from './signOut';
import { BOB, FakePeerConnection, FakeStream, incoming, initiate, last, makeHarness, ME, offerFrom, outgoing, sentTypes } from '../test/voiceFakes';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('frames', () => {
  it('without a signed-in user the initiation names the caller "unknown"', async () => {
    const h = makeHarness();
    h.user = null;
    await outgoing(h);
    expect(h.initiations).toEqual([
      { call_id: expect.stringMatching(/^call_\d+_/), caller_id: 'unknown', callee_id: BOB, caller_name: 'Unknown User', callee_name: 'bob' },
    ]);
  });
});

describe('the call state machine', () => {
  it('an outgoing call sends its initiation at once and its offer when the microphone is ready', async () => {
    const h = makeHarness();
    h.store.getState().startCallWithFriend(BOB, 'bob');
    expect(h.store.getState()).toMatchObject({ isCallActive: true, currentCall: { friendId: BOB, friendName: 'bob', status: 'outgoing' } });
    expect(h.initiations).toHaveLength(1);
    expect(h.sent).toHaveLength(0);
    await h.settle();
    expect(sentTypes(h)).toEqual(['call_signal:offer']);
    expect(FakePeerConnection.all[0].config).toEqual(PEER_CONFIG);
    expect(PEER_CONFIG.iceServers).toHaveLength(2);
    expect(PEER_CONFIG.iceServers!.every((s) => /^stun:[^,]+:19302$/.test(String(s.urls)))).toBe(true);
    // The offer carries the microphone behind its gain stage.
    expect(FakePeerConnection.all[0].added).toEqual([h.contexts[0].output.tracks[0]]);
  });

  it('a second call or a call during a session is refused and sends nothing', async () => {
    const h = makeHarness();
    const first = await outgoing(h);
    h.store.getState().startCallWithFriend('11', 'carol');
    expect(h.store.getState().currentCall).toBe(first);
    expect(h.initiations).toHaveLength(1);

    const s = makeHarness();
    s.store.setState({ isSessionActive: true });
    s.store.getState().startCallWithFriend(BOB, 'bob');
    expect(s.store.getState().currentCall).toBeNull();
    expect(s.initiations).toHaveLength(0);
  });

  it('incoming → accepted in the notification → connected, then ended into the history', async () => {
    const h = makeHarness();
    await incoming(h);
    expect(h.notifications.map((n) => n.name)).toEqual(['bob']);
    expect(h.store.getState().currentCall).toMatchObject({ id: 'call_1_abc', friendId: BOB, friendName: 'bob', status: 'incoming' });
    vi.advanceTimersByTime(5000);
    h.notifications[0].accept();
    const call = h.store.getState().currentCall!;
    expect(call.status).toBe('connected');
    expect(call.startTime.getTime()).toBe(Date.now());
    expect(h.sent[0]).toEqual({ type: 'call_accept', data: { call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, caller_name: 'bob' } });
    await h.settle();
    // The caller makes the one offer; the callee answers it with its microphone.
    expect(sentTypes(h)).toEqual(['call_accept']);
    h.handlers.handleCallSignal(offerFrom(BOB));
    await h.settle();
    // The signal key follows the four fixed keys; the microphone note comes after it.
    expect(h.sent.map((f) => Object.keys(f.data as object).slice(3))).toEqual([['caller_name'], ['caller_name', 'webrtc_answer', 'has_microphone']]);
    expect(last(h.sent)?.data).toMatchObject({ has_microphone: true });
    expect(FakePeerConnection.all).toHaveLength(1);
    expect(FakePeerConnection.all[0].added).toEqual([h.contexts[0].output.tracks[0]]);
    h.store.getState().endCall();
    expect(last(h.sent)).toEqual({ type: 'call_end', data: { call_id: 'call_1_abc', caller_id: ME, callee_id: BOB, caller_name: 'alice' } });
    expect(h.store.getState().currentCall?.status).toBe('ended');
    expect(h.store.getState().callHistory.map((c) => c.id)).toEqual(['call_1_abc']);
    vi.advanceTimersByTime(999);
    expect(h.store.getState().isCallActive).toBe(true);
    vi.advanceTimersByTime(1);
    expect(h.store.getState()).toMatchObject({ isCallActive: false, currentCall: null, peerConnection: null, localStream: null });
  });

  it('declining (notification or call card) tells the caller, never enters the history, and closes 1000 ms later', async () => {
    for (const via of ['notification', 'card'] as const) {
      const h = makeHarness();
      await incoming(h);
      if (via === 'notification') h.notifications[0].decline();
      else h.store.getState().declineCall('call_1_abc');
      expect(h.sent).toEqual([{ type: 'call_decline', data: { call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, caller_name: 'bob' } }]);
      expect(h.store.getState().currentCall?.status).toBe('ended');
      vi.advanceTimersByTime(1000);
      expect(h.store.getState().currentCall).toBeNull();
      expect(h.store.getState().callHistory).toEqual([]);
    }
  });

  it("the caller's side follows the callee's frames without answering back", async () => {
    const h = makeHarness();
    const call = await outgoing(h);
    const before = h.sent.length;
    h.handlers.handleCallAccepted({ call_id: call.id, caller_id: ME, callee_id: BOB, caller_name: 'alice' });
    expect(h.store.getState().currentCall?.status).toBe('connected');
    await h.settle();
    // The caller sends no offer on acceptance; the callee does.
    expect(h.sent.length).toBe(before);
    h.handlers.handleCallEnded({ call_id: call.id, caller_id: BOB, callee_id: ME });
    expect(h.store.getState().currentCall?.status).toBe('ended');
    expect(h.store.getState().callHistory).toHaveLength(1);
    expect(h.sent.length).toBe(before);
  });

  it('a declined outgoing call ends without history', async () => {
    const h = makeHarness();
    const call = await outgoing(h);
    h.handlers.handleCallDeclined({ call_id: call.id, caller_id: ME, callee_id: BOB, caller_name: 'alice' });
    expect(h.store.getState().currentCall?.status).toBe('ended');
    vi.advanceTimersByTime(1000);
    expect(h.store.getState().currentCall).toBeNull();
    expect(h.store.getState().callHistory).toEqual([]);
  });

  it('the history keeps the 50 newest ended calls', async () => {
    const h = makeHarness();
    for (let i = 0; i < CALL_HISTORY_LIMIT + 1; i++) {
      h.store.getState().startCall(String(100 + i), `friend ${i}`);
      h.store.getState().endCall();
      vi.advanceTimersByTime(1000);
    }
    const names = h.store.getState().callHistory.map((c) => c.friendName);
    expect(names).toHaveLength(50);
    expect(names[0]).toBe('friend 50');
    expect(last(names)).toBe('friend 1');
  });

  it('a clean-up timer of an ended call leaves a newer call alone', async () => {
    const h = makeHarness();
    h.store.getState().startCall(BOB, 'bob');
    h.store.getState().endCall();
    vi.advanceTimersByTime(500);
    // An incoming call in the ended call's last second takes its place.
    await incoming(h, { call_id: 'call_2_new' });
    vi.advanceTimersByTime(600);
    expect(h.store.getState().currentCall).toMatchObject({ id: 'call_2_new', status: 'incoming' });
  });
});

describe('rulings', () => {
  it('an incoming call during a call or a session is answered busy; the current one stays', async () => {
    const h = makeHarness();
    const mine = await outgoing(h);
    const before = h.sent.length;
    h.handlers.handleIncomingCall(initiate({ call_id: 'call_9_other', caller_id: '11', caller_name: 'carol' }));
    expect(h.store.getState().currentCall).toBe(mine);
    expect(h.notifications).toHaveLength(0);
    // Said busy, so that the account's other sign-ins may go on ringing.
    expect(h.sent.slice(before)).toEqual([
      { type: 'call_decline', data: { call_id: 'call_9_other', caller_id: '11', callee_id: ME, caller_name: 'carol', busy: true } },
    ]);

    const s = makeHarness();
    s.store.setState({ isSessionActive: true });
    s.handlers.handleIncomingCall(initiate());
    expect(s.store.getState().currentCall).toBeNull();
    expect(s.sent.map((f) => [f.type, (f.data as { busy?: boolean }).busy])).toEqual([['call_decline', true]]);
  });

  it('a call from someone who is not a friend is declined and never shown; its signals are dropped', async () => {
    const h = makeHarness();
    h.friends = new Set();
    h.handlers.handleIncomingCall(initiate());
    h.handlers.handleCallSignal(offerFrom(BOB));
    await h.settle();
    expect(h.notifications).toEqual([]);
    expect(h.store.getState().currentCall).toBeNull();
    expect(h.sent).toEqual([{ type: 'call_decline', data: { call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, caller_name: 'bob' } }]);
    expect(FakePeerConnection.all).toHaveLength(0);

    // A friend's signals that came while the list was read are handled once the call is taken.
    const f = makeHarness();
    f.holdDevices = true;
    f.handlers.handleIncomingCall(initiate());
    f.handlers.handleCallSignal(offerFrom(BOB));
    expect(f.store.getState().currentCall).toBeNull();
    f.holdDevices = false;
    await f.deliver();
    expect(f.store.getState().currentCall?.status).toBe('incoming');
    f.store.getState().acceptCall('call_1_abc');
    await f.settle();
    expect(sentTypes(f)).toEqual(['call_accept', 'call_signal']);

    // A list that cannot be read lets nobody ring.
    const e = makeHarness({ isFriend: () => Promise.reject(new Error('offline')) });
    e.handlers.handleIncomingCall(initiate());
    await e.settle();
    expect(e.sent.map((x) => x.type)).toEqual(['call_decline']);
    expect(e.notifications).toEqual([]);
  });

  it.each([
    ['another call id', { call_id: 'call_x' }],
    ['a sender that is not the peer', { caller_id: '11' }],
    ['a receiver that is not this user', { callee_id: '12' }],
    ['a relay-stamped sender that differs from the claim', { sender_id: '11' }],
  ])('a call frame with %s changes nothing', async (_what, over) => {
    const h = makeHarness();
    await incoming(h);
    h.handlers.handleCallSignal(offerFrom(BOB, over));
    h.handlers.handleCallEnded({ call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, ...over });
    await h.settle();
    expect(FakePeerConnection.all).toHaveLength(0);
    expect(h.store.getState().currentCall?.status).toBe('incoming');
  });

  it('accept and decline frames are judged by their callee, the side that sends them', async () => {
    const h = makeHarness();
    const call = await outgoing(h);
    // Claimed by a third user: ignored.
    h.handlers.handleCallAccepted({ call_id: call.id, caller_id: ME, callee_id: '11' });
    expect(h.store.getState().currentCall?.status).toBe('outgoing');
    h.handlers.handleCallAccepted({ call_id: call.id, caller_id: ME, callee_id: BOB, sender_id: BOB });
    expect(h.store.getState().currentCall?.status).toBe('connected');
  });

  it('an initiation addressed to another user is not taken', async () => {
    const h = makeHarness();
    await incoming(h, { callee_id: '12' });
    expect(h.store.getState().currentCall).toBeNull();
    expect(h.sent).toEqual([]);
  });
});

describe('a call that does not connect ends', () => {
  it('at the ring time-out when nobody answers, on the side of either role, telling the peer', async () => {
    for (const role of ['caller', 'callee'] as const) {
      const h = makeHarness({ timings: { ringTimeoutMs: 30_000, disconnectGraceMs: 5_000 } });
      if (role === 'caller') await outgoing(h);
      else await incoming(h);
      vi.advanceTimersByTime(29_999);
      expect(h.store.getState().currentCall?.status).toBe(role === 'caller' ? 'outgoing' : 'incoming');
      vi.advanceTimersByTime(1);
      expect(h.store.getState().currentCall?.status).toBe('ended');
      expect(last(h.sent)?.type).toBe(role === 'caller' ? 'call_end' : 'call_decline');
      vi.advanceTimersByTime(1000);
      expect(h.store.getState().currentCall).toBeNull();
    }
  });
});

describe('the end of the session ends the voice', () => {
  it('ends the call at once, tells the peer, leaves the session and releases the microphone', async () => {
    const h = makeHarness();
    const call = await outgoing(h);
    h.handlers.handleCallAccepted({ call_id: call.id, caller_id: ME, callee_id: BOB });
    const pc = FakePeerConnection.all[0];
    pc.ontrack?.({ streams: [new FakeStream('remote')], track: null });
    h.store.getState().endAllVoice();
    expect(h.sent.filter((f) => f.type === 'call_end')).toEqual([
      { type: 'call_end', data: { call_id: call.id, caller_id: ME, callee_id: BOB, caller_name: 'alice' } },
    ]);
    expect(h.store.getState()).toMatchObject({ currentCall: null, isCallActive: false, localStream: null, legacyCallAudioElement: null });
    expect(pc.closed).toBe(true);
    expect(h.elements[0].removed).toBe(true);
    expect(h.captures.every((c) => c.tracks.every((t) => t.readyState === 'ended'))).toBe(true);

    const s = makeHarness();
    await s.store.getState().createSession('Raid', 8);
    s.store.getState().endAllVoice();
    await s.settle();
    expect(s.sent.map((f) => f.type)).toContain('leave_voice_session');
    expect(s.store.getState()).toMatchObject({ currentSession: null, localStream: null });
    expect(s.permissionStream).toBeNull();
  });

  it('a microphone still opening when the session ends is stopped when it comes', async () => {
    const h = makeHarness();
    h.holdDevices = true;
    h.store.getState().startCallWithFriend(BOB, 'bob');
    h.store.getState().endAllVoice();
    h.holdDevices = false;
    await h.deliver();
    expect(h.store.getState().localStream).toBeNull();
    expect(h.captures.every((c) => c.tracks.every((t) => t.readyState === 'ended'))).toBe(true);
    expect(h.permissionStream).toBeNull();
    expect(h.sent.map((f) => f.type)).toEqual(['call_end']);
  });

  it('follows the sign-in: a sign-out or another user ends it; a token refresh does not', () => {
    const auth = createStore<{ isAuthenticated: boolean; user: { id: number } | null }>(() => ({ isAuthenticated: true, user: { id: 7 } }));
    let ended = 0;
    endVoiceOnSignOut(auth, { getState: () => ({ endAllVoice: () => void (ended += 1) }) });
    const steps: [Partial<{ isAuthenticated: boolean; user: { id: number } | null }>, number][] = [
      [{ user: { id: 7 } }, 0],
      [{ isAuthenticated: false, user: null }, 1],
      [{ isAuthenticated: true, user: { id: 8 } }, 1],
      [{ user: { id: 9 } }, 2],
    ];
    for (const [change, want] of steps) {
      auth.setState(change);
      expect(ended).toBe(want);
    }
  });
});
