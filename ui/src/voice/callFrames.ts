// The call frames as they go on the socket. Keys are written in the order
// below; a key whose value is missing is left out (JSON drops undefined).
import type { UserId } from '../lib/ids';

export type CallFrameType = 'call_initiate' | 'call_signal' | 'call_accept' | 'call_decline' | 'call_end';
export type SignalKey = 'webrtc_offer' | 'webrtc_answer' | 'ice_candidate';

/** The signed-in user; its id goes on the frames as decimal text. */
export interface SignedInUser {
  id?: UserId | null;
  username?: string | null;
}

/** The data of "call_initiate", also the record "call_accept" and "call_decline" copy from. */
export interface CallInitiateData {
  call_id: string;
  caller_id: string;
  callee_id: string;
  caller_name: string;
  callee_name?: string;
}

export interface CallResponseData {
  call_id?: string;
  caller_id?: string;
  callee_id?: string;
  caller_name?: string;
  busy?: boolean;
}

export interface CallFrame<D = Record<string, unknown>> {
  type: CallFrameType;
  data: D;
}

const idText = (id: unknown): string | undefined => (id === null || id === undefined || id === '' ? undefined : String(id));

export function callInitiateData(callId: string, me: SignedInUser | null, friendId: string, friendName: string): CallInitiateData {
  return {
    call_id: callId,
    caller_id: idText(me?.id) ?? 'unknown',
    callee_id: friendId,
    caller_name: me?.username || 'Unknown User',
    callee_name: friendName,
  };
}

/** "call_signal": `caller_id` is always the sender, `callee_id` the receiver. */
export function callSignalFrame(
  callId: string,
  me: SignedInUser | null,
  receiverId: string,
  key: SignalKey,
  payload: unknown,
  hasMicrophone?: boolean,
): CallFrame {
  return {
    type: 'call_signal',
    data: {
      call_id: callId,
      caller_id: idText(me?.id),
      callee_id: receiverId,
      caller_name: me?.username ?? undefined,
      [key]: payload,
      // Optional, so older peers read the frame as before: whether the
      // sender's side has a microphone, told with its offer or answer.
      ...(hasMicrophone === undefined || key === 'ice_candidate' ? {} : { has_microphone: hasMicrophone }),
    },
  };
}

/**
 * What a received offer or answer says of its sender's microphone: its
 * `has_microphone`, else (an older peer) whether the description's audio
 * sends anything; undefined when neither tells.
 */
export function peerHasMicrophone(record: Record<string, unknown>): boolean | undefined {
  if (typeof record.has_microphone === 'boolean') return record.has_microphone;
  const description = (record.webrtc_offer ?? record.webrtc_answer) as { sdp?: unknown } | undefined;
  return typeof description?.sdp === 'string' ? audioIsSent(description.sdp) : undefined;
}

/** Whether a session description's audio sections send: a direction of sendrecv or sendonly (the default) in any of them. */
function audioIsSent(sdp: string): boolean | undefined {
  const sections = sdp.split(/\r?\n(?=m=)/).filter((m) => m.startsWith('m=audio'));
  if (sections.length === 0) return undefined;
  return sections.some((m) => !/^a=(recvonly|inactive)\s*$/m.test(m));
}

/**
 * "call_accept" and "call_decline" carry the four keys of the "call_initiate"
 * they answer; a decline made because this sign-in is busy also says
 * `busy` (optional, so older peers read it as before), so that a backend
 * can let the account's other sign-ins go on ringing.
 */
export function callResponseFrame(type: 'call_accept' | 'call_decline', initiate: CallResponseData, busy?: boolean): CallFrame<CallResponseData> {
  return {
    type,
    data: {
      call_id: initiate.call_id,
      caller_id: initiate.caller_id,
      callee_id: initiate.callee_id,
      caller_name: initiate.caller_name,
      ...(busy && type === 'call_decline' ? { busy: true } : {}),
    },
  };
}

/** "call_end", sent by whichever side hangs up; like "call_signal", `caller_id` is the sender. */
export function callEndFrame(callId: string, me: SignedInUser | null, receiverId: string): CallFrame {
  return {
    type: 'call_end',
    data: {
      call_id: callId,
      caller_id: idText(me?.id),
      callee_id: receiverId,
      caller_name: me?.username ?? undefined,
    },
  };
}

/**
 * The call record inside a received payload: the record itself, or, when
 * the socket handed over the whole frame, its `data`.
 */
export function callRecord(payload: unknown): Record<string, unknown> {
  if (!payload || typeof payload !== 'object') return {};
  const p = payload as Record<string, unknown>;
  if (p.call_id === undefined && p.data && typeof p.data === 'object') return p.data as Record<string, unknown>;
  return p;
}

/**
 * Who sent a received call frame and whom it is for, by the frame's own
 * keys: "call_accept" and "call_decline" copy the initiation, so their
 * sender is its callee; the other frames name the sender in `caller_id`.
 * A sender stamped by the relay (`sender_id`) wins over the frame's claim.
 */
export function frameParties(type: CallFrameType, record: Record<string, unknown>): { sender?: string; receiver?: string } {
  const caller = idText(record.caller_id);
  const callee = idText(record.callee_id);
  const parties = type === 'call_accept' || type === 'call_decline' ? { sender: callee, receiver: caller } : { sender: caller, receiver: callee };
  const stamped = idText(record.sender_id);
  return stamped !== undefined && stamped !== parties.sender ? { sender: undefined, receiver: parties.receiver } : parties;
}

/** "call_" + milliseconds + "_" + up to 9 base-36 characters. */
export function newCallId(now: number, random: number): string {
  return `call_${now}_${random.toString(36).substring(2, 11)}`;
}

/** A session description or candidate in its standard JSON form. */
export function plainSignal(value: unknown): unknown {
  if (value && typeof value === 'object' && typeof (value as { toJSON?: unknown }).toJSON === 'function') {
    return (value as { toJSON(): unknown }).toJSON();
  }
  if (value && typeof value === 'object' && 'sdp' in value) {
    const d = value as { type?: string; sdp?: string };
    return { type: d.type, sdp: d.sdp };
  }
  return value;
}

/**
 * Two calls crossing between the same two players (each rang the other
 * before hearing of the other's call) become one: the call of the player
 * with the lower user id survives. Both sides compute this from the same
 * two ids, so exactly one call is kept. Ids are compared as numbers when
 * both are decimal integers, else as text; null when no rule applies
 * (an id missing, or the same id twice).
 */
export function crossingSurvivor(myId: string | undefined, peerId: string | undefined): 'mine' | 'theirs' | null {
  if (myId === undefined || peerId === undefined || myId === '' || peerId === '' || myId === peerId) return null;
  const decimal = /^\d+$/;
  if (decimal.test(myId) && decimal.test(peerId)) {
    const a = BigInt(myId);
    const b = BigInt(peerId);
    if (a === b) return null;
    return a < b ? 'mine' : 'theirs';
  }
  return myId < peerId ? 'mine' : 'theirs';
}
