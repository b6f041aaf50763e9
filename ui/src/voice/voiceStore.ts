// All voice state of a page: the one-to-one call, the local microphone with
// its gain stage, mute, deafen and volumes, the device lists. Calls run peer
// to peer; their signalling goes over the page's socket to the backend
// through an injected transport, and received call frames come in through
// the handlers returned beside the store.
//
// The store is made of its parts, each in a module of its own: the call's
// state and frames (callState), its negotiation (callNegotiation), the
// microphone, mute, volumes and voice activity (voiceMedia), the devices
// (voiceDevices) and the group sessions (voiceSessions).
import { create } from 'zustand';
import { createCallNegotiation, PEER_CONFIG } from './callNegotiation';
import { createCallState, type CallFrameHandlers } from './callState';
import { createDeviceOperations } from './voiceDevices';
import { createVoiceKit } from './voiceKit';
import { createMediaOperations } from './voiceMedia';
import { createSessionOperations, createVoiceSignalHandler } from './voiceSessions';
import type { CallHandlers, VoiceDeps, VoiceStore, VoiceStoreState } from './voiceTypes';

export type {
  CallHandlers,
  CallStatus,
  CallTimings,
  VoiceCall,
  VoiceDeps,
  VoiceMedia,
  VoiceParticipant,
  VoiceSession,
  VoiceStore,
  VoiceStoreState,
  VoiceTransport,
} from './voiceTypes';
export { DEFAULT_CALL_TIMINGS } from './voiceTypes';
export { CALL_HISTORY_LIMIT, CLEANUP_DELAY_MS } from './callState';
export { PEER_CONFIG, STUN_SERVERS } from './callNegotiation';

export function createVoiceStore(deps: VoiceDeps): { useVoiceStore: VoiceStore; handlers: CallHandlers } {
  let callFrames: CallFrameHandlers | null = null;

  const useVoiceStore: VoiceStore = create<VoiceStoreState>()((set, get) => {
    const kit = createVoiceKit(get, set, deps);
    const media = createMediaOperations(kit);
    // A failed negotiation ends the call the way the call state ends it.
    const negotiation = createCallNegotiation(
      kit,
      (kind) => call.failCall(kind),
      (callId) => call.markLinked(callId),
    );
    const call = createCallState(kit, media.mic, negotiation.negotiation);
    callFrames = call.handlers;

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

      ...call.operations,
      ...media.operations,
      ...createDeviceOperations(kit, media.mic),
      ...negotiation.operations,
      ...createSessionOperations({ ...kit, holdMic: media.mic.hold, releaseMic: media.mic.release }, PEER_CONFIG),
    };
  });

  const handlers: CallHandlers = { handleVoiceSignal: createVoiceSignalHandler(useVoiceStore, deps), ...callFrames! };
  return { useVoiceStore, handlers };
}
