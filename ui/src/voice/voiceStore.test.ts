import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { vi } from 'vitest';
import { callEndFrame, callInitiateData, callResponseFrame, callSignalFrame, newCallId } from './callFrames';
import { CANDIDATE_TEXT, FakePeerConnection, FakeStream, FakeTrack, makeHarness, SDP_TEXT, type Harness } from './voiceFakes';
import { createStore } from 'zustand/vanilla';
import { CALL_HISTORY_LIMIT, PEER_CONFIG } from './voiceStore';
import { endVoiceOnSignOut } from './signOut';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

const last = <T,>(xs: T[]): T | undefined => xs[xs.length - 1];
const ME = '7';
const BOB = '9';
const initiate = (over: Record<string, unknown> = {}) => ({
  call_id: 'call_1_abc',
  caller_id: BOB,
  callee_id: ME,
  caller_name: 'bob',
  callee_name: 'alice',
  ...over,
});
const offerFrom = (sender: string, over: Record<string, unknown> = {}) => ({
  call_id: 'call_1_abc',
  caller_id: sender,
  callee_id: ME,
  caller_name: 'bob',
  webrtc_offer: { type: 'offer', sdp: SDP_TEXT },
  ...over,
});

async function incoming(h: Harness, over: Record<string, unknown> = {}) {
  h.handlers.handleIncomingCall(initiate(over));
  await h.settle();
}

async function outgoing(h: Harness) {
  h.store.getState().startCallWithFriend(BOB, 'bob');
  await h.settle();
  return h.store.getState().currentCall!;
}

const sentTypes = (h: Harness) => h.sent.map((f) => `${f.type}${(f.data as Record<string, unknown>).webrtc_offer ? ':offer' : ''}`);

describe('frames', () => {
  it('are written with their keys in order, missing values left out', () => {
    expect(JSON.stringify({ type: 'call_initiate', data: callInitiateData('c1', { id: 7, username: 'alice' }, '9', 'Bob#1') })).toBe(
      '{"type":"call_initiate","data":{"call_id":"c1","caller_id":"7","callee_id":"9","caller_name":"alice","callee_name":"Bob#1"}}',
    );
    expect(callInitiateData('c1', null, '9', 'Bob')).toMatchObject({ caller_id: 'unknown', caller_name: 'Unknown User' });
    expect(JSON.stringify(callSignalFrame('c1', { id: 7, username: 'alice' }, '9', 'ice_candidate', { candidate: 'x' }))).toBe(
      '{"type":"call_signal","data":{"call_id":"c1","caller_id":"7","callee_id":"9","caller_name":"alice","ice_candidate":{"candidate":"x"}}}',
    );
    expect(JSON.stringify(callSignalFrame('c1', null, '9', 'webrtc_offer', { type: 'offer', sdp: 's' }))).toBe(
      '{"type":"call_signal","data":{"call_id":"c1","callee_id":"9","webrtc_offer":{"type":"offer","sdp":"s"}}}',
    );
    expect(JSON.stringify(callResponseFrame('call_accept', initiate()))).toBe(
      '{"type":"call_accept","data":{"call_id":"call_1_abc","caller_id":"9","callee_id":"7","caller_name":"bob"}}',
    );
    expect(JSON.stringify(callEndFrame('c1', { id: 7, username: 'alice' }, '9'))).toBe(
      '{"type":"call_end","data":{"call_id":"c1","caller_id":"7","callee_id":"9","caller_name":"alice"}}',
    );
    expect(newCallId(1700000000000, 0.5)).toBe('call_1700000000000_i');
    expect(newCallId(1, 0.123456789)).toMatch(/^call_1_[0-9a-z]{1,9}$/);
  });

  it('without a signed-in user the initiation names the caller "unknown"', async () => {
    const h = makeHarness();
    h.user = null;
    await outgoing(h);
    expect(h.initiations).toEqual([{ call_id: expect.stringMatching(/^call_\d+_/), caller_id: 'unknown', callee_id: BOB, caller_name: 'Unknown User', callee_name: 'bob' }]);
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
    expect(h.sent.map((f) => last(Object.keys(f.data as object)))).toEqual(['caller_name', 'webrtc_answer']);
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

  it("a clean-up timer of an ended call leaves a newer call alone", async () => {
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
    expect(h.sent.slice(before)).toEqual([
      { type: 'call_decline', data: { call_id: 'call_9_other', caller_id: '11', callee_id: ME, caller_name: 'carol' } },
    ]);

    const s = makeHarness();
    s.store.setState({ isSessionActive: true });
    s.handlers.handleIncomingCall(initiate());
    expect(s.store.getState().currentCall).toBeNull();
    expect(s.sent.map((f) => f.type)).toEqual(['call_decline']);
  });

  it("nothing of the callee's network or microphone leaves before Accept; then one answer carries the microphone", async () => {
    // The offer and a candidate come before Accept, and before the microphone opens after it.
    for (const offerWhen of ['before accept', 'while the microphone opens', 'after the microphone is open'] as const) {
      const h = makeHarness();
      const cand = { call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, ice_candidate: { candidate: 'c1' } };
      await incoming(h);
      if (offerWhen === 'before accept') {
        h.handlers.handleCallSignal(offerFrom(BOB));
        h.handlers.handleCallSignal(cand);
        await h.settle();
        expect(FakePeerConnection.all).toHaveLength(0);
        expect(h.sent).toEqual([]);
        expect(h.captures).toHaveLength(0);
      }
      h.holdDevices = true;
      h.store.getState().acceptCall('call_1_abc');
      await h.settle();
      if (offerWhen === 'while the microphone opens') {
        h.handlers.handleCallSignal(offerFrom(BOB));
        h.handlers.handleCallSignal(cand);
        await h.settle();
        expect(FakePeerConnection.all).toHaveLength(0);
      }
      h.holdDevices = false;
      await h.deliver();
      if (offerWhen === 'after the microphone is open') {
        expect(FakePeerConnection.all).toHaveLength(0);
        h.handlers.handleCallSignal(offerFrom(BOB));
        h.handlers.handleCallSignal(cand);
        await h.settle();
      }
      expect(FakePeerConnection.all).toHaveLength(1);
      const pc = FakePeerConnection.all[0];
      expect(pc.added).toEqual([h.contexts[0].output.tracks[0]]);
      expect(pc.candidates).toEqual([{ candidate: 'c1' }]);
      expect(sentTypes(h)).toEqual(['call_accept', 'call_signal']);
      expect(Object.keys(h.sent[1].data as object)).toContain('webrtc_answer');
    }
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

  it('the caller keeps its one connection and microphone through Accept, ignores an offer, and clean-up frees everything', async () => {
    const h = makeHarness();
    const call = await outgoing(h);
    const first = FakePeerConnection.all[0];
    first.ontrack?.({ streams: [new FakeStream('remote-1')], track: null });
    await h.settle();
    expect(h.elements[0]).toMatchObject({ id: 'legacy-call-audio', volume: 0.5, paused: false });
    h.handlers.handleCallAccepted({ call_id: call.id, caller_id: ME, callee_id: BOB });
    // A callee that offers anyway would cross the caller's offer: it is not taken.
    h.handlers.handleCallSignal({ ...offerFrom(BOB), call_id: call.id });
    await h.settle();
    expect(h.store.getState().currentCall?.status).toBe('connected');
    expect(FakePeerConnection.all).toEqual([first]);
    expect(first.closed).toBe(false);
    expect(h.captures).toHaveLength(1);
    expect(h.captures[0].tracks[0].readyState).toBe('live');
    // The stream the permission request opened is not kept beside the gain stage's.
    expect(h.permissionStream).toBeNull();

    const remote = h.store.getState().remoteStream as unknown as FakeStream;
    h.store.getState().endCall();
    vi.advanceTimersByTime(1000);
    expect(first.closed).toBe(true);
    expect(h.captures.every((c) => c.tracks[0].readyState === 'ended')).toBe(true);
    expect(remote.tracks[0].readyState).toBe('ended');
    expect(h.elements[0].removed).toBe(true);
    expect(h.contexts.every((c) => c.state === 'closed')).toBe(true);
    expect(h.permissionStream).toBeNull();
  });

  it.each([
    // How many of the set-up's waits (permission, capture, fallback stream) have answered at the hang-up.
    ['the permission request', 0, false],
    ['the gain capture', 1, false],
    ['the fallback stream after a failed gain stage', 1, true],
  ])('hanging up while %s is under way leaves no microphone open', async (_what, answered, gainFails) => {
    const h = makeHarness();
    // The direct capture fails; the plain stream of the permission manager comes after.
    if (gainFails) h.denyCapture = () => true;
    h.holdDevices = true;
    h.store.getState().startCallWithFriend(BOB, 'bob');
    await h.settle();
    for (let i = 0; i < answered; i++) {
      for (const f of h.waiting.splice(0)) f();
      await h.settle();
    }
    h.store.getState().endCall();
    vi.advanceTimersByTime(1000);
    h.holdDevices = false;
    await h.deliver();
    expect(h.store.getState()).toMatchObject({ localStream: null, currentCall: null });
    expect(h.captures.every((c) => c.tracks.every((t) => t.readyState === 'ended'))).toBe(true);
    expect(h.permissionStream).toBeNull();
    expect(FakePeerConnection.all).toHaveLength(0);
  });

  it('mute reaches every local track, also of a stream adopted without the gain stage', async () => {
    const h = makeHarness();
    h.denyCapture = () => true;
    h.store.getState().toggleMute();
    await outgoing(h);
    const stream = h.store.getState().localStream as unknown as FakeStream;
    expect(stream).toBe(h.permissionStream);
    stream.tracks.push(new FakeTrack('audio', 'second'));
    expect(stream.tracks[0].enabled).toBe(false);
    h.store.getState().toggleMute();
    h.store.getState().toggleMute();
    expect(stream.tracks.map((t) => t.enabled)).toEqual([false, false]);
    expect(FakePeerConnection.all[0].senders.every((x) => x.track?.enabled === false)).toBe(true);
  });

  it('signalling logs name the frame and its target, never descriptions or candidates', async () => {
    const h = makeHarness();
    const call = await outgoing(h);
    FakePeerConnection.all[0].onicecandidate?.({ candidate: { candidate: CANDIDATE_TEXT, toJSON: () => ({ candidate: CANDIDATE_TEXT }) } });
    h.handlers.handleCallSignal({ call_id: call.id, caller_id: BOB, callee_id: ME, webrtc_answer: { type: 'answer', sdp: SDP_TEXT } });
    h.handlers.handleCallSignal({ call_id: call.id, caller_id: BOB, callee_id: ME, ice_candidate: { candidate: CANDIDATE_TEXT } });
    await h.settle();
    expect(sentTypes(h)).toEqual(['call_signal:offer', 'call_signal']);
    const text = JSON.stringify(h.logs);
    expect(text).toContain('call_signal');
    expect(text).toContain(BOB);
    expect(text).not.toContain(SDP_TEXT);
    expect(text).not.toContain('192.0.2.7');
  });
});

describe('candidates', () => {
  it('are held until the remote description is set, then added in order; a bad one does not stop the rest', async () => {
    const h = makeHarness();
    await incoming(h);
    const cand = (n: number) => ({ call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, ice_candidate: { candidate: `c${n}` } });
    h.handlers.handleCallSignal(cand(1));
    h.handlers.handleCallSignal(cand(2));
    h.handlers.handleCallSignal(cand(3));
    await h.settle();
    expect(FakePeerConnection.all).toHaveLength(0);
    const realCreate = FakePeerConnection.prototype.addIceCandidate;
    FakePeerConnection.prototype.addIceCandidate = function (this: FakePeerConnection, c: { candidate: string }) {
      this.failCandidates.add('c2');
      return realCreate.call(this, c);
    };
    try {
      h.handlers.handleCallSignal(offerFrom(BOB));
      await h.settle();
      expect(FakePeerConnection.all).toHaveLength(0);
      h.store.getState().acceptCall('call_1_abc');
      await h.settle();
    } finally {
      FakePeerConnection.prototype.addIceCandidate = realCreate;
    }
    const pc = FakePeerConnection.all[0];
    expect(pc.candidates).toEqual([{ candidate: 'c1' }, { candidate: 'c3' }]);
    // Later ones go straight in.
    h.handlers.handleCallSignal(cand(4));
    await h.settle();
    expect(last(pc.candidates)).toEqual({ candidate: 'c4' });
    expect(h.store.getState().currentCall?.status).toBe('connected');
  });

  it('a stale answer is ignored; a failed offer ends the call on both sides', async () => {
    const h = makeHarness();
    const call = await outgoing(h);
    const answer = { call_id: call.id, caller_id: BOB, callee_id: ME, webrtc_answer: { type: 'answer', sdp: SDP_TEXT } };
    h.handlers.handleCallSignal(answer);
    await h.settle();
    h.handlers.handleCallSignal(answer);
    await h.settle();
    expect(h.store.getState().currentCall?.status).toBe('outgoing');

    const b = makeHarness();
    await incoming(b);
    b.store.getState().acceptCall('call_1_abc');
    await b.settle();
    FakePeerConnection.prototype.setRemoteDescription = async function () {
      throw new Error('bad offer');
    };
    try {
      b.handlers.handleCallSignal(offerFrom(BOB));
      await b.settle();
    } finally {
      delete (FakePeerConnection.prototype as Partial<FakePeerConnection>).setRemoteDescription;
    }
    expect(b.store.getState().currentCall?.status).toBe('ended');
    expect(last(b.sent)?.type).toBe('call_end');
  });
});

describe('mute, deafen and volumes', () => {
  it.each([
    // The user's steps, then mute and deafen after each; the track follows mute.
    [['deafen', 'undeafen'], [[true, true], [false, false]]],
    [['mute', 'deafen', 'undeafen'], [[true, false], [true, true], [true, false]]],
    [['mute', 'deafen', 'deafen'], [[true, false], [true, true], [true, false]]],
    // Speaking again while deafened ends the deafening; undeafening later is a fresh deafen.
    [['deafen', 'unmute'], [[true, true], [false, false]]],
    [['mute', 'deafen', 'unmute', 'deafen', 'undeafen'], [[true, false], [true, true], [false, false], [true, true], [false, false]]],
  ] as const)('mute and deafen: %j gives %j', async (steps, after) => {
    const h = makeHarness();
    await outgoing(h);
    const track = h.contexts[0].output.tracks[0];
    steps.forEach((step, i) => {
      const s = h.store.getState();
      if (step === 'mute' || step === 'unmute') s.toggleMute();
      else s.toggleDeafen();
      const now = h.store.getState();
      expect([now.isMuted, now.isDeafened]).toEqual(after[i]);
      expect(track.enabled).toBe(!now.isMuted);
      expect(now.currentCall).toMatchObject({ isMuted: now.isMuted, isDeafened: now.isDeafened });
    });
  });

  it('mute disables the track; deafen and the output volume reach the remote element', async () => {
    const h = makeHarness();
    await outgoing(h);
    const track = h.contexts[0].output.tracks[0];
    h.store.getState().toggleMute();
    expect(track.enabled).toBe(false);
    expect(h.store.getState().currentCall?.isMuted).toBe(true);
    h.store.getState().toggleMute();
    expect(track.enabled).toBe(true);

    FakePeerConnection.all[0].ontrack?.({ streams: [new FakeStream('remote')], track: null });
    const el = h.elements[0];
    h.store.getState().setOutputVolume(40);
    expect(el.volume).toBe(0.4);
    h.store.getState().toggleDeafen();
    expect(el.volume).toBe(0);
    h.store.getState().setOutputVolume(80);
    expect(el.volume).toBe(0);
    h.store.getState().setOutputVolume(40);
    h.store.getState().toggleDeafen();
    expect(el.volume).toBe(0.4);
    expect(h.store.getState().currentCall?.isDeafened).toBe(false);
  });

  it.each([
    [150, 100, 1],
    [-5, 0, 0],
    [37, 37, 0.37],
  ])('setInputVolume(%s) during a call stores %s and sets the gain to %s', async (value, stored, gain) => {
    const h = makeHarness();
    await outgoing(h);
    h.store.getState().setInputVolume(value);
    expect(h.store.getState().inputVolume).toBe(stored);
    expect(h.contexts[0].gains[0].gain.value).toBe(gain);
  });

  it('setOutputVolume clamps; without a call an input volume opens no microphone', () => {
    const h = makeHarness();
    h.store.getState().setOutputVolume(300);
    expect(h.store.getState().outputVolume).toBe(100);
    h.store.getState().setInputVolume(20);
    expect(h.store.getState().inputVolume).toBe(20);
    expect(h.captures).toHaveLength(0);
  });
});

describe('devices and permission', () => {
  it('initialisation lists the devices without opening the microphone or asking', async () => {
    // Before consent the platform gives no names or ids; after it, the first of each is chosen.
    for (const consent of [false, true]) {
      const h = makeHarness();
      h.consent = consent;
      await h.store.getState().initializeAudioDevices();
      expect(h.store.getState()).toMatchObject(
        consent
          ? { selectedInputDevice: 'mic-1', selectedOutputDevice: 'spk-1', hasAudioPermission: true }
          : { selectedInputDevice: null, selectedOutputDevice: null, hasAudioPermission: false },
      );
      expect(h.store.getState().availableInputDevices).toHaveLength(1);
      expect(h.dialogAsks).toEqual([]);
      expect(h.captures).toEqual([]);
      expect(h.permissionStream).toBeNull();
    }
  });

  it("the first call asks in the launcher's dialog; later calls do not ask again", async () => {
    const h = makeHarness();
    const first = await outgoing(h);
    expect(h.dialogAsks).toEqual([true]);
    h.store.getState().endCall();
    vi.advanceTimersByTime(1000);
    expect(first.id).toBeTruthy();
    await outgoing(h);
    expect(h.dialogAsks).toEqual([true, false]);
  });

  it('a refused microphone leaves the call without local audio; the caller still offers, to hear the callee', async () => {
    const h = makeHarness();
    h.denyMicrophone = true;
    await outgoing(h);
    expect(h.store.getState()).toMatchObject({ currentCall: { status: 'outgoing' }, localStream: null });
    expect(sentTypes(h)).toEqual(['call_signal:offer']);
    expect(FakePeerConnection.all[0].added).toEqual([]);
    expect(h.initiations).toHaveLength(1);
  });

  it('nothing is sent without a connected socket; an unopened one is logged', async () => {
    const h = makeHarness();
    h.socket.open = false;
    await outgoing(h);
    expect(h.sent).toEqual([]);
    expect(JSON.stringify(h.logs)).toContain('WebSocket not in OPEN state, cannot send call signal');
  });

  it('choosing a speaker during a call routes the call audio and keeps its volume', async () => {
    const h = makeHarness();
    await outgoing(h);
    FakePeerConnection.all[0].ontrack?.({ streams: [new FakeStream('remote')], track: null });
    h.store.getState().toggleDeafen();
    await h.store.getState().selectOutputDevice('spk-2');
    expect(h.elements[0]).toMatchObject({ sinkId: 'spk-2', volume: 0 });
  });

  it('choosing a microphone during a call swaps the sent track in place and stops the old capture', async () => {
    const h = makeHarness();
    await outgoing(h);
    const pc = FakePeerConnection.all[0];
    h.store.getState().toggleMute();
    await h.store.getState().selectInputDevice('mic-2');
    expect(FakePeerConnection.all).toHaveLength(1);
    const newTrack = h.contexts.filter((c) => c.gains.length > 0)[1].output.tracks[0];
    expect(pc.senders[0].track).toBe(newTrack);
    expect(newTrack.enabled).toBe(false);
    expect(h.captures[0].tracks[0].readyState).toBe('ended');
    expect(h.store.getState().selectedInputDevice).toBe('mic-2');
  });
});

describe('a call that does not connect ends', () => {
  const setState = (pc: FakePeerConnection, state: string) => {
    pc.connectionState = state;
    pc.onconnectionstatechange?.();
  };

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

  it('an answered call ends when its connection does not come up within the time-out, and not once it has', async () => {
    for (const comesUp of [false, true]) {
      const h = makeHarness({ timings: { ringTimeoutMs: 30_000, disconnectGraceMs: 5_000 } });
      const call = await outgoing(h);
      vi.advanceTimersByTime(20_000);
      h.handlers.handleCallAccepted({ call_id: call.id, caller_id: ME, callee_id: BOB });
      if (comesUp) setState(FakePeerConnection.all[0], 'connected');
      vi.advanceTimersByTime(29_999);
      expect(h.store.getState().currentCall?.status).toBe('connected');
      vi.advanceTimersByTime(60_000);
      expect(h.store.getState().currentCall?.status ?? null).toBe(comesUp ? 'connected' : null);
      expect(h.sent.some((f) => f.type === 'call_end')).toBe(!comesUp);
    }
  });

  it.each([
    // connection states in order, ms waited after them → whether the call ended (and call_end was sent)
    [['failed'], 0, true],
    [['disconnected'], 4_999, false],
    [['disconnected'], 5_000, true],
    [['disconnected', 'connected'], 5_000, false],
    [['disconnected', 'failed'], 0, true],
  ] as const)('connection states %j, then %s ms: ended %s', async (states, wait, ended) => {
    const h = makeHarness({ timings: { ringTimeoutMs: 45_000, disconnectGraceMs: 5_000 } });
    const call = await outgoing(h);
    h.handlers.handleCallAccepted({ call_id: call.id, caller_id: ME, callee_id: BOB });
    const pc = FakePeerConnection.all[0];
    setState(pc, 'connected');
    for (const st of states) setState(pc, st);
    vi.advanceTimersByTime(wait);
    expect(h.store.getState().currentCall?.status).toBe(ended ? 'ended' : 'connected');
    expect(h.sent.some((f) => f.type === 'call_end')).toBe(ended);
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
