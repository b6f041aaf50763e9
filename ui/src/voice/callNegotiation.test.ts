import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BOB,
  CANDIDATE_TEXT,
  FakePeerConnection,
  FakeStream,
  incoming,
  last,
  makeHarness,
  ME,
  offerFrom,
  outgoing,
  SDP_TEXT,
  sentTypes,
} from '../test/voiceFakes';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('the one offer of a call', () => {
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

  it('nothing is sent without a connected socket; an unopened one is logged', async () => {
    const h = makeHarness();
    h.socket.open = false;
    await outgoing(h);
    expect(h.sent).toEqual([]);
    expect(JSON.stringify(h.logs)).toContain('WebSocket not in OPEN state, cannot send call signal');
  });
});

describe('each call starts afresh', () => {
  it('an offer and candidates held for an ended call never reach the next one, and the role follows the new call', async () => {
    const h = makeHarness();
    const cand = (callId: string, candidate: string) => ({ call_id: callId, caller_id: BOB, callee_id: ME, ice_candidate: { candidate } });
    await incoming(h);
    h.handlers.handleCallSignal(offerFrom(BOB));
    h.handlers.handleCallSignal(cand('call_1_abc', 'c-old'));
    await h.settle();
    h.handlers.handleCallEnded({ call_id: 'call_1_abc', caller_id: BOB, callee_id: ME });
    vi.advanceTimersByTime(1000);
    expect(h.store.getState().currentCall).toBeNull();

    await incoming(h, { call_id: 'call_2_new' });
    h.store.getState().acceptCall('call_2_new');
    await h.settle();
    // The first call's offer waited for an Accept that never came: it is not answered now.
    expect(FakePeerConnection.all).toHaveLength(0);
    expect(sentTypes(h)).toEqual(['call_accept']);
    h.handlers.handleCallSignal(offerFrom(BOB, { call_id: 'call_2_new' }));
    h.handlers.handleCallSignal(cand('call_2_new', 'c-new'));
    await h.settle();
    expect(FakePeerConnection.all).toHaveLength(1);
    expect(FakePeerConnection.all[0].candidates).toEqual([{ candidate: 'c-new' }]);

    // This side was the callee; calling out makes it the caller, which offers.
    h.store.getState().endCall();
    vi.advanceTimersByTime(1000);
    await outgoing(h);
    expect(last(sentTypes(h))).toBe('call_signal:offer');
    expect(FakePeerConnection.all).toHaveLength(2);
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

describe('a call that does not connect ends', () => {
  const setState = (pc: FakePeerConnection, state: string) => {
    pc.connectionState = state;
    pc.onconnectionstatechange?.();
  };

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
