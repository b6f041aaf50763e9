// Every received call frame in every state of the call, on the caller's side
// and on the callee's: the state that follows and what this side tells the
// other. A frame means something only in the state it was made for; in every
// other state it leaves the call as it is (a stale ring's decline or answer,
// from another sign-in of the friend's account, ends no connected call).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { END_REASONS } from './callCore';
import { BOB, FakePeerConnection, incoming, last, makeHarness, ME, offerFrom, outgoing, type Harness } from '../test/voiceFakes';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

type Side = 'caller' | 'callee';
type State = 'none' | 'ringing' | 'connecting' | 'linked' | 'ended';
type Frame = 'initiate' | 'accept' | 'decline' | 'end' | 'answered elsewhere';

const ELSEWHERE = `ended: ${END_REASONS.answeredElsewhere}`;

/** Brings a fresh store to `state` on `side`; gives the id of the call the frames are about. */
async function reach(h: Harness, side: Side, state: State): Promise<string> {
  if (state === 'none') return side === 'caller' ? 'call_9_gone' : 'call_1_abc';
  let id: string;
  if (side === 'caller') {
    id = (await outgoing(h)).id;
    if (state === 'connecting' || state === 'linked') {
      h.handlers.handleCallAccepted({ call_id: id, caller_id: ME, callee_id: BOB, caller_name: 'alice' });
      await h.settle();
    }
  } else {
    id = 'call_1_abc';
    await incoming(h);
    if (state === 'connecting' || state === 'linked') {
      h.notifications[0].accept();
      await h.settle();
      h.handlers.handleCallSignal(offerFrom(BOB));
      await h.settle();
    }
  }
  if (state === 'linked') last(FakePeerConnection.all)!.becomes('connected');
  if (state === 'ended') h.store.getState().endCall();
  await h.settle();
  return id;
}

/** The frame as bob's side (or the backend, for the notice) sends it about call `id`. */
function receive(h: Harness, side: Side, frame: Frame, id: string) {
  // On the caller's side bob is the callee; on the callee's, the caller.
  const parties = side === 'caller' ? { caller_id: ME, callee_id: BOB } : { caller_id: BOB, callee_id: ME };
  switch (frame) {
    case 'initiate':
      // A new call from bob, as another of his sign-ins would make it.
      return h.handlers.handleIncomingCall({ call_id: 'call_2_new', caller_id: BOB, callee_id: ME, caller_name: 'bob' });
    case 'accept':
      return h.handlers.handleCallAccepted({ call_id: id, ...parties, caller_name: 'bob' });
    case 'decline':
      return h.handlers.handleCallDeclined({ call_id: id, ...parties, caller_name: 'bob' });
    case 'end':
      // "call_end" names its sender, bob, as the caller.
      return h.handlers.handleCallEnded({ call_id: id, caller_id: BOB, callee_id: ME, caller_name: 'bob' });
    case 'answered elsewhere':
      return h.handlers.handleCallAnsweredElsewhere({ call_id: id, ...parties, answer: 'accept' });
  }
}

function stateOf(h: Harness): string {
  const call = h.store.getState().currentCall;
  if (!call) return 'none';
  if (call.status === 'ended') return call.endReason ? `ended: ${call.endReason}` : 'ended';
  if (call.status === 'connected') return call.linkedAt ? 'linked' : 'connecting';
  return call.id === 'call_2_new' ? 'ringing the new call' : 'ringing';
}

// [side, state before, frame, state after, frames this side sends in answer]
const TABLE: [Side, State, Frame, string, string[]][] = [
  // The caller's side.
  ['caller', 'none', 'initiate', 'ringing the new call', []],
  ['caller', 'none', 'accept', 'none', []],
  ['caller', 'none', 'decline', 'none', []],
  ['caller', 'none', 'end', 'none', []],
  ['caller', 'none', 'answered elsewhere', 'none', []],
  // bob rang too before he heard of this call: the lower id's call (this one) goes on.
  ['caller', 'ringing', 'initiate', 'ringing', []],
  ['caller', 'ringing', 'accept', 'connecting', []],
  ['caller', 'ringing', 'decline', 'ended', []],
  ['caller', 'ringing', 'end', 'ended', []],
  ['caller', 'ringing', 'answered elsewhere', 'ringing', []],
  ['caller', 'connecting', 'initiate', 'connecting', ['call_decline']],
  ['caller', 'connecting', 'accept', 'connecting', []],
  ['caller', 'connecting', 'decline', 'connecting', []],
  ['caller', 'connecting', 'end', 'ended', []],
  ['caller', 'connecting', 'answered elsewhere', 'connecting', []],
  ['caller', 'linked', 'initiate', 'linked', ['call_decline']],
  ['caller', 'linked', 'accept', 'linked', []],
  ['caller', 'linked', 'decline', 'linked', []],
  ['caller', 'linked', 'end', 'ended', []],
  ['caller', 'linked', 'answered elsewhere', 'linked', []],
  // An ended call no longer keeps this side busy.
  ['caller', 'ended', 'initiate', 'ringing the new call', []],
  ['caller', 'ended', 'accept', 'ended', []],
  ['caller', 'ended', 'decline', 'ended', []],
  ['caller', 'ended', 'end', 'ended', []],
  ['caller', 'ended', 'answered elsewhere', 'ended', []],
  // The callee's side.
  ['callee', 'none', 'initiate', 'ringing the new call', []],
  ['callee', 'none', 'accept', 'none', []],
  ['callee', 'none', 'decline', 'none', []],
  ['callee', 'none', 'end', 'none', []],
  ['callee', 'none', 'answered elsewhere', 'none', []],
  ['callee', 'ringing', 'initiate', 'ringing', ['call_decline']],
  ['callee', 'ringing', 'accept', 'ringing', []],
  ['callee', 'ringing', 'decline', 'ringing', []],
  ['callee', 'ringing', 'end', 'ended', []],
  ['callee', 'ringing', 'answered elsewhere', ELSEWHERE, []],
  ['callee', 'connecting', 'initiate', 'connecting', ['call_decline']],
  ['callee', 'connecting', 'accept', 'connecting', []],
  ['callee', 'connecting', 'decline', 'connecting', []],
  ['callee', 'connecting', 'end', 'ended', []],
  // This side answered a stale ring: the other device has the call, and the caller is told nothing.
  ['callee', 'connecting', 'answered elsewhere', ELSEWHERE, []],
  ['callee', 'linked', 'initiate', 'linked', ['call_decline']],
  ['callee', 'linked', 'accept', 'linked', []],
  ['callee', 'linked', 'decline', 'linked', []],
  ['callee', 'linked', 'end', 'ended', []],
  ['callee', 'linked', 'answered elsewhere', 'linked', []],
  ['callee', 'ended', 'initiate', 'ringing the new call', []],
  ['callee', 'ended', 'accept', 'ended', []],
  ['callee', 'ended', 'decline', 'ended', []],
  ['callee', 'ended', 'end', 'ended', []],
  ['callee', 'ended', 'answered elsewhere', 'ended', []],
];

describe('received call frames, by side and call state', () => {
  it.each(TABLE)('%s, %s: %s → %s', async (side, before, frame, after, answers) => {
    const h = makeHarness();
    const id = await reach(h, side, before);
    expect(stateOf(h)).toBe(before === 'ringing' ? 'ringing' : before);
    const sentBefore = h.sent.length;
    const initiationsBefore = h.initiations.length;
    receive(h, side, frame, id);
    await h.settle();
    expect(stateOf(h)).toBe(after);
    expect(h.sent.slice(sentBefore).map((f) => f.type)).toEqual(answers);
    expect(h.initiations.length).toBe(initiationsBefore);
  });

  it('covers every frame in every state on both sides', () => {
    const seen = new Set(TABLE.map(([side, state, frame]) => `${side}/${state}/${frame}`));
    expect(seen.size).toBe(TABLE.length);
    expect(seen.size).toBe(2 * 5 * 5);
  });
});

describe('the ring and the connection', () => {
  it('a stale ring ended by the notice shows why and stays readable, then goes', async () => {
    const h = makeHarness();
    await incoming(h);
    h.handlers.handleCallAnsweredElsewhere({ call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, answer: 'accept' });
    expect(h.store.getState().currentCall?.endReason).toBe(END_REASONS.answeredElsewhere);
    expect(h.store.getState().callHistory).toEqual([]);
    vi.advanceTimersByTime(3000);
    expect(h.store.getState().currentCall?.status).toBe('ended');
    vi.advanceTimersByTime(1000);
    expect(h.store.getState().currentCall).toBeNull();
  });

  it('a notice for another user or another caller changes nothing', async () => {
    const h = makeHarness();
    await incoming(h);
    h.handlers.handleCallAnsweredElsewhere({ call_id: 'call_1_abc', caller_id: BOB, callee_id: '8', answer: 'accept' });
    h.handlers.handleCallAnsweredElsewhere({ call_id: 'call_1_abc', caller_id: '11', callee_id: ME, answer: 'accept' });
    expect(h.store.getState().currentCall?.status).toBe('incoming');
  });

  it('a call still being screened against the friends list is dropped by the notice, never shown', async () => {
    const h = makeHarness();
    h.handlers.handleIncomingCall({ call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, caller_name: 'bob' });
    h.handlers.handleCallAnsweredElsewhere({ call_id: 'call_1_abc', caller_id: BOB, callee_id: ME, answer: 'decline' });
    await h.settle();
    expect(h.store.getState().currentCall).toBeNull();
    expect(h.notifications).toEqual([]);
    expect(h.sent).toEqual([]);
  });

  it('an answered call whose connection never comes up ends at the time-out with a plain reason, and tells the peer', async () => {
    const h = makeHarness();
    const id = (await outgoing(h)).id;
    h.handlers.handleCallAccepted({ call_id: id, caller_id: ME, callee_id: BOB, caller_name: 'alice' });
    await h.settle();
    vi.advanceTimersByTime(44_999);
    expect(stateOf(h)).toBe('connecting');
    vi.advanceTimersByTime(1);
    expect(stateOf(h)).toBe(`ended: ${END_REASONS.noConnection}`);
    expect(last(h.sent)?.type).toBe('call_end');
  });

  it("a callee whose connection never came up ends alone: the caller may be talking to the account's other sign-in", async () => {
    const answered = async () => {
      const h = makeHarness();
      await reach(h, 'callee', 'connecting');
      return { h, pc: last(FakePeerConnection.all)!, sentBefore: h.sent.length };
    };
    const failed = await answered();
    failed.pc.becomes('failed');
    expect(stateOf(failed.h)).toBe('ended');
    expect(failed.h.sent.slice(failed.sentBefore)).toEqual([]);

    const timedOut = await answered();
    vi.advanceTimersByTime(45_000);
    expect(stateOf(timedOut.h)).toBe(`ended: ${END_REASONS.noConnection}`);
    expect(timedOut.h.sent.slice(timedOut.sentBefore)).toEqual([]);

    // Once it was up, a lost connection is this call's: the caller is told.
    const lost = await answered();
    lost.pc.becomes('connected');
    lost.pc.becomes('failed');
    expect(stateOf(lost.h)).toBe('ended');
    expect(lost.h.sent.slice(lost.sentBefore).map((f) => f.type)).toEqual(['call_end']);
  });
});
