// The one-to-one call: its states (outgoing, incoming, connected, ended)
// and their timers, the user's Accept, Decline and hang-up, the history,
// and the call frames the peer sends. Only a friend may ring; a busy user
// answers no at once, but two friends who ring each other at the same
// moment get one call (see `crossingSurvivor`).
import {
  callEndFrame,
  callInitiateData,
  callRecord,
  callResponseFrame,
  crossingSurvivor,
  frameParties,
  newCallId,
  peerHasMicrophone,
  type CallFrameType,
  type CallResponseData,
} from './callFrames';
import type { CallNegotiation } from './callNegotiation';
import type { VoiceKit } from './voiceKit';
import type { MicrophoneControl } from './voiceMedia';
import type { CallHandlers, VoiceCall, VoiceStoreState } from './voiceTypes';

export const CALL_HISTORY_LIMIT = 50;
export const CLEANUP_DELAY_MS = 1000;

export type CallOperations = Pick<
  VoiceStoreState,
  'startCallWithFriend' | 'startCall' | 'setIncomingCall' | 'acceptCall' | 'declineCall' | 'endCall' | 'endAllVoice' | 'cleanupCall'
>;

/** The handlers of received call frames ("voice_signal" frames belong to the sessions). */
export type CallFrameHandlers = Omit<CallHandlers, 'handleVoiceSignal'>;

export function createCallState(
  kit: VoiceKit,
  mic: MicrophoneControl,
  negotiation: CallNegotiation,
): { operations: CallOperations; handlers: CallFrameHandlers; failCall(): void } {
  const { get, set, deps, closeConnection, stopStream, disposeAudioElement, timings, sendFrame } = kit;
  const { log, permissions, transport } = deps;

  // The initiation an incoming call answers, and its notification.
  let incomingFrame: CallResponseData | null = null;
  let incomingNotification: Promise<unknown> | null = null;
  // A call being checked against the friends list: not shown yet; its
  // signals wait with it and are handled once it is taken.
  // `answer`: this user pressed Call to the caller meanwhile, so the call is taken as accepted.
  let screening: { callId: string; callerId: string; signals: unknown[]; answer?: boolean } | null = null;
  // The friend's initiation that crossed this side's surviving outgoing call:
  // kept in case the friend's side (an older one) declines this side's call
  // instead of giving way, so that the two still end with one call.
  let crossed: Record<string, unknown> | null = null;
  // The microphone set-up under way and the call it serves; a crossing call
  // that takes this call's place takes the set-up with it.
  let audioPlan: { callId: string; next: () => unknown } | null = null;

  const dismissIncoming = () => {
    const n = incomingNotification;
    incomingNotification = null;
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
    if (incomingFrame && incomingFrame.call_id === call.id) handlers.sendCallResponse(type, incomingFrame);
  };

  /**
   * The gain stage, else the plain stream, then `next`; each step only
   * while the call it was started for is still the current one.
   */
  const withLocalAudio = (callId: string, next: () => unknown) => {
    const plan = { callId, next };
    audioPlan = plan;
    const current = () => audioPlan === plan && get().currentCall?.id === plan.callId;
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
        audioPlan = null;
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
      failCall();
    }, timings().ringTimeoutMs);
  };

  // The state changes, shared by the user's buttons and the peer's frames.
  const applyAccept = (callId: string) => {
    const call = get().currentCall;
    if (!call || call.id !== callId) return;
    const wasIncoming = call.status === 'incoming';
    crossed = null;
    set({ currentCall: { ...call, status: 'connected', startTime: new Date(deps.now()) } });
    armConnectTimer(callId);
    // The caller's microphone and offer are on their way since the start.
    if (wasIncoming) withLocalAudio(callId, () => negotiation.answerHeldOffer(callId));
  };

  const scheduleCleanup = (callId: string) => {
    deps.setTimeout(() => {
      // A call made in the meantime is not this one's to clean up.
      const call = get().currentCall;
      if (call && call.id === callId && call.status === 'ended') get().cleanupCall();
    }, CLEANUP_DELAY_MS);
  };

  const applyDecline = (callId: string) => {
    const call = get().currentCall;
    if (!call || call.id !== callId) return;
    set({ currentCall: { ...call, status: 'ended', endTime: new Date(deps.now()) } });
    dismissIncoming();
    scheduleCleanup(callId);
  };

  const applyEnd = () => {
    const call = get().currentCall;
    if (!call) return;
    if (call.status === 'ended' && call.endTime) return;
    const ended: VoiceCall = { ...call, status: 'ended', endTime: new Date(deps.now()) };
    set({ currentCall: ended, callHistory: [ended, ...get().callHistory].slice(0, CALL_HISTORY_LIMIT) });
    dismissIncoming();
    scheduleCleanup(call.id);
  };

  /** Ends the call on both sides after a failure of this side's negotiation. */
  const failCall = () => {
    const call = get().currentCall;
    if (!call || call.status === 'ended') return;
    tellPeer('call_end', call);
    applyEnd();
  };

  /**
   * This side's outgoing call gives way to the friend's call that crossed
   * it: the friend's call becomes the current one, accepted at once (this
   * user asked for the call by pressing Call), with the microphone this
   * side was opening; the friend is told "call_accept" and, when this
   * side's call still stands on its side, "call_end" for it.
   */
  const giveWay = (record: Record<string, unknown>, endOwn: boolean) => {
    const own = get().currentCall!;
    const callId = String(record.call_id);
    if (endOwn) tellPeer('call_end', own);
    crossed = null;
    log.log('📞 Crossing calls: taking the friend\'s call in place of this side\'s', { gave_way: own.id, taken: callId });
    incomingFrame = record as CallResponseData;
    const taken: VoiceCall = { ...own, id: callId, status: 'connected', startTime: new Date(deps.now()), endTime: undefined, peerHasMicrophone: undefined };
    set({ currentCall: taken, isCallActive: true });
    negotiation.handOver(own.id, callId);
    // A microphone still opening serves the taken call; one already there
    // (or known missing) lets the friend's offer be answered when it comes.
    if (audioPlan && audioPlan.callId === own.id) {
      audioPlan.callId = callId;
      audioPlan.next = () => negotiation.answerHeldOffer(callId);
    }
    handlers.sendCallResponse('call_accept', record as CallResponseData);
    armConnectTimer(callId);
  };

  const operations: CallOperations = {
    startCall(friendId, friendName) {
      const s = get();
      if (s.isCallActive || s.isSessionActive || screening) {
        log.warn('Cannot start new call: already in a call or voice session');
        return false;
      }
      const call: VoiceCall = {
        id: newCallId(deps.now(), deps.random()),
        friendId: String(friendId),
        friendName,
        status: 'outgoing',
        startTime: new Date(deps.now()),
        isMuted: false,
        isDeafened: false,
      };
      set({ currentCall: call, isCallActive: true });
      negotiation.beginCall('caller');
      armRingTimer(call.id);
      return true;
    },

    startCallWithFriend(friendId, friendName) {
      // Calling the friend whose call is ringing here answers that call.
      const ringing = get().currentCall;
      if (ringing && ringing.status === 'incoming' && ringing.friendId === String(friendId) && !get().isSessionActive) {
        log.log('📞 Calling the friend who is ringing: answering their call', ringing.id);
        get().acceptCall(ringing.id);
        return;
      }
      if (screening && screening.callerId === String(friendId)) {
        screening.answer = true;
        return;
      }
      if (!get().startCall(friendId, friendName)) return;
      const call = get().currentCall!;
      withLocalAudio(call.id, () => get().createCallOffer());
      try {
        transport.sendCallInitiation(callInitiateData(call.id, deps.currentUser(), call.friendId, friendName));
      } catch (error) {
        log.error('Failed to send call initiation:', error);
      }
    },

    setIncomingCall(callId, callerId, callerName) {
      set({
        currentCall: {
          id: callId,
          friendId: String(callerId),
          friendName: callerName,
          status: 'incoming',
          startTime: new Date(deps.now()),
          isMuted: false,
          isDeafened: false,
        },
        isCallActive: true,
      });
      negotiation.beginCall('callee');
      armRingTimer(callId);
    },

    acceptCall(callId) {
      const call = get().currentCall;
      if (!call || call.id !== callId) return;
      if (call.status === 'incoming') tellPeer('call_accept', call);
      dismissIncoming();
      applyAccept(callId);
    },

    declineCall(callId) {
      const call = get().currentCall;
      if (!call || call.id !== callId) return;
      if (call.status !== 'ended') {
        if (call.status === 'incoming') tellPeer('call_decline', call);
        else tellPeer('call_end', call);
      }
      applyDecline(callId);
    },

    endCall() {
      const call = get().currentCall;
      if (!call) return;
      if (call.status !== 'ended') tellPeer(call.status === 'incoming' ? 'call_decline' : 'call_end', call);
      applyEnd();
    },

    endAllVoice() {
      screening = null;
      const call = get().currentCall;
      if (call) {
        if (call.status !== 'ended') tellPeer(call.status === 'incoming' ? 'call_decline' : 'call_end', call);
        applyEnd();
        // Not the second of grace a hang-up gets: the microphone goes now.
        get().cleanupCall();
      }
      if (get().currentSession) void get().leaveSession();
      mic.releaseAll();
      permissions.releaseCurrentStream();
      mic.forgetChosenMute();
      if (get().isMuted || get().isDeafened) set({ isMuted: false, isDeafened: false });
      log.log('📞 Voice ended with the session');
    },

    cleanupCall() {
      mic.abandonPendingSetups();
      audioPlan = null;
      crossed = null;
      const s = get();
      closeConnection(s.peerConnection);
      stopStream(s.remoteStream);
      disposeAudioElement(s.legacyCallAudioElement);
      negotiation.reset();
      incomingFrame = null;
      dismissIncoming();
      const session = mic.has('session');
      set({
        currentCall: null,
        isCallActive: false,
        remoteStream: null,
        peerConnection: null,
        legacyCallAudioElement: null,
        // A session going on keeps its own mute and deafen.
        ...(session ? {} : { isMuted: false, isDeafened: false }),
      });
      if (!session) mic.forgetChosenMute();
      // The microphone stops with the call unless a session still uses it.
      mic.release('call');
      log.log('✅ Call cleanup completed');
    },
  };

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
    incomingFrame = record as CallResponseData;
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
    incomingNotification = shown instanceof Promise ? shown : null;
  };

  /** A frame of the call being screened, from its caller. */
  const isForScreenedCall = (type: CallFrameType, record: Record<string, unknown>) =>
    screening !== null && record.call_id === screening.callId && frameParties(type, record).sender === screening.callerId;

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
        return (s.currentCall && s.currentCall.status !== 'ended') || s.isSessionActive || screening !== null;
      };
      if (get().currentCall?.id === callId || screening?.callId === callId) return;
      // Both rang each other before either heard of the other's call.
      const own = get().currentCall;
      if (own && own.status === 'outgoing' && own.friendId === callerId && !get().isSessionActive && screening === null) {
        const survivor = crossingSurvivor(self, callerId);
        if (survivor === 'mine') {
          log.log('📞 Crossing calls: this side\'s call goes on, the friend\'s gives way', { kept: own.id, crossed: callId });
          crossed = record;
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
        handlers.sendCallResponse('call_decline', record as CallResponseData);
        return;
      }
      // Only a friend may ring: until the list says so the call is not shown
      // and its signals wait.
      const screened: NonNullable<typeof screening> = { callId, callerId, signals: [] };
      screening = screened;
      const decide = (friend: boolean) => {
        if (screening !== screened) return;
        screening = null;
        if (!friend) {
          log.warn('📞 Declining a call from someone who is not a friend:', callerId);
          handlers.sendCallResponse('call_decline', record as CallResponseData);
          return;
        }
        if (busy()) {
          log.log('📞 Busy: declining incoming call', { call_id: callId, from: callerId });
          handlers.sendCallResponse('call_decline', record as CallResponseData);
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
      // The friend's side declined this side's call for its own crossing one: take that one.
      const call = get().currentCall!;
      if (crossed && call.status === 'outgoing' && String(crossed.caller_id) === call.friendId) {
        giveWay(crossed, false);
        return;
      }
      applyDecline(String(record.call_id));
    },

    handleCallEnded(payload) {
      const record = callRecord(payload);
      log.log('📞 Call ended:', record.call_id);
      if (isForScreenedCall('call_end', record)) {
        screening = null;
        return;
      }
      // The friend's crossing call gave way.
      if (crossed && record.call_id === crossed.call_id && frameParties('call_end', record).sender === String(crossed.caller_id)) {
        crossed = null;
        return;
      }
      if (!isForCurrentCall('call_end', record)) return;
      applyEnd();
    },

    handleCallSignal(payload) {
      const record = callRecord(payload);
      const key = record.webrtc_offer ? 'webrtc_offer' : record.webrtc_answer ? 'webrtc_answer' : record.ice_candidate ? 'ice_candidate' : 'none';
      log.log('🔄 Call signal received:', { call_id: record.call_id, signal: key });
      if (isForScreenedCall('call_signal', record)) {
        if (screening!.signals.length < 200) screening!.signals.push(payload);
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

    sendCallResponse(type, payload) {
      if (!transport.isConnected()) return;
      try {
        transport.send(callResponseFrame(type, payload));
        log.log('📤 Sent call response:', { type, call_id: payload.call_id, to: payload.caller_id });
      } catch (error) {
        log.error('Failed to send call response:', error);
      }
    },
  };

  return { operations, handlers, failCall };
}
