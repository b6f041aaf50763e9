// The voice store's shapes: the call, the session and its participants,
// the store's state and operations, and what the store is given (socket,
// media, permission, clocks). Every part of the store and the views read
// them from here.
import type { StoreApi, UseBoundStore } from 'zustand';
import type { CallFrame, CallInitiateData, CallResponseData, SignalKey, SignedInUser } from './callFrames';
import type { PermissionManager } from './permissionManager';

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
  /** Whether this side's microphone reaches the call; unknown until its set-up has finished. */
  hasMicrophone?: boolean;
  /** Whether the friend's does, as the friend's offer or answer said; unknown when it said nothing. */
  peerHasMicrophone?: boolean;
  /** When the call's connection first came up: the call's time counts from here. */
  linkedAt?: Date;
  /** Why the call ended, when it is worth saying (shown in place of "Call ended"). */
  endReason?: string;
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

export type SessionSignalType = 'offer' | 'answer' | 'ice-candidate';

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

export interface CallHandlers {
  /** Received "voice_signal" frames (sessions). */
  handleVoiceSignal(payload: unknown): void;
  handleIncomingCall(payload: unknown): void;
  handleCallAccepted(payload: unknown): void;
  handleCallDeclined(payload: unknown): void;
  handleCallEnded(payload: unknown): void;
  handleCallSignal(payload: unknown): void;
  /** Received "call_answered_elsewhere": another sign-in of this account answered the ring. */
  handleCallAnsweredElsewhere(payload: unknown): void;
  /** `busy`: this sign-in declines because it is in another call or session, not its user. */
  sendCallResponse(type: 'call_accept' | 'call_decline', payload: CallResponseData, busy?: boolean): void;
}
