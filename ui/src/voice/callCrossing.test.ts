// Two friends ringing each other at the same moment: two voice stores wired
// through a relay that behaves as the backend's (frames in order per
// sender, the sender's id stamped from its socket), each frame delivered
// when the case says so.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { crossingSurvivor, type CallFrame } from './callFrames';
import { makeHarness, type Harness } from './voiceFakes';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

interface Side {
  name: 'A' | 'B';
  id: string;
  h: Harness;
  /** Frames written by this side, not yet delivered to the other. */
  outbox: CallFrame<Record<string, unknown>>[];
  /** Every frame this side wrote, in order. */
  wrote: CallFrame<Record<string, unknown>>[];
}

function makeSide(name: 'A' | 'B', id: string, peerId: string, random: number, holdDevices: boolean): Side {
  const side = { name, id, outbox: [], wrote: [] } as unknown as Side;
  const write = (frame: CallFrame<Record<string, unknown>>) => {
    const copy = JSON.parse(JSON.stringify(frame)) as CallFrame<Record<string, unknown>>;
    side.outbox.push(copy);
    side.wrote.push(copy);
  };
  side.h = makeHarness({
    transport: {
      isConnected: () => true,
      isOpen: () => true,
      send: (frame) => write(frame as CallFrame<Record<string, unknown>>),
      sendCallInitiation: (data) => write({ type: 'call_initiate', data: data as unknown as Record<string, unknown> }),
    },
    random: () => random,
  });
  side.h.user = { id: Number(id), username: `user${id}` };
  side.h.friends = new Set([peerId]);
  side.h.holdDevices = holdDevices;
  // The microphone was allowed before: no dialog stands between Call and the offer.
  side.h.consent = true;
  return side;
}

/** The backend's relay: the sender named from its socket, then the receiver's handler. */
function deliverOne(from: Side, to: Side) {
  const frame = from.outbox.shift();
  if (!frame) return false;
  const data = { ...frame.data };
  if (frame.type === 'call_accept' || frame.type === 'call_decline') data.callee_id = from.id;
  else data.caller_id = from.id;
  const handlers = to.h.handlers;
  switch (frame.type) {
    case 'call_initiate':
      handlers.handleIncomingCall(data);
      break;
    case 'call_accept':
      handlers.handleCallAccepted(data);
      break;
    case 'call_decline':
      handlers.handleCallDeclined(data);
      break;
    case 'call_end':
      handlers.handleCallEnded(data);
      break;
    case 'call_signal':
      handlers.handleCallSignal(data);
      break;
  }
  return true;
}

async function settleBoth(a: Side, b: Side) {
  for (let i = 0; i < 4; i++) {
    await a.h.settle();
    await b.h.settle();
  }
}

/** Lets both sides' devices and the relay run until nothing moves. */
async function runToRest(a: Side, b: Side) {
  a.h.holdDevices = false;
  b.h.holdDevices = false;
  for (let round = 0; round < 30; round++) {
    await a.h.deliver();
    await b.h.deliver();
    let moved = false;
    while (deliverOne(a, b)) moved = true;
    while (deliverOne(b, a)) moved = true;
    await settleBoth(a, b);
    if (!moved && a.outbox.length === 0 && b.outbox.length === 0) break;
  }
}

const press = (side: Side, other: Side) => side.h.store.getState().startCallWithFriend(other.id, `user${other.id}`);

type Order = (a: Side, b: Side) => Promise<void>;

// How the two presses and the first frames meet, before everything runs to rest.
const orders: [string, Order][] = [
  [
    "both press, A's frames arrive first",
    async (a, b) => {
      press(a, b);
      press(b, a);
      while (deliverOne(a, b));
      await settleBoth(a, b);
      while (deliverOne(b, a));
    },
  ],
  [
    "both press, B's frames arrive first",
    async (a, b) => {
      press(a, b);
      press(b, a);
      while (deliverOne(b, a));
      await settleBoth(a, b);
      while (deliverOne(a, b));
    },
  ],
  [
    'both press, the two initiations pass each other on the wire',
    async (a, b) => {
      press(a, b);
      press(b, a);
      deliverOne(a, b);
      deliverOne(b, a);
    },
  ],
  [
    'both press, the microphones come before any frame (offers already out)',
    async (a, b) => {
      press(a, b);
      press(b, a);
      a.h.holdDevices = false;
      b.h.holdDevices = false;
      await a.h.deliver();
      await b.h.deliver();
      deliverOne(a, b);
      deliverOne(b, a);
    },
  ],
  [
    "B presses while A's call is still being checked against B's friends list",
    async (a, b) => {
      press(a, b);
      deliverOne(a, b);
      press(b, a);
    },
  ],
  [
    "B presses while A's call rings at B",
    async (a, b) => {
      press(a, b);
      deliverOne(a, b);
      b.h.holdDevices = false;
      await b.h.deliver();
      expect(b.h.store.getState().currentCall?.status).toBe('incoming');
      press(b, a);
    },
  ],
];

// [A's id, B's id, whose call survives when the presses cross]
const idPairs: [string, string, 'A' | 'B'][] = [
  ['7', '9', 'A'],
  ['9', '7', 'B'],
  // Compared as numbers: 10 is above 9 although "10" sorts before "9" as text.
  ['10', '9', 'B'],
];

describe('two calls crossing between the same two friends become one', () => {
  for (const [aId, bId, crossWinner] of idPairs) {
    for (const [orderName, order] of orders) {
      it(`ids ${aId} and ${bId}: ${orderName}`, async () => {
        const a = makeSide('A', aId, bId, 0.111, true);
        const b = makeSide('B', bId, aId, 0.222, true);
        await order(a, b);
        await runToRest(a, b);

        const ca = a.h.store.getState().currentCall;
        const cb = b.h.store.getState().currentCall;
        // Exactly one call, the same on both sides, connected.
        expect(ca, 'A has a call').not.toBeNull();
        expect(cb, 'B has a call').not.toBeNull();
        expect(ca!.id).toBe(cb!.id);
        expect([ca!.status, cb!.status]).toEqual(['connected', 'connected']);
        expect(ca!.friendId).toBe(bId);
        expect(cb!.friendId).toBe(aId);
        // Whose call it is: the lower id's when the presses crossed; A's when B saw A's call first.
        const crossedOnTheWire = orderName.startsWith('both press');
        const winner = crossedOnTheWire ? (crossWinner === 'A' ? a : b) : a;
        const loser = winner === a ? b : a;
        const winnerInit = winner.wrote.find((f) => f.type === 'call_initiate')!;
        expect(ca!.id).toBe(winnerInit.data.call_id);
        // Nobody declined the surviving call; the loser's own call, if it made one, was ended by it.
        const all = [...a.wrote, ...b.wrote];
        expect(all.filter((f) => f.type === 'call_decline' && f.data.call_id === ca!.id)).toEqual([]);
        expect(all.filter((f) => f.type === 'call_end' && f.data.call_id === ca!.id)).toEqual([]);
        const loserInit = loser.wrote.find((f) => f.type === 'call_initiate');
        if (loserInit) expect(loser.wrote.some((f) => f.type === 'call_end' && f.data.call_id === loserInit.data.call_id)).toBe(true);
        // One negotiation: the survivor's caller offered, the other answered, and the caller applied the answer.
        const signals = (s: Side, key: string) => s.wrote.filter((f) => f.type === 'call_signal' && f.data.call_id === ca!.id && key in f.data);
        expect(signals(winner, 'webrtc_offer')).toHaveLength(1);
        expect(signals(loser, 'webrtc_answer')).toHaveLength(1);
        expect(signals(loser, 'webrtc_offer')).toHaveLength(0);
        const winnerPc = winner.h.store.getState().peerConnection as unknown as { remoteDescription: { type: string } | null };
        const loserPc = loser.h.store.getState().peerConnection as unknown as { remoteDescription: { type: string } | null; added: unknown[] };
        expect(winnerPc.remoteDescription?.type).toBe('answer');
        expect(loserPc.remoteDescription?.type).toBe('offer');
        // The side that gave way answers with its microphone.
        expect(loserPc.added).toHaveLength(1);
        // Once the connection is up on both sides the call outlives the ring and connect time-outs.
        for (const side of [a, b]) (side.h.store.getState().peerConnection as unknown as { becomes(s: string): void }).becomes('connected');
        vi.advanceTimersByTime(60_000);
        expect(a.h.store.getState().currentCall?.id).toBe(ca!.id);
        expect(b.h.store.getState().currentCall?.id).toBe(ca!.id);
      });
    }
  }

  it('an older friend that declines instead of giving way still ends with one call: its own', async () => {
    // A (7) follows the rule; B (9) answers "busy" as older launchers do and keeps its call.
    const a = makeSide('A', '7', '9', 0.111, false);
    const b = makeSide('B', '9', '7', 0.222, false);
    press(a, b);
    press(b, a);
    // The older side takes A's initiation as "busy": it declines it and its own call goes on.
    const aInit = a.outbox.shift()!;
    const bInit = b.outbox[0];
    deliverOne(b, a);
    a.h.handlers.handleCallDeclined({ ...aInit.data, callee_id: '9' });
    await runToRest(a, b);
    expect(a.h.store.getState().currentCall).toMatchObject({ id: bInit.data.call_id, status: 'connected' });
    expect(a.wrote.some((f) => f.type === 'call_accept' && f.data.call_id === bInit.data.call_id)).toBe(true);
  });
});

describe('crossingSurvivor', () => {
  it.each([
    ['7', '9', 'mine'],
    ['9', '7', 'theirs'],
    ['10', '9', 'theirs'],
    ['9', '10', 'mine'],
    ['123456789012345678901', '123456789012345678902', 'mine'],
    ['b', 'a', 'theirs'],
    ['7', '7', null],
    [undefined, '7', null],
    ['7', '', null],
  ] as const)('me %s, friend %s: %s', (me, friend, want) => {
    expect(crossingSurvivor(me, friend)).toBe(want);
    // The friend computes the mirror image.
    if (want) expect(crossingSurvivor(friend, me)).toBe(want === 'mine' ? 'theirs' : 'mine');
  });
});
