// The restarts of a failed leg of the mesh: the pair's offering side sets
// the leg up again by an ICE restart; the other side answers it on the same
// connection, as any offer.
import { plainSignal } from './callFrames';
import { DEFAULT_CALL_TIMINGS } from './voiceTypes';
import { offersTo, type SessionContext } from './sessionShared';

/** ICE restarts of one leg without it connecting again before this side gives up on it. */
export const MAX_ICE_RESTARTS = 3;

export function createLegRestarts(ctx: SessionContext, localId: () => string | undefined) {
  const { get, deps } = ctx;
  const { log } = deps;

  // ICE restarts made on each connection since it was last connected: a
  // peer that is really gone stops being retried, and leaves by "left".
  const restarts = new WeakMap<RTCPeerConnection, number>();

  /**
   * A leg that fails (a starved or moved network drops its consent checks)
   * is set up again by an ICE restart from the pair's offering side; the
   * other side answers it on the same connection. A drop to "disconnected"
   * gets the grace a call gets first, as it often heals by itself.
   */
  const watchLeg = (pc: RTCPeerConnection, participantId: string, owns: () => boolean) => {
    const state = pc.connectionState;
    if (state === 'connected') {
      restarts.delete(pc);
      return;
    }
    const me = localId();
    if (!me || !offersTo(me, participantId)) return;
    if (state === 'failed') {
      void restartLeg(pc, participantId, owns);
    } else if (state === 'disconnected') {
      deps.setTimeout(
        () => {
          if (pc.connectionState === 'disconnected' && owns()) void restartLeg(pc, participantId, owns);
        },
        (deps.timings ?? DEFAULT_CALL_TIMINGS).disconnectGraceMs,
      );
    }
  };

  const restartLeg = async (pc: RTCPeerConnection, participantId: string, owns: () => boolean) => {
    const done = restarts.get(pc) ?? 0;
    if (done >= MAX_ICE_RESTARTS) {
      log.error(`❌ Connection to ${participantId} did not come back after ${done} ICE restarts`);
      return;
    }
    // An offer already out (a restart or the first one) is answered first.
    if (pc.signalingState !== 'stable') return;
    restarts.set(pc, done + 1);
    try {
      const offer = await pc.createOffer({ iceRestart: true });
      if (!owns() || pc.signalingState !== 'stable') return;
      await pc.setLocalDescription(offer);
      if (!owns()) return;
      log.warn('🔁 Restarting ICE for the connection to', participantId, `(${pc.connectionState})`);
      get().sendWebRTCSignal('offer', participantId, plainSignal(offer));
    } catch (error) {
      log.error('❌ Failed to restart ICE for:', participantId, error);
    }
  };

  return { watchLeg };
}
