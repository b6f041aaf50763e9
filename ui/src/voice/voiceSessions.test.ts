import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CANDIDATE_TEXT, FakePeerConnection, FakeStream, makeHarness, SDP_TEXT, type FakeAudioContext, type Harness } from '../test/voiceFakes';
import { MAX_ICE_RESTARTS, newParticipantId, newSessionId, offersTo } from './voiceSessions';

const NOW = new Date('2026-05-01T12:00:00Z').getTime();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

type Data = Record<string, unknown>;
const frames = (h: Harness, type?: string) => h.sent.filter((f) => !type || f.type === type).map((f) => f.data as Data);
const signals = (h: Harness, kind?: string) => frames(h, 'webrtc_signal').filter((d) => !kind || d.signal_type === kind);

/** A participant as the backend describes one, with an id made `ms` away from this user's. */
const member = (name: string, ms: number) => ({
  id: `user_${NOW + ms}_${name}`,
  name,
  is_muted: false,
  is_deafened: false,
  is_talking: false,
  joined_at: '2026-05-01T11:59:00Z',
});
const news = (sessionId: string, data: Data, participantId = 'x') => ({
  signal_type: 'ParticipantUpdate',
  session_id: sessionId,
  participant_id: participantId,
  data,
});
const signal = (sessionId: string, source: string, kind: string, body: unknown, target?: string) => ({
  signal_type: 'WebRTCSignal',
  session_id: sessionId,
  participant_id: target,
  data: { signal_type: kind, source_participant_id: source, target_participant_id: target, signal_data: body },
});

async function created(h: Harness, limit?: number) {
  const session = await h.store.getState().createSession('Raid', limit);
  await h.settle();
  return { id: session.id, me: h.store.getState().localParticipant!.id };
}

async function joined(h: Harness, sessionId = 'vs_1') {
  await h.store.getState().joinSession(sessionId, 'alice');
  await h.settle();
  return h.store.getState().localParticipant!.id;
}

async function arrive(h: Harness, sessionId: string, p: ReturnType<typeof member>) {
  h.handlers.handleVoiceSignal(news(sessionId, { action: 'joined', participant: p }, p.id));
  await h.settle();
}

const remoteIds = (h: Harness) =>
  h.store
    .getState()
    .getCurrentSessionParticipants()
    .map((p) => p.id)
    .filter((id) => id !== h.store.getState().localParticipant?.id);

describe('making and joining a session', () => {
  it('creating opens the microphone, makes this user the offerer and sends the frame; the backend renames it', async () => {
    const h = makeHarness();
    const { id, me } = await created(h, 4);
    expect(id).toMatch(/^session_\d+_[0-9a-z]{1,9}$/);
    expect(me).toMatch(/^user_\d+_[0-9a-z]{1,5}$/);
    const s = h.store.getState();
    expect(s).toMatchObject({ isSessionActive: true, currentSession: { name: 'Raid', maxParticipants: 4, isActive: true } });
    expect(s.getCurrentSessionParticipants()).toEqual([
      expect.objectContaining({ id: me, name: 'You', isOfferer: true, stream: s.localStream, connectionState: 'new' }),
    ]);
    expect(JSON.stringify(h.sent)).toBe(
      JSON.stringify([{ type: 'create_voice_session', data: { session_name: 'Raid', creator_id: me, max_participants: 4 } }]),
    );
    s.updateSessionId('vs_9');
    expect(h.store.getState().currentSession!.id).toBe('vs_9');
    expect(newSessionId(1700000000000, 0.5)).toBe('session_1700000000000_i');
    expect(newParticipantId(1700000000000, 0.5)).toBe('user_1700000000000_i');
  });

  it('joining names this user, is not the offerer and sends the join; a refused microphone sets nothing', async () => {
    const h = makeHarness();
    const me = await joined(h);
    expect(h.store.getState().currentSession).toMatchObject({ id: 'vs_1', name: 'Voice Session', maxParticipants: 8 });
    expect(h.store.getState().localParticipant).toMatchObject({ name: 'alice', isOfferer: false });
    expect(h.sent).toEqual([{ type: 'join_voice_session', data: { session_id: 'vs_1', participant_id: me, participant_name: 'alice' } }]);

    const d = makeHarness();
    d.denyMicrophone = true;
    await expect(d.store.getState().joinSession('vs_1', 'alice')).rejects.toThrow();
    expect(d.store.getState()).toMatchObject({ currentSession: null, isSessionActive: false });
    expect(d.sent).toEqual([]);
  });

  it('making a session while in one leaves the first: its leave is sent and its connections closed', async () => {
    const h = makeHarness();
    const first = await created(h);
    await arrive(h, first.id, member('bob', 5000));
    const bobPc = FakePeerConnection.all[0];
    h.sent = [];
    await h.store.getState().joinSession('vs_2', 'alice');
    expect(h.sent.map((f) => f.type)).toEqual(['leave_voice_session', 'join_voice_session']);
    expect(h.sent[0].data).toEqual({ session_id: first.id, participant_id: first.me });
    expect(bobPc.closed).toBe(true);
    expect(h.store.getState().currentSession?.id).toBe('vs_2');
    // The microphone went on for the new session.
    expect(h.store.getState().localStream).not.toBeNull();
  });

  it('frames are not sent without an open socket; the session still exists here', async () => {
    const h = makeHarness();
    h.socket.open = false;
    await created(h);
    expect(h.sent).toEqual([]);
    expect(JSON.stringify(h.logs)).toContain('WebSocket not in OPEN state, cannot send voice session creation message');
    expect(h.store.getState().isSessionActive).toBe(true);
  });
});

describe('the mesh', () => {
  it('who offers: the smaller id, compared as text', () => {
    const cases: [string, string, boolean][] = [
      [`user_${NOW}_a`, `user_${NOW + 3000}_b`, true],
      [`user_${NOW + 3000}_b`, `user_${NOW}_a`, false],
      [`user_${NOW}_a`, `user_${NOW}_b`, true],
      ['user_9_a', 'user_10_a', false],
    ];
    for (const [self, other, offers] of cases) expect(offersTo(self, other), `${self} vs ${other}`).toBe(offers);
  });

  it('a newer participant gets an offer from this user; an older one is waited for', async () => {
    const h = makeHarness();
    const { id } = await created(h);
    const newer = member('bob', 5000);
    const older = member('cy', -5000);
    await arrive(h, id, newer);
    await arrive(h, id, older);
    expect(remoteIds(h)).toEqual([newer.id, older.id]);
    expect(h.store.getState().getParticipantById(older.id)).toMatchObject({ name: 'cy', volume: 50, isOfferer: false, connectionState: 'new' });
    expect(signals(h, 'offer').map((d) => d.target_participant_id)).toEqual([newer.id]);
    // Every connection carries the microphone.
    const local = h.store.getState().localStream as unknown as FakeStream;
    expect(FakePeerConnection.all.map((pc) => pc.added)).toEqual([local.tracks, local.tracks]);
  });

  it('capacity: a session of 2 that holds this user and one other refuses the next', async () => {
    const h = makeHarness();
    const { id } = await created(h, 2);
    await arrive(h, id, member('bob', 5000));
    await arrive(h, id, member('cy', 6000));
    expect(remoteIds(h)).toEqual([member('bob', 5000).id]);
    expect(FakePeerConnection.all).toHaveLength(1);
    expect(JSON.stringify(h.logs)).toContain('Session is at maximum capacity');
  });

  it('full_list: every listed participant gets a connection and this user keeps its own entry; older ones offer', async () => {
    const h = makeHarness();
    const me = await joined(h);
    const stream = h.store.getState().localStream;
    const [ann, bob] = [member('ann', -9000), member('bob', -4000)];
    h.handlers.handleVoiceSignal(news('vs_1', { action: 'full_list', participants: [ann, { id: me, name: 'alice' }, bob] }, me));
    await h.settle();
    const list = h.store.getState().getCurrentSessionParticipants();
    expect(list.map((p) => p.id)).toEqual([me, ann.id, bob.id]);
    expect(list[0]).toMatchObject({ name: 'alice', stream, peerConnection: null });
    expect(list.slice(1).every((p) => p.peerConnection !== null)).toBe(true);
    expect(signals(h)).toEqual([]);
  });

  it('full_list: a listed participant with a newer id (a clock behind) is offered to, so no pair waits on the other', async () => {
    const h = makeHarness();
    await joined(h);
    const ahead = member('dee', 4000);
    h.handlers.handleVoiceSignal(news('vs_1', { action: 'full_list', participants: [member('ann', -9000), ahead] }));
    await h.settle();
    expect(signals(h, 'offer').map((d) => d.target_participant_id)).toEqual([ahead.id]);
  });

  it('an offer is answered on a new connection, the first one closed; a candidate held before it is added after the answer', async () => {
    const h = makeHarness();
    const me = await joined(h);
    const ann = member('ann', -9000);
    h.handlers.handleVoiceSignal(news('vs_1', { action: 'full_list', participants: [ann] }));
    await h.settle();
    const first = FakePeerConnection.all[0];
    h.handlers.handleVoiceSignal(signal('vs_1', ann.id, 'ice-candidate', { candidate: CANDIDATE_TEXT }, me));
    await h.settle();
    expect(h.store.getState().getParticipantById(ann.id)!.iceCandidateQueue).toHaveLength(1);
    h.handlers.handleVoiceSignal(signal('vs_1', ann.id, 'offer', { type: 'offer', sdp: SDP_TEXT }, me));
    await h.settle();
    const second = FakePeerConnection.all[1];
    expect(first.closed).toBe(true);
    expect(h.store.getState().getParticipantById(ann.id)).toMatchObject({ peerConnection: second, iceCandidateQueue: [] });
    expect(second.candidates).toEqual([{ candidate: CANDIDATE_TEXT }]);
    expect(signals(h)).toEqual([
      { signal_type: 'answer', target_participant_id: ann.id, source_participant_id: me, session_id: 'vs_1', signal_data: { type: 'answer', sdp: SDP_TEXT } },
    ]);
    // Its candidates go to that participant only.
    second.onicecandidate?.({ candidate: { toJSON: () => ({ candidate: CANDIDATE_TEXT }) } });
    first.onicecandidate?.({ candidate: { toJSON: () => ({ candidate: 'stale' }) } });
    expect(signals(h, 'ice-candidate').map((d) => [d.target_participant_id, d.signal_data])).toEqual([[ann.id, { candidate: CANDIDATE_TEXT }]]);
    // State changes and remote audio land on the participant.
    second.connectionState = 'connected';
    second.onconnectionstatechange?.();
    second.ontrack?.({ streams: [new FakeStream('ann')], track: null });
    await h.settle();
    expect(h.store.getState().getParticipantById(ann.id)).toMatchObject({ connectionState: 'connected', audioElement: h.elements[0] });
    expect(h.elements[0]).toMatchObject({ volume: 0.5, paused: false, autoplay: true });
    // Nothing of the descriptions or candidates is logged.
    expect(JSON.stringify(h.logs)).not.toContain(SDP_TEXT);
    expect(JSON.stringify(h.logs)).not.toContain(CANDIDATE_TEXT);
  });
});

describe('a leg that fails is set up again', () => {
  const ANSWER = { type: 'answer', sdp: SDP_TEXT };

  /** This user (the older id, so the offering side) with Bob on a connected leg. */
  async function connectedToBob(h: Harness) {
    const { id, me } = await created(h);
    const bob = member('bob', 5000);
    await arrive(h, id, bob);
    h.handlers.handleVoiceSignal(signal(id, bob.id, 'answer', ANSWER, me));
    await h.settle();
    const pc = FakePeerConnection.all[0];
    pc.becomes('connected');
    await h.settle();
    return { id, me, bob, pc };
  }

  it('the offering side restarts ICE on the same connection when it fails, and again after each recovery', async () => {
    const h = makeHarness();
    const { id, me, bob, pc } = await connectedToBob(h);
    expect(signals(h, 'offer')).toHaveLength(1);

    pc.becomes('failed');
    await h.settle();
    expect(h.store.getState().getParticipantById(bob.id)).toMatchObject({ peerConnection: pc, connectionState: 'failed' });
    expect(FakePeerConnection.all).toEqual([pc]);
    expect(pc.closed).toBe(false);
    expect(pc.offerOptions).toEqual([undefined, { iceRestart: true }]);
    const restart = signals(h, 'offer')[1];
    expect(restart).toEqual({
      signal_type: 'offer',
      target_participant_id: bob.id,
      source_participant_id: me,
      session_id: id,
      signal_data: { type: 'offer', sdp: SDP_TEXT },
    });
    // The answer completes it on that connection.
    h.handlers.handleVoiceSignal(signal(id, bob.id, 'answer', ANSWER, me));
    await h.settle();
    expect(pc.signalingState).toBe('stable');
    pc.becomes('connected');
    // Back up, a later failure is restarted too: the count starts again.
    for (let i = 0; i < MAX_ICE_RESTARTS + 1; i++) {
      pc.becomes('failed');
      await h.settle();
      h.handlers.handleVoiceSignal(signal(id, bob.id, 'answer', ANSWER, me));
      await h.settle();
      pc.becomes('connected');
    }
    expect(signals(h, 'offer')).toHaveLength(2 + MAX_ICE_RESTARTS + 1);
  });

  it('a leg that never comes back is restarted a few times, one offer at a time, then left to the membership news', async () => {
    const h = makeHarness();
    const { id, me, bob, pc } = await connectedToBob(h);
    pc.becomes('failed');
    await h.settle();
    // No answer yet: another failure report makes no second offer over the first.
    pc.becomes('failed');
    await h.settle();
    expect(signals(h, 'offer')).toHaveLength(2);
    for (let i = 1; i < MAX_ICE_RESTARTS + 2; i++) {
      h.handlers.handleVoiceSignal(signal(id, bob.id, 'answer', ANSWER, me));
      await h.settle();
      pc.becomes('checking');
      pc.becomes('failed');
      await h.settle();
    }
    expect(signals(h, 'offer')).toHaveLength(1 + MAX_ICE_RESTARTS);
    expect(JSON.stringify(h.logs)).toContain(`did not come back after ${MAX_ICE_RESTARTS} ICE restarts`);
  });

  it('a drop to "disconnected" is restarted only when it outlasts the grace', async () => {
    const h = makeHarness();
    const { pc } = await connectedToBob(h);
    pc.becomes('disconnected');
    await vi.advanceTimersByTimeAsync(9_000);
    pc.becomes('connected');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(signals(h, 'offer')).toHaveLength(1);

    pc.becomes('disconnected');
    await vi.advanceTimersByTimeAsync(9_000);
    expect(signals(h, 'offer')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    await h.settle();
    expect(pc.offerOptions).toEqual([undefined, { iceRestart: true }]);
    expect(signals(h, 'offer')).toHaveLength(2);
  });

  it('the answering side does not offer; it answers the restart on the connection it has', async () => {
    const h = makeHarness();
    const me = await joined(h);
    const ann = member('ann', -9000);
    h.handlers.handleVoiceSignal(news('vs_1', { action: 'full_list', participants: [ann] }));
    await h.settle();
    h.handlers.handleVoiceSignal(signal('vs_1', ann.id, 'offer', { type: 'offer', sdp: SDP_TEXT }, me));
    await h.settle();
    const leg = FakePeerConnection.all[1];
    expect(h.store.getState().getParticipantById(ann.id)!.peerConnection).toBe(leg);
    leg.becomes('connected');
    leg.becomes('failed');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(signals(h, 'offer')).toEqual([]);

    const restart = { type: 'offer', sdp: `${SDP_TEXT} restart` };
    h.handlers.handleVoiceSignal(signal('vs_1', ann.id, 'offer', restart, me));
    h.handlers.handleVoiceSignal(signal('vs_1', ann.id, 'ice-candidate', { candidate: CANDIDATE_TEXT }, me));
    await h.settle();
    expect(FakePeerConnection.all).toHaveLength(2);
    expect(leg.closed).toBe(false);
    expect(leg.remoteDescription).toEqual(restart);
    expect(h.store.getState().getParticipantById(ann.id)!.peerConnection).toBe(leg);
    expect(leg.candidates).toEqual([{ candidate: CANDIDATE_TEXT }]);
    expect(signals(h, 'answer').map((d) => d.target_participant_id)).toEqual([ann.id, ann.id]);
    // Its sent track stays the one it had: nothing was added again.
    expect(leg.added).toHaveLength(1);
  });
});

describe('ruling: a signal is acted on only for the current session from a known participant', () => {
  it('offers from another session, an unknown source, this user itself, or for someone else change and send nothing', async () => {
    const h = makeHarness();
    const { id, me } = await created(h);
    const bob = member('bob', 5000);
    await arrive(h, id, bob);
    h.sent = [];
    const before = FakePeerConnection.all.length;
    const offer = { type: 'offer', sdp: SDP_TEXT };
    const ignored = [
      signal('vs_other', bob.id, 'offer', offer, me),
      signal(id, 'user_1_stranger', 'offer', offer, me),
      signal(id, me, 'offer', offer, me),
      signal(id, bob.id, 'offer', offer, 'user_1_someone_else'),
      { ...signal(id, bob.id, 'offer', offer, me), session_id: undefined },
    ];
    for (const frame of ignored) h.handlers.handleVoiceSignal(frame);
    h.handlers.handleVoiceSignal(signal(id, 'user_1_stranger', 'ice-candidate', { candidate: CANDIDATE_TEXT }, me));
    await h.settle();
    expect(FakePeerConnection.all).toHaveLength(before);
    expect(h.sent).toEqual([]);
    expect(
      h.store
        .getState()
        .getCurrentSessionParticipants()
        .map((p) => p.iceCandidateQueue.length),
    ).toEqual([0, 0]);
  });

  it('the store sends no signal and answers no offer for anyone outside the session', async () => {
    const h = makeHarness();
    const { me } = await created(h);
    h.sent = [];
    h.store.getState().sendWebRTCSignal('offer', 'user_1_stranger', { type: 'offer' });
    h.store.getState().sendWebRTCSignal('answer', me, { type: 'answer' });
    await h.store.getState().handleOffer('user_1_stranger', { type: 'offer', sdp: SDP_TEXT });
    expect(h.sent).toEqual([]);
    expect(FakePeerConnection.all).toHaveLength(0);
  });

  it('membership news for another session is ignored', async () => {
    const h = makeHarness();
    const { id } = await created(h);
    h.handlers.handleVoiceSignal(news('vs_other', { action: 'joined', participant: member('bob', 5000) }));
    h.handlers.handleVoiceSignal(news('vs_other', { action: 'session_ended', reason: 'creator_left' }));
    await h.settle();
    expect(h.store.getState().currentSession?.id).toBe(id);
    expect(remoteIds(h)).toEqual([]);
  });
});

describe('leaving and the end of a session', () => {
  it('"left" releases that participant; "session_ended" sends the leave and empties the session', async () => {
    const h = makeHarness();
    const me = await joined(h);
    const [ann, bob] = [member('ann', -9000), member('bob', -4000)];
    h.handlers.handleVoiceSignal(news('vs_1', { action: 'full_list', participants: [ann, bob] }));
    await h.settle();
    const [annPc, bobPc] = FakePeerConnection.all;
    h.handlers.handleVoiceSignal(news('vs_1', { action: 'left' }, bob.id));
    expect(bobPc.closed).toBe(true);
    expect(remoteIds(h)).toEqual([ann.id]);

    h.sent = [];
    h.handlers.handleVoiceSignal(news('vs_1', { action: 'session_ended', reason: 'creator_left' }));
    await h.settle();
    expect(h.sent).toEqual([{ type: 'leave_voice_session', data: { session_id: 'vs_1', participant_id: me } }]);
    expect(annPc.closed).toBe(true);
    expect(h.store.getState()).toMatchObject({ currentSession: null, isSessionActive: false, localParticipant: null });
    expect(h.store.getState().sessionHistory).toEqual([expect.objectContaining({ id: 'vs_1', isActive: false })]);
    expect(JSON.stringify(h.logs)).toContain('Session ended because the creator left');
  });
});

describe('ruling: the microphone is shared and counted', () => {
  const vadContext = (h: Harness) => h.contexts.find((c) => c.analysers.length > 0 && c.state !== 'closed') as FakeAudioContext | undefined;

  it('leaving the session stops the capture and voice activity when no call uses them', async () => {
    const h = makeHarness();
    await created(h);
    const stream = h.store.getState().localStream as unknown as FakeStream;
    const vad = vadContext(h)!;
    expect(h.store.getState().audioAnalyser).not.toBeNull();
    await h.store.getState().leaveSession();
    expect(stream.tracks.every((t) => t.readyState === 'ended')).toBe(true);
    expect(h.permissionStream).toBeNull();
    expect(vad.state).toBe('closed');
    expect(h.store.getState()).toMatchObject({ localStream: null, audioContext: null, audioAnalyser: null });
    // The measuring loop has ended: it asks for no further frame.
    h.runFrame();
    expect(h.frames).toEqual([]);
  });

  it('a session made during a call keeps the microphone when the call ends, and stops it when it is left', async () => {
    const h = makeHarness();
    h.store.getState().startCallWithFriend('9', 'bob');
    await h.settle();
    const { id } = await created(h);
    const stream = h.store.getState().localStream as unknown as FakeStream;
    h.store.getState().endCall();
    vi.advanceTimersByTime(1000);
    expect(h.store.getState().currentCall).toBeNull();
    expect(h.store.getState().localStream).toBe(stream);
    expect(stream.tracks[0].readyState).toBe('live');
    expect(vadContext(h)).toBeDefined();
    expect(h.store.getState().currentSession?.id).toBe(id);

    await h.store.getState().leaveSession();
    expect(stream.tracks[0].readyState).toBe('ended');
    expect(vadContext(h)).toBeUndefined();
    expect(h.store.getState().localStream).toBeNull();
  });

  it('voice activity writes the speaking flag and level to this user while the session runs', async () => {
    const h = makeHarness();
    const { me } = await created(h);
    const analyser = vadContext(h)!.analysers[0];
    expect(analyser).toMatchObject({ fftSize: 256, smoothingTimeConstant: 0.8, minDecibels: -90, maxDecibels: -10 });
    analyser.value = 60;
    for (let i = 0; i < 20; i++) {
      vi.advanceTimersByTime(10);
      h.runFrame();
    }
    expect(h.store.getState().getParticipantById(me)).toMatchObject({ isTalking: true, audioLevel: 59 });
    expect(h.store.getState().localParticipant).toMatchObject({ isTalking: true });
  });
});

describe('devices in a session', () => {
  async function withTwo(h: Harness) {
    const { id } = await created(h);
    await arrive(h, id, member('bob', 5000));
    await arrive(h, id, member('cy', 6000));
    return id;
  }

  it('a new microphone replaces the track on every connection without a new offer; muted, it is disabled; the old one stops', async () => {
    const h = makeHarness();
    await withTwo(h);
    h.store.getState().toggleMute();
    const old = h.store.getState().localStream as unknown as FakeStream;
    const offers = signals(h, 'offer').length;
    await h.store.getState().selectInputDevice('mic-2');
    const fresh = h.captures[h.captures.length - 1];
    expect(FakePeerConnection.all.map((pc) => pc.senders[0].track)).toEqual([fresh.tracks[0], fresh.tracks[0]]);
    expect(fresh.tracks[0].enabled).toBe(false);
    expect(old.tracks[0].readyState).toBe('ended');
    expect(signals(h, 'offer')).toHaveLength(offers);
    expect(h.store.getState()).toMatchObject({ selectedInputDevice: 'mic-2', localStream: fresh });
    expect(h.store.getState().getParticipantById(h.store.getState().localParticipant!.id)!.stream).toBe(fresh);
  });

  it('a new speaker while deafened routes every remote element and keeps it silent', async () => {
    const h = makeHarness();
    await withTwo(h);
    for (const pc of FakePeerConnection.all) pc.ontrack?.({ streams: [new FakeStream('remote')], track: null });
    await h.settle();
    h.store.getState().toggleDeafen();
    await h.store.getState().selectOutputDevice('spk-2');
    expect(h.elements.map((e) => [e.sinkId, e.volume])).toEqual([
      ['spk-2', 0],
      ['spk-2', 0],
    ]);
  });

  it('the bit-rate rule is applied to every connection of the session', async () => {
    const h = makeHarness();
    await withTwo(h);
    h.store.setState({ inputVolume: 50 });
    await h.store.getState().updateAllPeerConnectionAudioSettings();
    expect(FakePeerConnection.all.map((pc) => pc.senders[0].applied)).toEqual([
      [{ encodings: [{ maxBitrate: 64000 }] }],
      [{ encodings: [{ maxBitrate: 64000 }] }],
    ]);
  });

  it('outside a call or session a microphone choice is only stored, and the microphone stays closed', async () => {
    const h = makeHarness();
    await h.store.getState().selectInputDevice('mic-2');
    expect(h.store.getState()).toMatchObject({ selectedInputDevice: 'mic-2', localStream: null });
    expect(h.permissionStream).toBeNull();
    expect(h.captures).toEqual([]);
  });
});
