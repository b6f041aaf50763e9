// What the shipped pages run with: the features built so far in place of
// the frame's stand-ins. Only the page's entry imports this; the features
// import the frame's types from services.ts.
import { lazy } from 'react';
import { authApi, bindWebSocketDisconnect, LoginScreen, useAuthStore } from '../auth';
import type { User as AuthUser } from '../auth/types';
import { NotificationSystem } from '../notifications/NotificationProvider';
import { NotificationAutoSetup } from '../notifications/NotificationAutoSetup';
import { createStatusSelector } from '../social/hub/StatusSelector';
import { friendsApi, useChatStore, useUnreadMessageStore, useWebSocketStore } from '../social';
import { usePermissionDialog } from '../voice/usePermissionDialog';
import { bindFramesBeforeVoice, callCardShown, loadVoice, voiceOnDemand } from '../launcher/voiceOnDemand';
import { createNullServices, type ChatState, type FrameServices, type ReadableStore, type User } from './services';
import { signOutWhenTheSocketIsRefused } from './socketRefusal';
import { logAsConsole } from '../lib/log';

// What only some windows or moments need is a chunk of its own, fetched when
// first drawn: the overlay windows' pages and the update dialog.
const NotificationOverlay = lazy(() => import('../overlays/NotificationOverlay').then((m) => ({ default: m.NotificationOverlay })));
const UpdateDialog = lazy(() => import('../updater/UpdateDialog').then((m) => ({ default: m.UpdateDialog })));
// The overlay window's voice store (its sessions; "voice-session-update" fills it too) and its audio settings.
const VoiceOverlay = lazy(() =>
  Promise.all([import('../overlays/VoiceOverlay'), import('../overlays/voiceState'), loadVoice()]).then(([overlay, state, voice]) => ({
    default: overlay.createVoiceOverlay({ store: state.voiceOverlayStoreOver(voice.useVoiceStore), AudioSettingsDialog: voice.AudioSettingsModal }),
  })),
);

/** What the shipped pages run with: the features built so far in place of their stand-ins. */
export const defaultServices: FrameServices = (() => {
  const services = createNullServices({
    auth: useAuthStore,
    webSocket: useWebSocketStore,
    chat: useChatStore as unknown as ReadableStore<ChatState>,
    unread: useUnreadMessageStore,
    friendsApi,
    voice: voiceOnDemand,
    callCardShown,
    usePermissionDialog,
    authApi: { syncAuthContext: (user: User, token: string) => authApi.syncAuthContext(user as AuthUser, token) },
    // Every frame component has its feature's page here: no stand-in is left.
    components: {
      NotificationSystem,
      NotificationAutoSetup,
      NotificationOverlay,
      VoiceOverlay,
      LoginScreen,
      UpdateDialog,
      StatusSelector: createStatusSelector({ auth: useAuthStore, api: friendsApi, log: logAsConsole }),
    },
  });
  // The voice code loads with its first frame or call; it then writes on the
  // page's socket and registers its own handlers for the frames it gets.
  bindFramesBeforeVoice();
  // Sign-out closes the socket for good, whichever store stands for it.
  bindWebSocketDisconnect(() => services.webSocket.getState().disconnect());
  signOutWhenTheSocketIsRefused(services.webSocket, services.auth);
  return services;
})();
