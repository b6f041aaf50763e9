// The user's side of the one-to-one call: Call, Accept, Decline, hang-up,
// and the clean-up after a call.
import { callInitiateData, newCallId } from './callFrames';
import type { CallNegotiation } from './callNegotiation';
import type { CallCore } from './callCore';
import type { VoiceKit } from './voiceKit';
import type { MicrophoneControl } from './voiceMedia';
import type { VoiceCall, VoiceStoreState } from './voiceTypes';

export type CallOperations = Pick<
  VoiceStoreState,
  'startCallWithFriend' | 'startCall' | 'setIncomingCall' | 'acceptCall' | 'declineCall' | 'endCall' | 'endAllVoice' | 'cleanupCall'
>;

export function createCallOperations(kit: VoiceKit, mic: MicrophoneControl, negotiation: CallNegotiation, core: CallCore): CallOperations {
  const { get, set, deps, closeConnection, stopStream, disposeAudioElement } = kit;
  const { log, permissions, transport } = deps;
  const { st, dismissIncoming, tellPeer, withLocalAudio, armRingTimer, applyAccept, applyDecline, applyEnd } = core;

  return {
    startCall(friendId, friendName) {
      const s = get();
      if (s.isCallActive || s.isSessionActive || st.screening) {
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
      if (st.screening && st.screening.callerId === String(friendId)) {
        st.screening.answer = true;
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
      st.screening = null;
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
      st.audioPlan = null;
      st.crossed = null;
      const s = get();
      closeConnection(s.peerConnection);
      stopStream(s.remoteStream);
      disposeAudioElement(s.legacyCallAudioElement);
      negotiation.reset();
      st.incomingFrame = null;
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
}
