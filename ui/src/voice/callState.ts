// The one-to-one call: its states (outgoing, incoming, connected, ended)
// and their timers, the user's Accept, Decline and hang-up, the history,
// and the call frames the peer sends. Only a friend may ring; a busy user
// answers no at once, but two friends who ring each other at the same
// moment get one call (see `crossingSurvivor`).
//
// Made of three parts: the state changes both sides share (callCore), the
// user's buttons (callOperations) and the peer's frames (callFrameHandlers).
import { createCallCore } from './callCore';
import { createCallFrameHandlers, type CallFrameHandlers } from './callFrameHandlers';
import { createCallOperations, type CallOperations } from './callOperations';
import type { CallNegotiation, FailureKind } from './callNegotiation';
import type { VoiceKit } from './voiceKit';
import type { MicrophoneControl } from './voiceMedia';

export { CALL_HISTORY_LIMIT, CLEANUP_DELAY_MS } from './callCore';
export type { CallFrameHandlers } from './callFrameHandlers';
export type { CallOperations } from './callOperations';

export function createCallState(
  kit: VoiceKit,
  mic: MicrophoneControl,
  negotiation: CallNegotiation,
): { operations: CallOperations; handlers: CallFrameHandlers; failCall(kind?: FailureKind): void; markLinked(callId: string): void } {
  const core = createCallCore(kit, mic, negotiation);
  return {
    operations: createCallOperations(kit, mic, negotiation, core),
    handlers: createCallFrameHandlers(kit, core),
    failCall: (kind) => core.failCall(undefined, kind),
    markLinked: core.markLinked,
  };
}
