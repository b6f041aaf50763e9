// The page's voice store, bound to the page's platform, permission manager,
// notification service and socket.
import { useAuthStore } from '../auth';
import { getGlobalNotificationService, showIncomingCall } from '../notifications';
import { bindVoiceFrameHandlers, webSocketVoiceTransport } from '../social';
import { permissionManager } from './permissionManager';
import { createAudioSettingsModal } from './AudioSettingsModal';
import { createVoiceStore, type VoiceMedia, type VoiceTransport } from './voiceStore';

export { PermissionManager, permissionManager } from './permissionManager';
export { usePermissionDialog } from './usePermissionDialog';
export type { VoiceCall, VoiceStoreState, VoiceStore, VoiceTransport, CallHandlers, VoiceParticipant, VoiceSession } from './voiceStore';

export const notConnected: VoiceTransport = {
  isConnected: () => false,
  isOpen: () => false,
  send: () => {
    throw new Error('no socket');
  },
  sendCallInitiation: () => console.warn('❌ Cannot send call initiation: WebSocket not connected or not in OPEN state'),
};

let transport: VoiceTransport = webSocketVoiceTransport;

/** Points the voice code at another socket (tests), or at none. */
export function bindVoiceTransport(t: VoiceTransport): void {
  transport = t;
}

const pageMedia: VoiceMedia = {
  getUserMedia: (c) => navigator.mediaDevices.getUserMedia(c),
  enumerateDevices: () => navigator.mediaDevices.enumerateDevices(),
  createPeerConnection: (config) => new RTCPeerConnection(config),
  createAudioContext: () => new AudioContext(),
  createAudioElement: () => {
    const el = document.createElement('audio');
    el.hidden = true;
    document.body.appendChild(el);
    return el;
  },
  pageAudioElements: () => [...document.querySelectorAll('audio')].filter((a) => a.srcObject),
  onNextClick: (fn) => document.addEventListener('click', () => fn(), { once: true }),
};

const created = createVoiceStore({
  transport: {
    isConnected: () => transport.isConnected(),
    isOpen: () => transport.isOpen(),
    send: (frame) => transport.send(frame),
    sendCallInitiation: (data) => transport.sendCallInitiation(data),
  },
  currentUser: () => useAuthStore.getState().user,
  showIncomingCall: (name, avatar, onAccept, onDecline) => showIncomingCall(name, avatar, onAccept, onDecline),
  dismissNotification: (id) => void getGlobalNotificationService().dismiss(id),
  permissions: permissionManager,
  media: pageMedia,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  requestFrame: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => fn()) : setTimeout(fn, 16)),
  now: () => Date.now(),
  random: () => Math.random(),
  log: console,
});

export const useVoiceStore = created.useVoiceStore;
export const {
  handleVoiceSignal,
  handleIncomingCall,
  handleCallAccepted,
  handleCallDeclined,
  handleCallEnded,
  handleCallSignal,
  sendCallResponse,
} = created.handlers;

// The socket store hands received call and voice frames to these (the one registration).
bindVoiceFrameHandlers({
  handleVoiceSignal,
  // The backend's id for a session this user made (a joined one already has it).
  updateSessionId: (id) => {
    const s = useVoiceStore.getState();
    if (typeof id === 'string' && s.localParticipant?.isOfferer) s.updateSessionId(id);
  },
  handleIncomingCall,
  handleCallAccepted,
  handleCallDeclined,
  handleCallEnded,
  handleCallSignal,
  hasCurrentSession: () => useVoiceStore.getState().currentSession !== null,
});

/** The audio settings over this window's voice store and permission manager. */
export const AudioSettingsModal = createAudioSettingsModal({ store: useVoiceStore, permissions: permissionManager });

function debugVoiceAudio() {
  console.log('🔍 Running voice audio debug from global function...');
  useVoiceStore.getState().debugAudioState();
}
(globalThis as { debugVoiceAudio?: () => void }).debugVoiceAudio = debugVoiceAudio;
console.log('🔍 Voice debug function available: Type debugVoiceAudio() in console');

// Only a page that can capture audio looks for devices.
if (typeof navigator !== 'undefined' && navigator.mediaDevices) void useVoiceStore.getState().initializeAudioDevices();
