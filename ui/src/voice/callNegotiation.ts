// The call's negotiation: its one peer connection, the offer (the caller
// makes the one offer of a call), the answer, the candidates, and the
// watch on the connection that ends a call whose connection fails or does
// not come back.
import { callSignalFrame, plainSignal } from './callFrames';
import type { VoiceKit } from './voiceKit';
import type { VoiceStoreState } from './voiceTypes';

/** What failed: the offer and answer ("negotiation"), or the connection that never came or came no more. */
export type FailureKind = 'negotiation' | 'connection';

export const STUN_SERVERS = ['stun:stun.l.google.com:19302', 'stun:stun1.l.google.com:19302'];
export const PEER_CONFIG: RTCConfiguration = { iceServers: STUN_SERVERS.map((urls) => ({ urls })) };

export type NegotiationOperations = Pick<
  VoiceStoreState,
  'setupCallPeerConnection' | 'createCallOffer' | 'handleCallOffer' | 'handleCallAnswer' | 'handleCallIceCandidate' | 'sendCallSignal'
>;

/** What the call's state changes tell the negotiation, and ask of it. */
export interface CallNegotiation {
  /** A new call starts with this side in `role`: nothing held from an earlier one. */
  beginCall(role: 'caller' | 'callee'): void;
  /** The call's local audio set-up has finished (with or without a microphone). */
  audioReady(callId: string): void;
  /** The callee answers the caller's offer once both Accept and its microphone are there. */
  answerHeldOffer(callId: string): Promise<void> | undefined;
  /** The call's connection has been up at least once. */
  hasConnected(callId: string): boolean;
  /** The call is gone: its role, held offer and candidates with it. */
  reset(): void;
  /**
   * This side's outgoing call gives way to the friend's crossing call:
   * this side becomes its callee, nothing of the old call's offer or
   * candidates is kept, and a finished microphone set-up counts for the new call.
   */
  handOver(fromCallId: string, toCallId: string): void;
}

export function createCallNegotiation(
  kit: VoiceKit,
  /** Ends the call on both sides after a failure of this side's negotiation. */
  failCall: (kind?: FailureKind) => void,
  /** The call's connection came up. */
  linked: (callId: string) => void = () => undefined,
): { operations: NegotiationOperations; negotiation: CallNegotiation } {
  const { get, set, deps, closeConnection, disposeAudioElement, playbackVolume, timings, sendFrame } = kit;
  const { log, media, transport } = deps;

  // The candidates that came before their connection's remote description.
  let heldCandidates: RTCIceCandidateInit[] = [];
  // One side offers: the caller. The callee keeps the caller's offer until
  // its user has accepted and its microphone is ready, so nothing of its
  // network goes out before Accept and two offers never cross.
  let role: 'caller' | 'callee' | null = null;
  let heldOffer: { callId: string; offer: RTCSessionDescriptionInit; sender: string } | null = null;
  // The call whose local audio set-up has finished (with or without a microphone).
  let audioReadyFor: string | null = null;
  // The call whose connection has been up at least once.
  let connectedCall: string | null = null;

  const addHeldCandidates = async (pc: RTCPeerConnection) => {
    const held = heldCandidates;
    heldCandidates = [];
    for (const c of held) {
      try {
        await pc.addIceCandidate(c);
      } catch (error) {
        log.error('❌ Failed to add queued ICE candidate:', error);
      }
    }
  };

  const operations: NegotiationOperations = {
    async setupCallPeerConnection() {
      const pc = media.createPeerConnection(PEER_CONFIG);
      const s = get();
      // The callee's microphone reaches nobody before the user accepts.
      if (s.localStream && s.currentCall && s.currentCall.status !== 'incoming') {
        for (const track of s.localStream.getTracks()) pc.addTrack(track, s.localStream);
      }
      pc.ontrack = (event) => {
        if (get().peerConnection !== pc) return;
        const stream = event.streams[0] ?? new MediaStream([event.track]);
        const previous = get().legacyCallAudioElement;
        if (previous && previous.srcObject === stream) return;
        disposeAudioElement(previous);
        const el = media.createAudioElement();
        el.id = 'legacy-call-audio';
        el.autoplay = true;
        el.srcObject = stream;
        el.volume = playbackVolume();
        const sink = get().selectedOutputDevice;
        if (sink && typeof (el as HTMLAudioElement & { setSinkId?: unknown }).setSinkId === 'function') {
          (el as HTMLAudioElement & { setSinkId(id: string): Promise<void> })
            .setSinkId(sink)
            .catch((error) => log.warn('Failed to set output device for call audio:', error));
        }
        set({ remoteStream: stream, legacyCallAudioElement: el });
        const play = () => el.play();
        Promise.resolve()
          .then(play)
          .catch((error) => {
            log.warn('❌ Failed to play remote audio:', error);
            media.onNextClick(() => {
              if (get().legacyCallAudioElement === el) play()?.catch?.(() => undefined);
            });
          });
      };
      pc.onicecandidate = (event) => {
        const call = get().currentCall;
        if (event.candidate && call && get().peerConnection === pc) {
          void get().sendCallSignal('ice_candidate', call.friendId, plainSignal(event.candidate));
        }
      };
      pc.onconnectionstatechange = () => {
        const state = pc.connectionState;
        if (state === 'connected') {
          log.log('✅ Call WebRTC connection established');
          if (get().peerConnection === pc) {
            connectedCall = get().currentCall?.id ?? null;
            if (connectedCall !== null) linked(connectedCall);
          }
        } else if (state === 'failed') {
          log.error('❌ Call WebRTC connection failed');
          if (get().peerConnection === pc) failCall('connection');
        } else if (state === 'disconnected') {
          // A short drop may heal by itself; a peer that is gone does not come back.
          const callId = get().currentCall?.id;
          log.warn('⚠️ Call WebRTC connection disconnected; waiting for it to come back');
          deps.setTimeout(() => {
            const lost = pc.connectionState === 'disconnected' || pc.connectionState === 'failed';
            if (lost && get().peerConnection === pc && get().currentCall?.id === callId) {
              log.error('❌ Call WebRTC connection did not come back; ending the call');
              failCall('connection');
            }
          }, timings().disconnectGraceMs);
        }
      };
      const previous = get().peerConnection;
      set({ peerConnection: pc });
      // The connection this one replaces is closed, so its audio and candidates stop.
      if (previous && previous !== pc) closeConnection(previous);
      return pc;
    },

    async createCallOffer() {
      if (!get().currentCall) return;
      if (role !== 'caller') {
        log.warn('⚠️ Not offering: the caller makes the one offer of a call');
        return;
      }
      try {
        const pc = await get().setupCallPeerConnection();
        // Without a microphone this side still hears the other.
        if (pc.getSenders().length === 0 && typeof pc.addTransceiver === 'function') pc.addTransceiver('audio', { direction: 'recvonly' });
        const offer = await pc.createOffer();
        if (get().peerConnection !== pc) return;
        await pc.setLocalDescription(offer);
        const call = get().currentCall;
        if (call && get().peerConnection === pc) await get().sendCallSignal('webrtc_offer', call.friendId, plainSignal(offer));
      } catch (error) {
        log.error('❌ Failed to create call offer:', error);
        failCall();
      }
    },

    async handleCallOffer(offer, senderId) {
      const call = get().currentCall;
      if (!call) return;
      if (role === 'caller') {
        log.warn('⚠️ Ignoring a call offer: this side made the offer of its call');
        return;
      }
      // Nothing of this side's network goes out before Accept, and the
      // answer carries the microphone: until both, the offer waits.
      if (call.status !== 'connected' || audioReadyFor !== call.id) {
        heldOffer = { callId: call.id, offer, sender: senderId };
        log.log('⏳ Holding the call offer until the call is accepted and the microphone is ready');
        return;
      }
      try {
        const pc = await get().setupCallPeerConnection();
        await pc.setRemoteDescription(offer);
        if (get().peerConnection !== pc) return;
        const answer = await pc.createAnswer();
        if (get().peerConnection !== pc) return;
        await pc.setLocalDescription(answer);
        if (get().peerConnection !== pc) return;
        await get().sendCallSignal('webrtc_answer', senderId, plainSignal(answer));
        await addHeldCandidates(pc);
      } catch (error) {
        log.error('❌ Failed to handle call offer:', error);
        failCall();
      }
    },

    async handleCallAnswer(answer) {
      if (role === 'callee') {
        log.warn('⚠️ Ignoring a call answer: this side answers, it does not offer');
        return;
      }
      const pc = get().peerConnection;
      if (!pc) {
        log.error('❌ No peer connection available for call answer');
        return;
      }
      // An answer to an offer this side has since replaced is stale, not a failure.
      if (pc.signalingState !== 'have-local-offer') {
        log.warn('⚠️ Ignoring call answer: no offer of the current connection is waiting');
        return;
      }
      try {
        await pc.setRemoteDescription(answer);
        await addHeldCandidates(pc);
      } catch (error) {
        log.error('❌ Failed to handle call answer:', error);
        failCall();
      }
    },

    async handleCallIceCandidate(candidate) {
      try {
        const pc = get().peerConnection;
        if (pc && pc.remoteDescription) {
          await pc.addIceCandidate(candidate);
        } else {
          log.log('⏳ Queuing ICE candidate (no remote description yet)');
          heldCandidates.push(candidate);
        }
      } catch (error) {
        log.error('❌ Failed to handle call ICE candidate:', error);
      }
    },

    async sendCallSignal(key, receiverId, payload) {
      await Promise.resolve();
      const call = get().currentCall;
      if (!call || !transport.isConnected()) return;
      if (sendFrame(callSignalFrame(call.id, deps.currentUser(), receiverId, key, payload, call.hasMicrophone), 'call signal')) {
        // Type and target only: descriptions and candidates stay out of the log.
        log.log('📤 Sent call signal:', { type: 'call_signal', signal: key, call_id: call.id, to: receiverId });
      }
    },
  };

  const negotiation: CallNegotiation = {
    beginCall(asRole) {
      role = asRole;
      heldOffer = null;
      audioReadyFor = null;
    },
    audioReady(callId) {
      audioReadyFor = callId;
    },
    answerHeldOffer(callId) {
      const held = heldOffer;
      if (!held || held.callId !== callId) return;
      heldOffer = null;
      return get().handleCallOffer(held.offer, held.sender);
    },
    hasConnected: (callId) => connectedCall === callId,
    handOver(fromCallId, toCallId) {
      role = 'callee';
      heldOffer = null;
      heldCandidates = [];
      audioReadyFor = audioReadyFor === fromCallId ? toCallId : null;
      connectedCall = null;
      const s = get();
      // The connection of the call that gave way (its offer is nobody's now).
      closeConnection(s.peerConnection);
      disposeAudioElement(s.legacyCallAudioElement);
      if (s.peerConnection || s.legacyCallAudioElement || s.remoteStream) set({ peerConnection: null, legacyCallAudioElement: null, remoteStream: null });
    },
    reset() {
      heldCandidates = [];
      heldOffer = null;
      audioReadyFor = null;
      role = null;
    },
  };

  return { operations, negotiation };
}
