// The peer's side of the one-to-one call: the call frames it sends. Only a
// friend may ring; a busy user answers no at once, but two friends who ring
// each other at the same moment get one call (see `crossingSurvivor`).
import { callRecord, crossingSurvivor, frameParties, peerHasMicrophone, type CallFrameType, type CallResponseData } from './callFrames';
import { END_REASONS, type CallCore, type Screening } from './callCore';
import type { VoiceKit } from './voiceKit';
import type { CallHandlers } from './voiceTypes';

/** The handlers of received call frames ("voice_signal" frames belong to the sessions). */
export type CallFrameHandlers = Omit<CallHandlers, 'handleVoiceSignal'>;

export function createCallFrameHandlers(kit: VoiceKit, core: CallCore): CallFrameHandlers {
  const { get, set, deps } = kit;
  const { log } = deps;
  const { st, applyAccept, applyDecline, applyEnd, giveWay } = core;
  const { answeredElsewhere } = END_REASONS;

  const me = () => {
    const id = deps.currentUser()?.id;
    return id === null || id === undefined ? undefined : String(id);
  };

  /** A frame of the current call, from its peer, to this user. */
  const isForCurrentCall = (type: CallFrameType, record: Record<string, unknown>) => {
    const call = get().currentCall;
    if (!call || record.call_id !== call.id) return false;
    const { sender, receiver } = frameParties(type, record);
    const self = me();
    if (sender !== call.friendId || (self !== undefined && receiver !== self)) {
      log.warn(`⚠️ Ignoring ${type} for the current call: not from its peer to this user`);
      return false;
    }
    return true;
  };

  /** A friend's call: current, shown and ringing. */
  const ring = (record: Record<string, unknown>, callId: string, callerId: string, callerName: string) => {
    const s = get();
    if (s.currentCall) s.cleanupCall();
    log.log('📞 Incoming call from:', callerName);
    st.incomingFrame = record as CallResponseData;
    get().setIncomingCall(callId, callerId, callerName);
    const shown = deps.showIncomingCall(
      callerName,
      undefined,
      () => {
        log.log('[WebSocket] Accepting call:', callId);
        get().acceptCall(callId);
      },
      () => {
        log.log('[WebSocket] Declining call:', callId);
        get().declineCall(callId);
      },
    );
    st.incomingNotification = shown instanceof Promise ? shown : null;
  };

  /** A frame of the call being screened, from its caller. */
  const isForScreenedCall = (type: CallFrameType, record: Record<string, unknown>) =>
    st.screening !== null && record.call_id === st.screening.callId && frameParties(type, record).sender === st.screening.callerId;

  const handlers: CallFrameHandlers = {
    handleIncomingCall(payload) {
      const record = callRecord(payload);
      const callId = typeof record.call_id === 'string' ? record.call_id : undefined;
      const callerId = record.caller_id === undefined ? undefined : String(record.caller_id);
      const callerName = typeof record.caller_name === 'string' ? record.caller_name : 'Unknown User';
      if (!callId || !callerId) return;
      const self = me();
      if (self !== undefined && record.callee_id !== undefined && String(record.callee_id) !== self) {
        log.warn('⚠️ Ignoring call_initiate addressed to another user');
        return;
      }
      const busy = () => {
        const s = get();
        return (s.currentCall && s.currentCall.status !== 'ended') || s.isSessionActive || st.screening !== null;
      };
      if (get().currentCall?.id === callId || st.screening?.callId === callId) return;
      // Both rang each other before either heard of the other's call.
      const own = get().currentCall;
      if (own && own.status === 'outgoing' && own.friendId === callerId && !get().isSessionActive && st.screening === null) {
        const survivor = crossingSurvivor(self, callerId);
        if (survivor === 'mine') {
          log.log("📞 Crossing calls: this side's call goes on, the friend's gives way", { kept: own.id, crossed: callId });
          st.crossed = record;
          return;
        }
        if (survivor === 'theirs') {
          giveWay(record, true);
          return;
        }
      }
      if (busy()) {
        // Busy: the current call or session stays; the caller is told no.
        log.log('📞 Busy: declining incoming call', { call_id: callId, from: callerId });
        handlers.sendCallResponse('call_decline', record as CallResponseData, true);
        return;
      }
      // Only a friend may ring: until the list says so the call is not shown
      // and its signals wait.
      const screened: Screening = { callId, callerId, signals: [] };
      st.screening = screened;
      const decide = (friend: boolean) => {
        if (st.screening !== screened) return;
        st.screening = null;
        if (!friend) {
          log.warn('📞 Declining a call from someone who is not a friend:', callerId);
          handlers.sendCallResponse('call_decline', record as CallResponseData);
          return;
        }
        if (busy()) {
          log.log('📞 Busy: declining incoming call', { call_id: callId, from: callerId });
          handlers.sendCallResponse('call_decline', record as CallResponseData, true);
          return;
        }
        ring(record, callId, callerId, callerName);
        for (const signal of screened.signals) handlers.handleCallSignal(signal);
        if (screened.answer) get().acceptCall(callId);
      };
      deps.isFriend(callerId).then(decide, (error) => {
        log.error('Failed to read the friends list for an incoming call:', error);
        decide(false);
      });
    },

    handleCallAccepted(payload) {
      const record = callRecord(payload);
      log.log('✅ Call accepted by:', record.callee_name ?? record.callee_id);
      if (!isForCurrentCall('call_accept', record)) return;
      if (get().currentCall?.status !== 'outgoing') return;
      applyAccept(String(record.call_id));
    },

    handleCallDeclined(payload) {
      const record = callRecord(payload);
      log.log('❌ Call declined by:', record.callee_name ?? record.callee_id);
      if (!isForCurrentCall('call_decline', record)) return;
      // Only a ringing call can be declined: a decline from another sign-in
      // of the friend's account, whose ring was stale, leaves a connected call be.
      const call = get().currentCall!;
      if (call.status !== 'outgoing') {
        log.log('📞 Ignoring call_decline: the call is', call.status);
        return;
      }
      // The friend's side declined this side's call for its own crossing one: take that one.
      if (st.crossed && call.status === 'outgoing' && String(st.crossed.caller_id) === call.friendId) {
        giveWay(st.crossed, false);
        return;
      }
      applyDecline(String(record.call_id));
    },

    handleCallEnded(payload) {
      const record = callRecord(payload);
      log.log('📞 Call ended:', record.call_id);
      if (isForScreenedCall('call_end', record)) {
        st.screening = null;
        return;
      }
      // The friend's crossing call gave way.
      if (st.crossed && record.call_id === st.crossed.call_id && frameParties('call_end', record).sender === String(st.crossed.caller_id)) {
        st.crossed = null;
        return;
      }
      if (!isForCurrentCall('call_end', record)) return;
      applyEnd();
    },

    handleCallAnsweredElsewhere(payload) {
      const record = callRecord(payload);
      log.log('📞 Call answered on another device:', record.call_id);
      const self = me();
      if (self !== undefined && record.callee_id !== undefined && String(record.callee_id) !== self) return;
      const callerId = record.caller_id === undefined ? undefined : String(record.caller_id);
      if (st.screening && record.call_id === st.screening.callId && callerId === st.screening.callerId) {
        st.screening = null;
        return;
      }
      const call = get().currentCall;
      if (!call || record.call_id !== call.id || callerId !== call.friendId) return;
      // This side's ring, or its answer that never got a connection (the
      // backend took the other device's): it ends here, and nothing is told
      // to the caller, whose call goes on with the other device.
      if (call.status === 'incoming' || (call.status === 'connected' && !call.linkedAt)) applyDecline(call.id, answeredElsewhere);
    },

    handleCallSignal(payload) {
      const record = callRecord(payload);
      const key = record.webrtc_offer ? 'webrtc_offer' : record.webrtc_answer ? 'webrtc_answer' : record.ice_candidate ? 'ice_candidate' : 'none';
      log.log('🔄 Call signal received:', { call_id: record.call_id, signal: key });
      if (isForScreenedCall('call_signal', record)) {
        if (st.screening!.signals.length < 200) st.screening!.signals.push(payload);
        return;
      }
      if (!isForCurrentCall('call_signal', record)) return;
      const sender = String(record.caller_id);
      const theirs = record.webrtc_offer || record.webrtc_answer ? peerHasMicrophone(record) : undefined;
      const call = get().currentCall!;
      if (theirs !== undefined && call.peerHasMicrophone !== theirs) set({ currentCall: { ...call, peerHasMicrophone: theirs } });
      if (record.webrtc_offer) void get().handleCallOffer(record.webrtc_offer as RTCSessionDescriptionInit, sender);
      else if (record.webrtc_answer) void get().handleCallAnswer(record.webrtc_answer as RTCSessionDescriptionInit, String(record.callee_id));
      else if (record.ice_candidate) void get().handleCallIceCandidate(record.ice_candidate as RTCIceCandidateInit, sender);
    },

    sendCallResponse: core.sendCallResponse,
  };

  return handlers;
}
