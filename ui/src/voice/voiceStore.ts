// All voice state of a page: the one-to-one call, the local microphone with
// its gain stage, mute, deafen and volumes, the device lists. Calls run peer
// to peer; their signalling goes over the page's socket to the backend
// through an injected transport, and received call frames come in through
// the handlers returned beside the store.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import {
  callEndFrame,
  callInitiateData,
  callRecord,
  callResponseFrame,
  callSignalFrame,
  frameParties,
  newCallId,
  plainSignal,
  type CallFrame,
  type CallFrameType,
  type CallInitiateData,
  type CallResponseData,
  type SignalKey,
  type SignedInUser,
} from './callFrames';
import type { PermissionManager } from './permissionManager';
import {
  adaptiveThreshold,
  initialVoiceActivity,
  speechBinAverage,
  VAD_FFT_SIZE,
  VAD_MAX_DB,
  VAD_MIN_DB,
  VAD_SMOOTHING,
  voiceActivityStep,
} from './voiceActivity';
import { createSessionOperations, createVoiceSignalHandler, type SessionSignalType } from './voiceSessions';

export type CallStatus = 'outgoing' | 'incoming' | 'connected' | 'ended';

export interface VoiceCall {
  id: string;
  friendId: string;
  friendName: string;
  status: CallStatus;
  startTime: Date;
  endTime?: Date;
  isMuted: boolean;
  isDeafened: boolean;
}

/** One member of a voice session; for others, `peerConnection` is this user's connection to them. */
export interface VoiceParticipant {
  id: string;
  name: string;
  avatar?: undefined;
  isMuted: boolean;
  isDeafened: boolean;
  isTalking: boolean;
  volume: number;
  audioLevel: number;
  peerConnection: RTCPeerConnection | null;
  stream: MediaStream | null;
  /** Candidates that came before the connection had a remote description. */
  iceCandidateQueue: RTCIceCandidateInit[];
  connectionState: string;
  isOfferer: boolean;
  joinedAt: Date;
  audioElement?: HTMLAudioElement | null;
}

export interface VoiceSession {
  id: string;
  name: string;
  /** Everyone in the session, this user included, in insertion order. */
  participants: Map<string, VoiceParticipant>;
  isActive: boolean;
  createdAt: Date;
  maxParticipants: number;
}

export interface VoiceStoreState {
  currentCall: VoiceCall | null;
  isCallActive: boolean;
  currentSession: VoiceSession | null;
  isSessionActive: boolean;
  localParticipant: VoiceParticipant | null;
  isMuted: boolean;
  isDeafened: boolean;
  inputVolume: number;
  outputVolume: number;
  selectedInputDevice: string | null;
  selectedOutputDevice: string | null;
  availableInputDevices: MediaDeviceInfo[];
  availableOutputDevices: MediaDeviceInfo[];
  hasAudioPermission: boolean;
  voiceActivityThreshold: number;
  isVoiceActivityEnabled: boolean;
  audioContext: AudioContext | null;
  audioAnalyser: AnalyserNode | null;
  callHistory: VoiceCall[];
  sessionHistory: VoiceSession[];
  localStream: MediaStream | null;
  remoteStream: MediaStream | null;
  peerConnection: RTCPeerConnection | null;
  legacyCallAudioElement: HTMLAudioElement | null;
  inputGainNode: GainNode | null;

  startCallWithFriend(friendId: string, friendName: string): void;
  startCall(friendId: string, friendName: string): boolean;
  setIncomingCall(callId: string, callerId: string, callerName: string): void;
  /** The user's Accept: connects the call and tells the caller. */
  acceptCall(callId: string): void;
  /** The user's Decline: ends the call without history and tells the caller. */
  declineCall(callId: string): void;
  /** The user's hang-up: ends the call into the history and tells the peer. */
  endCall(): void;
  /**
   * The session is over (sign-out, expiry, another user): the call ends at
   * once and the peer is told, any voice session is left, and the
   * microphone is released.
   */
  endAllVoice(): void;
  cleanupCall(): void;
  toggleMute(): void;
  toggleDeafen(): void;
  setInputVolume(value: number): void;
  setOutputVolume(value: number): void;
  requestAudioPermission(): Promise<boolean>;
  /**
   * A grant obtained elsewhere (the audio settings): the flag follows it, and
   * the stream it opened is given back when no call or session uses the microphone.
   */
  acknowledgeAudioPermission(granted: boolean): void;
  initializeAudioDevices(): Promise<void>;
  refreshDevices(): Promise<void>;
  setupLocalStream(): Promise<void>;
  setupLocalStreamWithGain(): Promise<void>;
  setupCallPeerConnection(): Promise<RTCPeerConnection>;
  createCallOffer(): Promise<void>;
  handleCallOffer(offer: RTCSessionDescriptionInit, senderId: string): Promise<void>;
  handleCallAnswer(answer: RTCSessionDescriptionInit, senderId: string): Promise<void>;
  handleCallIceCandidate(candidate: RTCIceCandidateInit, senderId: string): Promise<void>;
  sendCallSignal(key: SignalKey, receiverId: string, payload: unknown): Promise<void>;
  selectInputDevice(deviceId: string | null): Promise<void>;
  selectOutputDevice(deviceId: string | null): Promise<void>;
  setInputDevice(deviceId: string | null): void;
  setOutputDevice(deviceId: string | null): void;
  updateInputDeviceHotSwap(deviceId: string | null): Promise<void>;
  updateInputDeviceForLegacyCall(deviceId: string | null): Promise<void>;
  updateOutputDeviceHotSwap(deviceId: string | null): Promise<void>;
  updateOutputDeviceForLegacyCall(deviceId: string | null): Promise<void>;
  updateAllPeerConnectionAudioSettings(): Promise<void>;
  setupVoiceActivityDetection(): void;
  updateVoiceActivityThreshold(value: number): void;
  adaptiveThreshold(level: number): number;
  toggleVoiceActivityDetection(): void;
  debugAudioState(): void;

  // Voice sessions.
  createSession(name: string, maxParticipants?: number): Promise<VoiceSession>;
  joinSession(sessionId: string, name: string): Promise<void>;
  leaveSession(): Promise<void>;
  addParticipantToSession(sessionId: string, participant: VoiceParticipant): void;
  removeParticipantFromSession(sessionId: string, participantId: string): void;
  updateParticipant(sessionId: string, participantId: string, changes: Partial<VoiceParticipant>): void;
  clearParticipants(sessionId: string): void;
  updateSessionId(newId: string): void;
  createPeerConnection(participantId: string): Promise<RTCPeerConnection>;
  createWebRTCOffer(participantId: string): Promise<void>;
  handleOffer(participantId: string, offer: RTCSessionDescriptionInit): Promise<void>;
  handleAnswer(participantId: string, answer: RTCSessionDescriptionInit): Promise<void>;
  handleIceCandidate(participantId: string, candidate: RTCIceCandidateInit): Promise<void>;
  processQueuedIceCandidates(participantId: string): Promise<void>;
  establishMeshConnections(): void;
  sendWebRTCSignal(type: SessionSignalType, targetParticipantId: string, data: unknown): void;
  getParticipantById(participantId: string): VoiceParticipant | null;
  getCurrentSessionParticipants(): VoiceParticipant[];
  sendSignalingMessage(message: unknown): void;
  simulateParticipantJoin(name: string): void;
  simulateParticipantLeave(participantId: string): void;
  simulateTalkingToggle(participantId: string): void;
}

export type VoiceStore = UseBoundStore<StoreApi<VoiceStoreState>>;

/** The socket as the voice code sees it. */
export interface VoiceTransport {
  /** The socket store holds a socket and calls itself connected. */
  isConnected(): boolean;
  /** That socket is open. */
  isOpen(): boolean;
  /** Writes the frame as JSON text; throws when the send fails. */
  send(frame: CallFrame<unknown> | { type: string; data: unknown }): void;
  /** The socket store's own initiation send (it logs its refusal itself). */
  sendCallInitiation(data: CallInitiateData): void;
}

export interface VoiceMedia {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
  createPeerConnection(config: RTCConfiguration): RTCPeerConnection;
  createAudioContext(): AudioContext;
  /** A new audio element in the page. */
  createAudioElement(): HTMLAudioElement;
  /** The page's audio elements that play a stream. */
  pageAudioElements(): HTMLAudioElement[];
  /** Runs `fn` once at the next mouse click anywhere in the page. */
  onNextClick(fn: () => void): void;
}

/** How long a call may ring, and how long a dropped connection may take to come back. */
export interface CallTimings {
  ringTimeoutMs: number;
  disconnectGraceMs: number;
}

export const DEFAULT_CALL_TIMINGS: CallTimings = { ringTimeoutMs: 45_000, disconnectGraceMs: 10_000 };

export interface VoiceDeps {
  transport: VoiceTransport;
  currentUser(): SignedInUser | null;
  /** Whether the user id is a friend of the signed-in user; only friends may ring. */
  isFriend(userId: string): Promise<boolean>;
  /** Read at each use, so a test page can shorten them. */
  timings?: CallTimings;
  showIncomingCall(name: string, avatar: string | undefined, onAccept: () => void, onDecline: () => void): Promise<string> | unknown;
  dismissNotification?(id: string): void;
  permissions: Pick<PermissionManager, 'requestMicrophonePermission' | 'getOrCreateMicrophoneStream' | 'releaseCurrentStream'> & {
    currentStream: MediaStream | null;
    /** The user agreed to the microphone in this page (the dialog's Allow). */
    hasConsent?(): boolean;
  };
  media: VoiceMedia;
  setTimeout(fn: () => void, ms: number): unknown;
  /** Runs `fn` at the page's next display frame (voice activity measures once per frame). */
  requestFrame?(fn: () => void): unknown;
  now(): number;
  random(): number;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

export const CALL_HISTORY_LIMIT = 50;
export const CLEANUP_DELAY_MS = 1000;
export const STUN_SERVERS = ['stun:stun.l.google.com:19302', 'stun:stun1.l.google.com:19302'];
export const PEER_CONFIG: RTCConfiguration = { iceServers: STUN_SERVERS.map((urls) => ({ urls })) };

const clampVolume = (v: number) => Math.min(100, Math.max(0, Number.isFinite(v) ? v : 0));

export interface CallHandlers {
  /** Received "voice_signal" frames (sessions). */
  handleVoiceSignal(payload: unknown): void;
  handleIncomingCall(payload: unknown): void;
  handleCallAccepted(payload: unknown): void;
  handleCallDeclined(payload: unknown): void;
  handleCallEnded(payload: unknown): void;
  handleCallSignal(payload: unknown): void;
  sendCallResponse(type: 'call_accept' | 'call_decline', payload: CallResponseData): void;
}

interface GainStage {
  capture: MediaStream;
  context: AudioContext;
  gain: GainNode;
}

export function createVoiceStore(deps: VoiceDeps): { useVoiceStore: VoiceStore; handlers: CallHandlers } {
  const { log, media, permissions, transport } = deps;

  // What the store does not show: the gain stage behind `localStream`, the
  // candidates that came before their connection's remote description, the
  // initiation an incoming call answers, its notification, and a counter
  // that tells stream set-ups which started before a clean-up to give up.
  let stage: GainStage | null = null;
  let heldCandidates: RTCIceCandidateInit[] = [];
  let incomingFrame: CallResponseData | null = null;
  let incomingNotification: Promise<unknown> | null = null;
  let generation = 0;
  // One side offers: the caller. The callee keeps the caller's offer until
  // its user has accepted and its microphone is ready, so nothing of its
  // network goes out before Accept and two offers never cross.
  let role: 'caller' | 'callee' | null = null;
  let heldOffer: { callId: string; offer: RTCSessionDescriptionInit; sender: string } | null = null;
  // The call whose local audio set-up has finished (with or without a microphone).
  let audioReadyFor: string | null = null;
  // A call being checked against the friends list: not shown yet; its
  // signals wait with it and are handled once it is taken.
  let screening: { callId: string; callerId: string; signals: unknown[] } | null = null;
  // The user's own mute, given back when deafening ends.
  let chosenMute = false;
  // The call whose connection has been up at least once.
  let connectedCall: string | null = null;
  const timings = () => deps.timings ?? DEFAULT_CALL_TIMINGS;
  // Who uses the microphone capture: a call and a session count apart, and
  // the capture stops, with voice activity, when neither does any more.
  const micUsers = new Set<'call' | 'session'>();
  // Each voice activity run has a number; a replaced or stopped run ends at its next frame.
  let vadRun = 0;
  const requestFrame = deps.requestFrame ?? ((fn: () => void) => deps.setTimeout(fn, 16));
  // The state changes the peer's frames cause, without answering back.
  const internal = { applyAccept: (_id: string) => {}, applyDecline: (_id: string) => {}, applyEnd: () => {} };

  const stopStream = (stream: MediaStream | null | undefined) => {
    for (const track of stream?.getTracks() ?? []) {
      try {
        track.stop();
      } catch (error) {
        log.warn('Failed to stop track:', error);
      }
    }
  };

  const dropStage = (s: GainStage | null) => {
    if (!s) return;
    stopStream(s.capture);
    try {
      s.gain.disconnect();
    } catch {
      /* already disconnected */
    }
    if (s.context.state !== 'closed') s.context.close().catch(() => undefined);
  };

  const closeConnection = (pc: RTCPeerConnection | null) => {
    if (!pc) return;
    try {
      pc.onicecandidate = null;
      pc.ontrack = null;
      pc.onconnectionstatechange = null;
      pc.ondatachannel = null;
      for (const t of pc.getTransceivers?.() ?? []) {
        if (typeof t.stop === 'function' && t.currentDirection !== 'stopped') t.stop();
      }
      if (pc.signalingState !== 'closed') pc.close();
    } catch (error) {
      log.error('❌ Error during peer connection cleanup:', error);
    }
  };

  const disposeAudioElement = (el: HTMLAudioElement | null) => {
    if (!el) return;
    try {
      el.pause();
      el.srcObject = null;
      el.removeAttribute('src');
      el.load();
      el.remove();
    } catch (error) {
      log.warn('Failed to release call audio element:', error);
    }
  };

  const playbackVolume = (s: VoiceStoreState) => (s.isDeafened ? 0 : s.outputVolume / 100);

  type Sinkable = HTMLAudioElement & { setSinkId?(id: string): Promise<void> };

  const useVoiceStore: VoiceStore = create<VoiceStoreState>()((set, get) => {
    const inCall = () => {
      const s = get();
      return s.isCallActive && !!s.currentCall && !s.isSessionActive;
    };

    /** The elements that play other people: session participants, else the call's. */
    const remoteAudioElements = (): HTMLAudioElement[] => {
      const s = get();
      const out: HTMLAudioElement[] = [];
      if (s.currentSession) {
        for (const [id, p] of s.currentSession.participants) {
          if (id !== s.localParticipant?.id && p.audioElement) out.push(p.audioElement);
        }
      }
      if (s.isCallActive && s.currentCall && !s.currentSession) {
        if (s.legacyCallAudioElement) out.push(s.legacyCallAudioElement);
        else out.push(...media.pageAudioElements());
      }
      return out;
    };

    const holdMic = (owner: 'call' | 'session') => void micUsers.add(owner);

    const stopVoiceActivity = () => {
      vadRun += 1;
      const context = get().audioContext;
      if (context && context.state !== 'closed') context.close().catch(() => undefined);
      if (get().audioContext || get().audioAnalyser) set({ audioContext: null, audioAnalyser: null });
    };

    /** One user less; the last one out stops the capture, the gain stage and voice activity. */
    const releaseMic = (owner: 'call' | 'session') => {
      micUsers.delete(owner);
      if (micUsers.size > 0) return;
      generation += 1;
      const had = get().localStream !== null || stage !== null;
      stopStream(get().localStream);
      dropStage(stage);
      stage = null;
      permissions.releaseCurrentStream();
      stopVoiceActivity();
      set({ localStream: null, inputGainNode: null });
      if (had) log.log('🎤 Microphone released: no call or session uses it');
    };

    const applyPlaybackVolume = () => {
      const volume = playbackVolume(get());
      const els = remoteAudioElements();
      for (const el of els) el.volume = volume;
      return els.length;
    };

    /** Every local track follows the mute flag: the sent stream, the capture behind the gain stage, the call's sender. */
    const applyMute = () => {
      const s = get();
      const on = !s.isMuted;
      const tracks = new Set<MediaStreamTrack>([...(s.localStream?.getAudioTracks() ?? []), ...(stage?.capture.getAudioTracks() ?? [])]);
      for (const sender of s.peerConnection?.getSenders?.() ?? []) if (sender.track?.kind === 'audio') tracks.add(sender.track);
      for (const track of tracks) track.enabled = on;
    };

    const setMuted = (isMuted: boolean) => {
      const call = get().currentCall;
      set({ isMuted, currentCall: call ? { ...call, isMuted } : call });
      applyMute();
      const { currentSession, localParticipant } = get();
      if (currentSession && localParticipant) get().updateParticipant(currentSession.id, localParticipant.id, { isMuted });
    };

    const setDeafened = (isDeafened: boolean) => {
      const call = get().currentCall;
      set({ isDeafened, currentCall: call ? { ...call, isDeafened } : call });
      const { currentSession, localParticipant } = get();
      if (currentSession && localParticipant) get().updateParticipant(currentSession.id, localParticipant.id, { isDeafened });
      return applyPlaybackVolume();
    };

    /** Makes `stream` the local stream, moving a running call onto its track and stopping what it replaces. */
    const adoptLocalStream = async (stream: MediaStream, newStage: GainStage | null) => {
      const old = get().localStream;
      const oldStage = stage;
      stage = newStage;
      set({ localStream: stream, inputGainNode: newStage?.gain ?? null });
      // Whatever way the stream came, a muted user sends nothing.
      applyMute();
      const pc = get().peerConnection;
      const track = stream.getAudioTracks()[0];
      if (pc && old && old !== stream && track) {
        const sender = pc.getSenders().find((x) => x.track?.kind === 'audio');
        if (sender) await sender.replaceTrack(track).catch((e) => log.warn('Failed to move the call onto the new microphone track:', e));
      }
      if (old && old !== stream) stopStream(old);
      if (oldStage && oldStage !== newStage) dropStage(oldStage);
    };

    /** Direct capture through a gain stage at the input volume. */
    const buildGainStage = async (deviceId: string | null): Promise<{ stream: MediaStream; stage: GainStage }> => {
      const capture = await media.getUserMedia({
        audio: {
          ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
          echoCancellation: true,
          noiseSuppression: true,
          autoGainControl: false,
        },
        video: false,
      });
      try {
        const context = media.createAudioContext();
        const source = context.createMediaStreamSource(capture);
        const gain = context.createGain();
        gain.gain.value = get().inputVolume / 100;
        const destination = context.createMediaStreamDestination();
        source.connect(gain);
        gain.connect(destination);
        const stream = destination.stream;
        const track = stream.getAudioTracks()[0];
        if (track) track.enabled = !get().isMuted;
        return { stream, stage: { capture, context, gain } };
      } catch (error) {
        stopStream(capture);
        throw error;
      }
    };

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

    const sendFrame = (frame: CallFrame<unknown>, what: string) => {
      if (!transport.isConnected()) return false;
      if (!transport.isOpen()) {
        log.warn('WebSocket not in OPEN state, cannot send call signal');
        return false;
      }
      try {
        transport.send(frame);
        return true;
      } catch (error) {
        log.error(`Failed to send ${what}:`, error);
        return false;
      }
    };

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
      const current = () => get().currentCall?.id === callId;
      holdMic('call');
      get()
        .setupLocalStreamWithGain()
        .catch(() => {
          if (!current()) throw new Error('The call ended while its microphone was being opened');
          return get().setupLocalStream();
        })
        // Without a microphone the call still goes on: this side hears the other.
        .catch((error) => log.error('❌ Call has no local audio:', error))
        .then(() => {
          if (!current()) return;
          audioReadyFor = callId;
          return next();
        })
        .catch((error) => log.error('❌ Call set-up failed:', error));
    };

    /** The callee answers the caller's offer once both Accept and its microphone are there. */
    const answerHeldOffer = (callId: string) => {
      const held = heldOffer;
      if (!held || held.callId !== callId) return;
      heldOffer = null;
      return get().handleCallOffer(held.offer, held.sender);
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
        if (s.currentCall?.id !== callId || s.currentCall.status !== 'connected' || connectedCall === callId) return;
        log.error('❌ Call connection did not come up in time; ending the call');
        failCall();
      }, timings().ringTimeoutMs);
    };

    // The state changes, shared by the user's buttons and the peer's frames.
    const applyAccept = (callId: string) => {
      const call = get().currentCall;
      if (!call || call.id !== callId) return;
      const wasIncoming = call.status === 'incoming';
      set({ currentCall: { ...call, status: 'connected', startTime: new Date(deps.now()) } });
      armConnectTimer(callId);
      // The caller's microphone and offer are on their way since the start.
      if (wasIncoming) withLocalAudio(callId, () => answerHeldOffer(callId));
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

    internal.applyAccept = applyAccept;
    internal.applyDecline = applyDecline;
    internal.applyEnd = applyEnd;

    return {
      currentCall: null,
      isCallActive: false,
      currentSession: null,
      isSessionActive: false,
      localParticipant: null,
      isMuted: false,
      isDeafened: false,
      inputVolume: 50,
      outputVolume: 50,
      selectedInputDevice: null,
      selectedOutputDevice: null,
      availableInputDevices: [],
      availableOutputDevices: [],
      hasAudioPermission: false,
      voiceActivityThreshold: 30,
      isVoiceActivityEnabled: true,
      audioContext: null,
      audioAnalyser: null,
      callHistory: [],
      sessionHistory: [],
      localStream: null,
      remoteStream: null,
      peerConnection: null,
      legacyCallAudioElement: null,
      inputGainNode: null,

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
        role = 'caller';
        heldOffer = null;
        audioReadyFor = null;
        armRingTimer(call.id);
        return true;
      },

      startCallWithFriend(friendId, friendName) {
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
        role = 'callee';
        heldOffer = null;
        audioReadyFor = null;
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
        micUsers.clear();
        releaseMic('call');
        permissions.releaseCurrentStream();
        chosenMute = false;
        if (get().isMuted || get().isDeafened) set({ isMuted: false, isDeafened: false });
        log.log('📞 Voice ended with the session');
      },

      cleanupCall() {
        generation += 1;
        const s = get();
        closeConnection(s.peerConnection);
        stopStream(s.remoteStream);
        disposeAudioElement(s.legacyCallAudioElement);
        heldCandidates = [];
        incomingFrame = null;
        heldOffer = null;
        audioReadyFor = null;
        role = null;
        dismissIncoming();
        const session = micUsers.has('session');
        set({
          currentCall: null,
          isCallActive: false,
          remoteStream: null,
          peerConnection: null,
          legacyCallAudioElement: null,
          // A session going on keeps its own mute and deafen.
          ...(session ? {} : { isMuted: false, isDeafened: false }),
        });
        if (!session) chosenMute = false;
        // The microphone stops with the call unless a session still uses it.
        releaseMic('call');
        log.log('✅ Call cleanup completed');
      },

      toggleMute() {
        const isMuted = !get().isMuted;
        chosenMute = isMuted;
        // Deafened means muted: speaking again ends the deafening too.
        if (!isMuted && get().isDeafened) setDeafened(false);
        setMuted(isMuted);
        log.log(`🎤 Mute toggled to: ${isMuted}`);
      },

      toggleDeafen() {
        const isDeafened = !get().isDeafened;
        // Deafening mutes; undeafening gives back the mute the user had chosen.
        if (isDeafened) {
          chosenMute = get().isMuted;
          setMuted(true);
        } else {
          setMuted(chosenMute);
        }
        const count = setDeafened(isDeafened);
        log.log(`🔇 Deafen toggled to: ${isDeafened}, updated ${count} audio elements`);
      },

      setInputVolume(value) {
        const v = clampVolume(value);
        set({ inputVolume: v });
        const gain = get().inputGainNode;
        if (gain) {
          gain.gain.value = v / 100;
          log.log(`🎛️ Input volume applied via gain node: ${v / 100} (${v}%)`);
        } else if (inCall()) {
          // Without a call there is no stream to restart, and opening the
          // microphone only to change a number would keep it live for nothing.
          log.warn('⚠️ No input gain node available - need to restart audio stream');
          get()
            .setupLocalStreamWithGain()
            .catch(() => undefined);
        }
        log.log(`🎛️ Input volume set to: ${v}%`);
      },

      setOutputVolume(value) {
        const v = clampVolume(value);
        set({ outputVolume: v });
        const count = applyPlaybackVolume();
        log.log(`🔊 Output volume set to: ${v}%, updated ${count} audio elements`);
      },

      async requestAudioPermission() {
        try {
          // The first time a call needs the microphone the user is asked in the launcher's own dialog.
          const asked = !(permissions.hasConsent?.() ?? false);
          const result = await permissions.requestMicrophonePermission('voice-chat-store', { skipIfGranted: true, showCustomDialog: asked });
          set({ hasAudioPermission: result.granted });
          if (result.granted) {
            log.log('✅ Audio permission granted via permission manager');
            await get().refreshDevices();
          } else {
            log.warn('❌ Audio permission denied:', result.error);
          }
          return result.granted;
        } catch (error) {
          log.error('❌ Audio permission request failed:', error);
          set({ hasAudioPermission: false });
          return false;
        }
      },

      acknowledgeAudioPermission(granted) {
        set({ hasAudioPermission: granted });
        if (granted && micUsers.size === 0) permissions.releaseCurrentStream();
      },

      async initializeAudioDevices() {
        // Only the list: opening the microphone at start would capture before
        // anyone asked for it. Without a grant the platform gives the devices
        // without names (and maybe without ids); the call's consent fills them in.
        try {
          const devices = await media.enumerateDevices();
          const inputs = devices.filter((d) => d.kind === 'audioinput');
          const outputs = devices.filter((d) => d.kind === 'audiooutput');
          set({
            availableInputDevices: inputs,
            availableOutputDevices: outputs,
            selectedInputDevice: inputs[0]?.deviceId || null,
            selectedOutputDevice: outputs[0]?.deviceId || null,
            hasAudioPermission: inputs.some((d) => d.label !== ''),
          });
        } catch (error) {
          log.error('Failed to initialize audio devices:', error);
          set({ hasAudioPermission: false });
        }
      },

      async refreshDevices() {
        try {
          const devices = await media.enumerateDevices();
          const inputs = devices.filter((d) => d.kind === 'audioinput');
          const outputs = devices.filter((d) => d.kind === 'audiooutput');
          set({ availableInputDevices: inputs, availableOutputDevices: outputs });
          log.log('🎤 Found', inputs.length, 'input devices and', outputs.length, 'output devices');
        } catch (error) {
          log.error('Failed to refresh audio devices:', error);
        }
      },

      async setupLocalStream() {
        const gen = generation;
        try {
          const deviceId = get().selectedInputDevice;
          const stream = await permissions.getOrCreateMicrophoneStream('local-stream', {
            ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
            echoCancellation: true,
            noiseSuppression: true,
            autoGainControl: true,
          });
          if (!stream) throw new Error('Failed to get microphone stream for local stream setup');
          // Given up meanwhile: the call ended (and no session wants it) or nothing uses the microphone.
          if ((gen !== generation && !micUsers.has('session')) || micUsers.size === 0) {
            if (micUsers.size === 0) permissions.releaseCurrentStream();
            throw new Error('The microphone was released while it was being opened');
          }
          await adoptLocalStream(stream, null);
          set({ hasAudioPermission: true });
          get().setupVoiceActivityDetection();
          log.log('🎤 Local stream setup successful with device:', deviceId || 'default');
        } catch (error) {
          log.error('❌ Failed to setup local stream:', error);
          throw error;
        }
      },

      async setupLocalStreamWithGain() {
        log.log('🔧 Setting up local stream with gain control');
        const gen = generation;
        try {
          const granted = await get().requestAudioPermission();
          // The asking opened the platform's stream: nobody holds it when the call went meanwhile.
          if (gen !== generation) {
            if (micUsers.size === 0) permissions.releaseCurrentStream();
            throw new Error('The call ended while its microphone was being opened');
          }
          if (!granted) throw new Error('Audio permission required for voice chat');
          const built = await buildGainStage(get().selectedInputDevice);
          if (gen !== generation) {
            dropStage(built.stage);
            if (micUsers.size === 0) permissions.releaseCurrentStream();
            throw new Error('The call ended while its microphone was being opened');
          }
          await adoptLocalStream(built.stream, built.stage);
          // The stream the asking opened is nobody's now (a session would hold it as its own).
          if (!micUsers.has('session') && permissions.currentStream !== get().localStream) permissions.releaseCurrentStream();
          get().setupVoiceActivityDetection();
          log.log('✅ Local stream with gain control setup successful');
          log.log('🎛️ Gain node created with initial volume:', built.stage.gain.gain.value);
        } catch (error) {
          log.error('❌ Failed to setup local stream with gain:', error);
          if (gen !== generation) throw error;
          await get().setupLocalStream();
        }
      },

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
          el.volume = playbackVolume(get());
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
            if (get().peerConnection === pc) connectedCall = get().currentCall?.id ?? null;
          }
          else if (state === 'failed') {
            log.error('❌ Call WebRTC connection failed');
            if (get().peerConnection === pc) failCall();
          } else if (state === 'disconnected') {
            // A short drop may heal by itself; a peer that is gone does not come back.
            const callId = get().currentCall?.id;
            log.warn('⚠️ Call WebRTC connection disconnected; waiting for it to come back');
            deps.setTimeout(() => {
              const lost = pc.connectionState === 'disconnected' || pc.connectionState === 'failed';
              if (lost && get().peerConnection === pc && get().currentCall?.id === callId) {
                log.error('❌ Call WebRTC connection did not come back; ending the call');
                failCall();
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
        if (sendFrame(callSignalFrame(call.id, deps.currentUser(), receiverId, key, payload), 'call signal')) {
          // Type and target only: descriptions and candidates stay out of the log.
          log.log('📤 Sent call signal:', { type: 'call_signal', signal: key, call_id: call.id, to: receiverId });
        }
      },

      async selectInputDevice(deviceId) {
        const previous = get().selectedInputDevice;
        try {
          const stream = await permissions.getOrCreateMicrophoneStream(`device-test-${deviceId ?? ''}`, {
            ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
          });
          if (!stream) throw new Error('Failed to get stream for selected device');
          if (stream !== permissions.currentStream) stopStream(stream);
          // Nothing uses the microphone: the test capture goes at once and the
          // choice waits for the next call or session.
          if (micUsers.size === 0) permissions.releaseCurrentStream();
          set({ selectedInputDevice: deviceId || null });
          log.log('✅ Selected input device:', deviceId);
          try {
            await get().updateInputDeviceHotSwap(deviceId);
          } catch (error) {
            // The old stream stays, and so does the choice that goes with it.
            set({ selectedInputDevice: previous });
            throw error;
          }
        } catch (error) {
          log.error('❌ Failed to select input device:', error);
          throw error;
        }
      },

      setInputDevice(deviceId) {
        set({ selectedInputDevice: deviceId || null });
        if (micUsers.size > 0) {
          get()
            .setupLocalStream()
            .catch(() => undefined);
        }
      },

      setOutputDevice(deviceId) {
        set({ selectedOutputDevice: deviceId || null });
      },

      async updateInputDeviceHotSwap(deviceId) {
        if (inCall()) {
          log.log('🔄 Hot-swapping input device for legacy call');
          return get().updateInputDeviceForLegacyCall(deviceId);
        }
        const s = get();
        const session = s.currentSession;
        if (!session || !s.localParticipant) {
          // Without a user of the microphone there is nothing to swap, and
          // opening it only to change a choice would keep it live for nothing.
          if (micUsers.size === 0) return;
          log.log('⚠️ No active session, creating new local stream');
          return get().setupLocalStream();
        }
        try {
          const fresh = await media.getUserMedia({
            audio: { ...(deviceId ? { deviceId: { exact: deviceId } } : {}), echoCancellation: true, noiseSuppression: true, autoGainControl: true },
            video: false,
          });
          log.log('✅ Created new stream with device:', deviceId || 'default');
          const now = get();
          if (!micUsers.has('session') || now.currentSession?.participants !== session.participants || !now.localParticipant) {
            // The session was left while the microphone opened.
            stopStream(fresh);
            return;
          }
          const track = fresh.getAudioTracks()[0];
          if (track) {
            track.enabled = !now.isMuted;
            log.log('🔇 Applied mute state to new track:', track.enabled ? 'enabled' : 'disabled');
          }
          const me = now.localParticipant;
          let count = 0;
          await Promise.all(
            [...session.participants.values()]
              .filter((p) => p.id !== me.id && p.peerConnection)
              .map(async (p) => {
                const sender = p.peerConnection!.getSenders().find((x) => x.track?.kind === 'audio');
                if (!sender || !track) {
                  log.warn(`⚠️ No audio sender found for participant: ${p.name}`);
                  return;
                }
                try {
                  await sender.replaceTrack(track);
                  count += 1;
                  log.log(`✅ Replaced audio track for participant: ${p.name}`);
                } catch (error) {
                  log.error(`❌ Failed to replace audio track for ${p.name}:`, error);
                }
              }),
          );
          log.log(`✅ Replaced audio tracks in ${count} peer connections`);
          const old = get().localStream;
          if (old && old !== fresh) {
            stopStream(old);
            log.log('🛑 Stopped old audio track');
          }
          set({ localStream: fresh });
          const current = get().currentSession;
          if (current) get().updateParticipant(current.id, me.id, { stream: fresh });
          get().setupVoiceActivityDetection();
          log.log('✅ Input device hot-swap completed successfully');
        } catch (error) {
          log.error('❌ Failed to hot-swap input device:', error);
          log.log('🔄 Falling back to full stream restart');
          await get().setupLocalStream();
        }
      },

      async updateInputDeviceForLegacyCall(deviceId) {
        try {
          const built = await buildGainStage(deviceId || null);
          if (!inCall()) {
            dropStage(built.stage);
            throw new Error('The call ended while its microphone was being opened');
          }
          const pc = get().peerConnection;
          const track = built.stream.getAudioTracks()[0];
          const sender = pc?.getSenders().find((x) => x.track?.kind === 'audio');
          if (!pc) log.warn('⚠️ No peer connection found for legacy call');
          else if (!sender || !track) log.warn('⚠️ No audio sender found in legacy peer connection');
          else {
            await sender.replaceTrack(track);
            log.log('✅ IMMEDIATELY replaced audio track in legacy peer connection');
          }
          const old = get().localStream;
          dropStage(stage);
          if (old && old !== built.stream) stopStream(old);
          stage = built.stage;
          set({ localStream: built.stream, inputGainNode: built.stage.gain });
          get().setupVoiceActivityDetection();
          log.log('✅ Legacy call input device hot-swapped successfully');
          log.log('🎛️ New gain node created with volume:', built.stage.gain.gain.value);
        } catch (error) {
          log.error('❌ Failed to hot-swap legacy call input device:', error);
          throw error;
        }
      },

      async selectOutputDevice(deviceId) {
        try {
          set({ selectedOutputDevice: deviceId || null });
          log.log('✅ Selected output device:', deviceId);
          await get().updateOutputDeviceHotSwap(deviceId);
        } catch (error) {
          log.error('❌ Failed to select output device:', error);
          throw error;
        }
      },

      async updateOutputDeviceHotSwap(deviceId) {
        try {
          if (inCall()) {
            log.log('🔄 Updating output device for legacy call');
            return await get().updateOutputDeviceForLegacyCall(deviceId);
          }
          const s = get();
          if (!s.currentSession) {
            log.warn('⚠️ No active session for output device update');
            return;
          }
          let found = 0;
          let updated = 0;
          await Promise.all(
            [...s.currentSession.participants.values()]
              .filter((p) => p.id !== s.localParticipant?.id && p.audioElement)
              .map(async (p) => {
                found += 1;
                const el = p.audioElement as Sinkable;
                if (typeof el.setSinkId === 'function') {
                  try {
                    await el.setSinkId(deviceId || 'default');
                    updated += 1;
                    log.log(`✅ Updated output device for ${p.name}`);
                  } catch (error) {
                    log.warn(`⚠️ Failed to set output device for ${p.name}:`, error);
                  }
                } else {
                  log.warn('⚠️ Browser does not support setSinkId for output device selection');
                }
                // The volume holds on whatever device plays it.
                const volume = playbackVolume(get());
                el.volume = volume;
                log.log(`🔊 Applied volume ${volume} to ${p.name}`);
              }),
          );
          log.log(`✅ Output device update completed: ${found} elements found, ${updated} devices updated`);
        } catch (error) {
          log.error('❌ Failed to update output device:', error);
        }
      },

      async updateOutputDeviceForLegacyCall(deviceId) {
        try {
          log.log('🔄 IMMEDIATELY switching output device for legacy call:', deviceId);
          const stored = get().legacyCallAudioElement;
          if (!stored) log.warn('⚠️ No stored audio element, falling back to DOM search');
          const els = stored ? [stored] : media.pageAudioElements();
          let count = 0;
          for (const el of els) {
            const sinkable = el as Sinkable;
            if (typeof sinkable.setSinkId === 'function') {
              try {
                await sinkable.setSinkId(deviceId || 'default');
                count += 1;
              } catch (error) {
                log.warn(stored ? '⚠️ Failed to set output device for legacy call audio:' : '⚠️ Failed to set output device for DOM audio:', error);
              }
            } else {
              log.warn('⚠️ Browser does not support setSinkId for output device selection');
            }
            el.volume = playbackVolume(get());
          }
          log.log(`✅ Legacy call output device switched: ${count} devices updated`);
        } catch (error) {
          log.error('❌ Failed to switch legacy call output device:', error);
        }
      },

      setupVoiceActivityDetection() {
        const s = get();
        if (!s.localStream || !s.isVoiceActivityEnabled) return;
        try {
          const previous = s.audioContext;
          if (previous && previous.state !== 'closed') previous.close().catch(() => undefined);
          const run = ++vadRun;
          const context = media.createAudioContext();
          const analyser = context.createAnalyser();
          analyser.fftSize = VAD_FFT_SIZE;
          analyser.smoothingTimeConstant = VAD_SMOOTHING;
          analyser.minDecibels = VAD_MIN_DB;
          analyser.maxDecibels = VAD_MAX_DB;
          context.createMediaStreamSource(s.localStream).connect(analyser);
          // A context made without a user gesture may start suspended and measure nothing.
          if (context.state === 'suspended') context.resume?.().catch(() => undefined);
          set({ audioContext: context, audioAnalyser: analyser });
          log.log('🎤 Enhanced voice activity detection setup complete');
          log.log('🎤 Audio context state:', context.state);
          log.log('🎤 Analyser configuration:', {
            fftSize: analyser.fftSize,
            smoothingTimeConstant: analyser.smoothingTimeConstant,
            minDecibels: analyser.minDecibels,
            maxDecibels: analyser.maxDecibels,
          });
          const bins = new Uint8Array(analyser.frequencyBinCount || VAD_FFT_SIZE / 2);
          let state = initialVoiceActivity();
          let talking = false;
          const frame = () => {
            const now = get();
            if (run !== vadRun || !now.isVoiceActivityEnabled || now.audioAnalyser !== analyser) return;
            analyser.getByteFrequencyData(bins);
            const session = now.currentSession;
            const me = now.localParticipant;
            const p = session && me ? session.participants.get(me.id) : undefined;
            const step = voiceActivityStep(state, speechBinAverage(bins), deps.now(), now.voiceActivityThreshold, p ? p.isTalking : talking);
            state = step.state;
            talking = step.isTalking;
            if (session && p) {
              const audioLevel = Math.round(state.level);
              // Written when it changes, so views redraw for news only.
              if (p.isTalking !== talking || p.audioLevel !== audioLevel) now.updateParticipant(session.id, p.id, { isTalking: talking, audioLevel });
            }
            requestFrame(frame);
          };
          requestFrame(frame);
        } catch (error) {
          log.error('Failed to setup voice activity detection:', error);
        }
      },

      updateVoiceActivityThreshold(value) {
        if (Number.isFinite(value)) set({ voiceActivityThreshold: value });
      },

      adaptiveThreshold(level) {
        return adaptiveThreshold(get().voiceActivityThreshold, level);
      },

      toggleVoiceActivityDetection() {
        const on = !get().isVoiceActivityEnabled;
        set({ isVoiceActivityEnabled: on });
        if (on) get().setupVoiceActivityDetection();
        else stopVoiceActivity();
      },

      ...createSessionOperations(
        {
          get,
          set,
          deps,
          closeConnection,
          disposeAudioElement,
          stopStream,
          playbackVolume: () => playbackVolume(get()),
          holdMic,
          releaseMic,
        },
        PEER_CONFIG,
      ),

      debugAudioState() {
        const s = get();
        log.log('🔍 === AUDIO DEBUG STATE ===');
        log.log('🔍 Volumes:', { input: s.inputVolume, output: s.outputVolume });
        log.log('🔍 Flags:', { muted: s.isMuted, deafened: s.isDeafened, voiceActivity: s.isVoiceActivityEnabled, threshold: s.voiceActivityThreshold });
        if (s.currentCall) {
          const c = s.currentCall;
          log.log('🔍 Call:', { id: c.id, friend: c.friendName, status: c.status, muted: c.isMuted, deafened: c.isDeafened });
          const el = s.legacyCallAudioElement;
          log.log('🔍 Call audio element:', el ? { volume: el.volume, paused: el.paused, hasStream: !!el.srcObject } : 'none');
          log.log('🔍 Gain node:', s.inputGainNode ? { gain: s.inputGainNode.gain.value } : 'none');
          for (const a of media.pageAudioElements()) log.log('🔍 Page audio element:', { id: a.id, volume: a.volume, paused: a.paused });
        }
        if (s.currentSession) {
          const session = s.currentSession;
          log.log('🔍 Session:', { id: session.id, participants: session.participants.size });
          for (const p of session.participants.values()) {
            const local = p.id === s.localParticipant?.id;
            log.log(`🔍 ${local ? 'LOCAL' : 'REMOTE'} participant ${p.name}:`, {
              connectionState: p.peerConnection?.connectionState ?? p.connectionState,
              hasStream: !!p.stream,
              hasAudioElement: !!p.audioElement,
              senders: p.peerConnection?.getSenders().map((x) => x.track?.kind ?? 'none') ?? [],
            });
          }
        } else if (!s.currentCall) {
          log.log('🔍 No active session or call');
        }
        log.log('🔍 === END AUDIO DEBUG ===');
      },
    };
  });

  const me = () => {
    const id = deps.currentUser()?.id;
    return id === null || id === undefined ? undefined : String(id);
  };

  /** A frame of the current call, from its peer, to this user. */
  const isForCurrentCall = (type: CallFrameType, record: Record<string, unknown>) => {
    const call = useVoiceStore.getState().currentCall;
    if (!call || record.call_id !== call.id) return false;
    const { sender, receiver } = frameParties(type, record);
    const self = me();
    if (sender !== call.friendId || (self !== undefined && receiver !== self)) {
      log.warn(`⚠️ Ignoring ${type} for the current call: not from its peer to this user`);
      return false;
    }
    return true;
  };

  const store = () => useVoiceStore.getState();

  /** A friend's call: current, shown and ringing. */
  const ring = (record: Record<string, unknown>, callId: string, callerId: string, callerName: string) => {
    const s = store();
    if (s.currentCall) s.cleanupCall();
    log.log('📞 Incoming call from:', callerName);
    incomingFrame = record as CallResponseData;
    store().setIncomingCall(callId, callerId, callerName);
    const shown = deps.showIncomingCall(
      callerName,
      undefined,
      () => {
        log.log('[WebSocket] Accepting call:', callId);
        store().acceptCall(callId);
      },
      () => {
        log.log('[WebSocket] Declining call:', callId);
        store().declineCall(callId);
      },
    );
    incomingNotification = shown instanceof Promise ? shown : null;
  };

  /** A frame of the call being screened, from its caller. */
  const isForScreenedCall = (type: CallFrameType, record: Record<string, unknown>) =>
    screening !== null && record.call_id === screening.callId && frameParties(type, record).sender === screening.callerId;

  const handlers: CallHandlers = {
    handleVoiceSignal: createVoiceSignalHandler(useVoiceStore, deps),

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
        const s = store();
        return (s.currentCall && s.currentCall.status !== 'ended') || s.isSessionActive || screening !== null;
      };
      if (store().currentCall?.id === callId || screening?.callId === callId) return;
      if (busy()) {
        // Busy: the current call or session stays; the caller is told no.
        log.log('📞 Busy: declining incoming call', { call_id: callId, from: callerId });
        handlers.sendCallResponse('call_decline', record as CallResponseData);
        return;
      }
      // Only a friend may ring: until the list says so the call is not shown
      // and its signals wait.
      const screened = { callId, callerId, signals: [] as unknown[] };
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
      if (store().currentCall?.status !== 'outgoing') return;
      internal.applyAccept(String(record.call_id));
    },

    handleCallDeclined(payload) {
      const record = callRecord(payload);
      log.log('❌ Call declined by:', record.callee_name ?? record.callee_id);
      if (!isForCurrentCall('call_decline', record)) return;
      internal.applyDecline(String(record.call_id));
    },

    handleCallEnded(payload) {
      const record = callRecord(payload);
      log.log('📞 Call ended:', record.call_id);
      if (isForScreenedCall('call_end', record)) {
        screening = null;
        return;
      }
      if (!isForCurrentCall('call_end', record)) return;
      internal.applyEnd();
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
      if (record.webrtc_offer) void store().handleCallOffer(record.webrtc_offer as RTCSessionDescriptionInit, sender);
      else if (record.webrtc_answer) void store().handleCallAnswer(record.webrtc_answer as RTCSessionDescriptionInit, String(record.callee_id));
      else if (record.ice_candidate) void store().handleCallIceCandidate(record.ice_candidate as RTCIceCandidateInit, sender);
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

  return { useVoiceStore, handlers };

}
