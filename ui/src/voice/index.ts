// The page's voice store, bound to the page's platform, permission manager,
// notification service and socket.
import { useAuthStore } from '../auth';
import { getGlobalNotificationService, showIncomingCall } from '../notifications';
import { bindVoiceFrameHandlers, friendsApi, webSocketVoiceTransport } from '../social';
import { permissionManager } from './permissionManager';
import { endVoiceOnSignOut } from './signOut';
import { createElement } from 'react';
import { AudioSettingsModalView, type AudioSettingsModalProps } from './AudioSettingsModal';
import { VoiceServicesProvider, type VoiceServices } from './voiceServices';
import { createVoiceStore, DEFAULT_CALL_TIMINGS, type CallTimings, type VoiceMedia, type VoiceTransport } from './voiceStore';
import { log, logAsConsole } from '../lib/log';

export { PermissionManager, permissionManager } from './permissionManager';
export { usePermissionDialog } from './usePermissionDialog';
export { endVoiceOnSignOut };
export type { VoiceCall, VoiceStoreState, VoiceStore, VoiceTransport, CallHandlers, VoiceParticipant, VoiceSession } from './voiceStore';

export const notConnected: VoiceTransport = {
  isConnected: () => false,
  isOpen: () => false,
  send: () => {
    throw new Error('no socket');
  },
  sendCallInitiation: () => log.warn('❌ Cannot send call initiation: WebSocket not connected or not in OPEN state'),
};

let transport: VoiceTransport = webSocketVoiceTransport;

/** Points the voice code at another socket (tests), or at none. */
export function bindVoiceTransport(t: VoiceTransport): void {
  transport = t;
}

/** The page's ring time-out and connection grace; a test page may shorten them. */
export const callTimings: CallTimings = { ...DEFAULT_CALL_TIMINGS };

type FriendsReader = () => Promise<unknown>;
let readFriends: FriendsReader = () => friendsApi.getFriends();

/** Where the friends list comes from (tests point it at their backend). */
export function bindFriendsReader(read: FriendsReader): void {
  readFriends = read;
}

async function isFriend(userId: string): Promise<boolean> {
  const list = await readFriends();
  if (!Array.isArray(list)) throw new Error('the friends reply is not a list');
  return list.some((f) => {
    const r = (f ?? {}) as { id?: unknown; account_id?: unknown; profile?: { account_id?: unknown } };
    return [r.id, r.account_id, r.profile?.account_id].some((id) => id !== undefined && id !== null && String(id) === userId);
  });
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
  isFriend,
  timings: callTimings,
  showIncomingCall: (name, avatar, onAccept, onDecline) => showIncomingCall(name, avatar, onAccept, onDecline),
  dismissNotification: (id) => void getGlobalNotificationService().dismiss(id),
  permissions: permissionManager,
  media: pageMedia,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  requestFrame: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => fn()) : setTimeout(fn, 16)),
  now: () => Date.now(),
  random: () => Math.random(),
  log: logAsConsole,
});

export const useVoiceStore = created.useVoiceStore;
export const {
  handleVoiceSignal,
  handleIncomingCall,
  handleCallAccepted,
  handleCallDeclined,
  handleCallEnded,
  handleCallSignal,
  handleCallAnsweredElsewhere,
  sendCallResponse,
} = created.handlers;

// The socket store hands received call and voice frames to these (the one registration).
bindVoiceFrameHandlers({
  ...created.handlers,
  // The backend's id for a session this user made (a joined one already has it).
  updateSessionId: (id) => {
    const s = useVoiceStore.getState();
    if (typeof id === 'string' && s.localParticipant?.isOfferer) s.updateSessionId(id);
  },
  hasCurrentSession: () => useVoiceStore.getState().currentSession !== null,
});

// A call or voice session ends with the sign-in it was made in.
endVoiceOnSignOut(useAuthStore, useVoiceStore);

export { VoiceServicesProvider, useVoiceServices, type VoiceServices } from './voiceServices';

/** What this window's voice screens use: its voice store and permission manager. */
export const voiceServices: VoiceServices = { store: useVoiceStore, permissions: permissionManager };

/** The audio settings inside this window's voice services. */
export function AudioSettingsModal(props: AudioSettingsModalProps) {
  return createElement(VoiceServicesProvider, { services: voiceServices, children: createElement(AudioSettingsModalView, props) });
}

function debugVoiceAudio() {
  log.info('🔍 Running voice audio debug from global function...');
  useVoiceStore.getState().debugAudioState();
}
(globalThis as { debugVoiceAudio?: () => void }).debugVoiceAudio = debugVoiceAudio;
log.info('🔍 Voice debug function available: Type debugVoiceAudio() in console');

// Only a page that can capture audio looks for devices (names only after consent).
if (typeof navigator !== 'undefined' && navigator.mediaDevices) void useVoiceStore.getState().initializeAudioDevices();
