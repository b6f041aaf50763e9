// What the one-to-one call's two sides share: the user's buttons
// (callOperations) and the peer's frames (callFrameHandlers) both move the
// call through these state changes, its timers and its mutable notes.
import { callEndFrame, callResponseFrame, type CallResponseData } from './callFrames';
import type { CallNegotiation, FailureKind } from './callNegotiation';
import type { VoiceKit } from './voiceKit';
import type { MicrophoneControl } from './voiceMedia';
import type { CallHandlers, VoiceCall } from './voiceTypes';

export const CALL_HISTORY_LIMIT = 50;

export const CLEANUP_DELAY_MS = 1000;
/** A call that ended for a reason worth reading stays on its card this long. */
export const REASON_SHOWN_MS = 4000;

/** What the card says of a call that ended this way. */
export const END_REASONS = {
  answeredElsewhere: 'Answered on another device',
  noConnection: 'Could not connect the call',
} as const;

/** A call being checked against the friends list. */
export interface Screening {
  callId: string;
  callerId: string;
  signals: unknown[];
  /** This user pressed Call to the caller meanwhile, so the call is taken as accepted. */
  answer?: boolean;
}

/** What the call keeps between its events. */
export interface CallNotes {
  // The initiation an incoming call answers, and its notification.
  incomingFrame: CallResponseData | null;
  incomingNotification: Promise<unknown> | null;
  // A call being checked against the friends list: not shown yet; its
  // signals wait with it and are handled once it is taken.
  screening: Screening | null;
  // The friend's initiation that crossed this side's surviving outgoing call:
  // kept in case the friend's side (an older one) declines this side's call
  // instead of giving way, so that the two still end with one call.
  crossed: Record<string, unknown> | null;
  // The microphone set-up under way and the call it serves; a crossing call
  // that takes this call's place takes the set-up with it.
  audioPlan: { callId: string; next: () => unknown } | null;
}

export function createCallCore(kit: VoiceKit, mic: MicrophoneControl, negotiation: CallNegotiation) {
  const { get, set, deps, timings, sendFrame } = kit;
  const { log, transport } = deps;
  const st: CallNotes = { incomingFrame: null, incomingNotification: null, screening: null, crossed: null, audioPlan: null };

  const sendCallResponse: CallHandlers['sendCallResponse'] = (type, payload, busy) => {
    if (!transport.isConnected()) return;
    try {
      transport.send(callResponseFrame(type, payload, busy));
      log.log('📤 Sent call response:', { type, call_id: payload.call_id, to: payload.caller_id });
    } catch (error) {
      log.error('Failed to send call response:', error);
    }
  };

  const dismissIncoming = () => {
    const n = st.incomingNotification;
    st.incomingNotification = null;
    if (n && deps.dismissNotification) n.then((id) => typeof id === 'string' && deps.dismissNotification?.(id)).catch(() => undefined);
  };

  const tellPeer = (type: 'call_accept' | 'call_decline' | 'call_end', call: VoiceCall) => {
    if (type === 'call_end') {
      if (sendFrame(callEndFrame(call.id, deps.currentUser(), call.friendId), 'call end')) {
        log.log('📤 Sent call end:', { call_id: call.id, to: call.friendId });
      }
      return;
    }
    // An answer copies the initiation it answers; without one (never for an incoming call) nothing is sent.
    if (st.incomingFrame && st.incomingFrame.call_id === call.id) sendCallResponse(type, st.incomingFrame);
  };

  /**
   * The gain stage, else the plain stream, then `next`; each step only
   * while the call it was started for is still the current one.
   */
  const withLocalAudio = (callId: string, next: () => unknown) => {
    const plan = { callId, next };
    st.audioPlan = plan;
    const current = () => st.audioPlan === plan && get().currentCall?.id === plan.callId;
    mic.hold('call');
    get()
      .setupLocalStreamWithGain()
      .catch(() => {
        if (!current()) throw new Error('The call ended while its microphone was being opened');
        return get().setupLocalStream();
      })
      .then(
        () => true,
        // Without a microphone the call still goes on: this side hears the other, and both cards say so.
        (error) => {
          log.error('❌ Call has no local audio:', error);
          return false;
        },
      )
      .then((hasMicrophone) => {
        if (!current()) return;
        st.audioPlan = null;
        const call = get().currentCall!;
        set({ currentCall: { ...call, hasMicrophone } });
        negotiation.audioReady(plan.callId);
        return plan.next();
      })
      .catch((error) => log.error('❌ Call set-up failed:', error));
  };

  const armRingTimer = (callId: string) => {
    deps.setTimeout(() => {
      const call = get().currentCall;
      if (!call || call.id !== callId || (call.status !== 'outgoing' && call.status !== 'incoming')) return;
      log.warn('📞 Call not answered in time, ending it:', callId);
      get().endCall();
    }, timings().ringTimeoutMs);
  };

  // An answered call whose connection never comes up (the peer's app
  // died before it answered, no route between the two) ends as well.
  const armConnectTimer = (callId: string) => {
    deps.setTimeout(() => {
      const s = get();
      if (s.currentCall?.id !== callId || s.currentCall.status !== 'connected' || negotiation.hasConnected(callId)) return;
      log.error('❌ Call connection did not come up in time; ending the call');
      failCall(END_REASONS.noConnection, 'connection');
    }, timings().ringTimeoutMs);
  };

  // The state changes, shared by the user's buttons and the peer's frames.
  const applyAccept = (callId: string) => {
    const call = get().currentCall;
    if (!call || call.id !== callId) return;
    const wasIncoming = call.status === 'incoming';
    st.crossed = null;
    const now = new Date(deps.now());
    set({ currentCall: { ...call, status: 'connected', startTime: now, ...(negotiation.hasConnected(callId) ? { linkedAt: now } : {}) } });
    armConnectTimer(callId);
    // The caller's microphone and offer are on their way since the start.
    if (wasIncoming) withLocalAudio(callId, () => negotiation.answerHeldOffer(callId));
  };

  const scheduleCleanup = (callId: string, reason?: string) => {
    deps.setTimeout(
      () => {
        // A call made in the meantime is not this one's to clean up.
        const call = get().currentCall;
        if (call && call.id === callId && call.status === 'ended') get().cleanupCall();
      },
      reason ? REASON_SHOWN_MS : CLEANUP_DELAY_MS,
    );
  };

  const ended = (call: VoiceCall, reason?: string): VoiceCall => ({
    ...call,
    status: 'ended',
    endTime: new Date(deps.now()),
    ...(reason ? { endReason: reason } : {}),
  });

  const applyDecline = (callId: string, reason?: string) => {
    const call = get().currentCall;
    if (!call || call.id !== callId) return;
    set({ currentCall: ended(call, reason) });
    dismissIncoming();
    scheduleCleanup(callId, reason);
  };

  const applyEnd = (reason?: string) => {
    const call = get().currentCall;
    if (!call) return;
    if (call.status === 'ended' && call.endTime) return;
    const done = ended(call, reason);
    set({ currentCall: done, callHistory: [done, ...get().callHistory].slice(0, CALL_HISTORY_LIMIT) });
    dismissIncoming();
    scheduleCleanup(call.id, reason);
  };

  /**
   * Ends the call after a failure of this side's negotiation, on both sides;
   * but a callee whose connection never came up (`kind` "connection") ends
   * alone: the caller may be talking to another sign-in of this account
   * that took the call, and a caller left without a connection ends by its
   * own time-out.
   */
  const failCall = (reason?: string, kind: FailureKind = 'negotiation') => {
    const call = get().currentCall;
    if (!call || call.status === 'ended') return;
    const callee = st.incomingFrame !== null && st.incomingFrame.call_id === call.id;
    if (kind !== 'connection' || !callee || negotiation.hasConnected(call.id)) tellPeer('call_end', call);
    else log.warn('📞 The call never connected here; ending it on this side only');
    applyEnd(reason);
  };

  /** The call's connection is up: from now on the call counts its time. */
  const markLinked = (callId: string) => {
    const call = get().currentCall;
    if (!call || call.id !== callId || call.status !== 'connected' || call.linkedAt) return;
    set({ currentCall: { ...call, linkedAt: new Date(deps.now()) } });
  };

  /**
   * This side's outgoing call gives way to the friend's call that st.crossed
   * it: the friend's call becomes the current one, accepted at once (this
   * user asked for the call by pressing Call), with the microphone this
   * side was opening; the friend is told "call_accept" and, when this
   * side's call still stands on its side, "call_end" for it.
   */
  const giveWay = (record: Record<string, unknown>, endOwn: boolean) => {
    const own = get().currentCall!;
    const callId = String(record.call_id);
    if (endOwn) tellPeer('call_end', own);
    st.crossed = null;
    log.log("📞 Crossing calls: taking the friend's call in place of this side's", { gave_way: own.id, taken: callId });
    st.incomingFrame = record as CallResponseData;
    const taken: VoiceCall = { ...own, id: callId, status: 'connected', startTime: new Date(deps.now()), endTime: undefined, peerHasMicrophone: undefined };
    set({ currentCall: taken, isCallActive: true });
    negotiation.handOver(own.id, callId);
    // A microphone still opening serves the taken call; one already there
    // (or known missing) lets the friend's offer be answered when it comes.
    if (st.audioPlan && st.audioPlan.callId === own.id) {
      st.audioPlan.callId = callId;
      st.audioPlan.next = () => negotiation.answerHeldOffer(callId);
    }
    sendCallResponse('call_accept', record as CallResponseData);
    armConnectTimer(callId);
  };

  return { st, dismissIncoming, tellPeer, withLocalAudio, armRingTimer, applyAccept, applyDecline, applyEnd, failCall, markLinked, giveWay, sendCallResponse };
}
export type CallCore = ReturnType<typeof createCallCore>;
