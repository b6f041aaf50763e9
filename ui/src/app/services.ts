// What the frame needs of the stores, wrappers and pages of the features
// around it (sign-in, social, notifications, overlays, updater). Each has a
// stand-in here that shows nothing and does nothing, so the frame runs before
// a feature exists and never shows made-up data. A feature takes its place by
// filling its entry of `defaultServices` (defaultServices.ts). The records
// these name live on the ground (lib/) or in the feature that owns them; no
// feature imports the frame.
import { createContext, createElement, Fragment, useContext, type ComponentType, type ReactNode } from 'react';
import { createStore } from 'zustand/vanilla';
import { invoke } from '../lib/bridge';
import type { ReadableStore } from '../lib/store';
import type { User, WebSocketState } from '../lib/records';
import type { User as WireUser } from '../lib/wire';
import type { ChatState, FriendsApi, UnreadState, VoiceState } from '../social/types';
import { readFriends } from '../social/socialApi';
import type { CustomUpdaterApi, UpdateDialogProps } from '../updater/types';
import type { AdminAccessApi } from '../admin/useAdminAccess';

// The frame's records live with their features and on the ground; they are named here too for the frame's own files.
export type { ReadableStore } from '../lib/store';
export { useStoreValue } from '../lib/store';
export type { User, WebSocketState } from '../lib/records';
export type { ChatMessage, ChatState, ChatWindowRecord, Friend, FriendsApi, UnreadState, VoiceState } from '../social/types';
export type { CustomUpdaterApi, UpdateCheckResult, UpdateDialogProps } from '../updater/types';

// --- Accounts

export interface AuthState {
  isAuthenticated: boolean;
  user: User | null;
  token: string | null;
  /** Restores a stored sign-in; resolves true or false. */
  attemptAutoLogin(): Promise<boolean>;
  /** Refreshes the token when it is near its expiry; resolves false without a token. */
  refreshTokenIfNeeded(): Promise<boolean>;
  /** True for a local fallback sign-in: the backend does not know its token, so social features stay offline. */
  isLocalSession?(): boolean;
  /** The one sign-out; a reason is shown on the sign-in screen. */
  logout(reason?: string): void | Promise<void>;
  /** Lets the native session follow the page's user (the main window only); gives the stop. */
  followNativeSession?(): () => void;
}

export interface AuthApi {
  syncAuthContext(user: User, token: string): Promise<unknown>;
}

// --- The web view's own socket to the backend

// --- Social

export interface PermissionDialog {
  PermissionDialogComponent: ComponentType;
  showPermissionDialog(...args: unknown[]): Promise<boolean>;
  isDialogOpen: boolean;
}

// --- Administration and updater

export type { AdminAccessApi as AdminApi } from '../admin/useAdminAccess';

export type OverlayPosition = 'top-left' | 'top-right' | 'top-center' | 'bottom-left' | 'bottom-right' | 'bottom-center' | 'center';

export interface FrameComponents {
  /** The sign-in and registration screen. */
  LoginScreen: ComponentType;
  UpdateDialog: ComponentType<UpdateDialogProps>;
  NotificationSystem: ComponentType<{ children?: ReactNode }>;
  NotificationAutoSetup: ComponentType;
  VoiceOverlay: ComponentType<{ position: OverlayPosition }>;
  NotificationOverlay: ComponentType<{ position: OverlayPosition; maxNotifications: number }>;
  /** The presence selector of the title bar. */
  StatusSelector: ComponentType;
}

export interface FrameServices {
  auth: ReadableStore<AuthState>;
  webSocket: ReadableStore<WebSocketState>;
  chat: ReadableStore<ChatState>;
  voice: ReadableStore<VoiceState>;
  unread: ReadableStore<UnreadState>;
  /** True while the call card stands at the bottom right corner; none by default. */
  callCardShown?: ReadableStore<boolean>;
  usePermissionDialog(): PermissionDialog;
  authApi: AuthApi;
  friendsApi: FriendsApi;
  adminApi: AdminAccessApi;
  customUpdaterApi: CustomUpdaterApi;
  components: FrameComponents;
}

// --- Stand-ins

const nothing = () => null;
const ignore = () => undefined;

/** Nobody is signed in and no stored sign-in can be restored. */
export const signedOutAuth = (): ReadableStore<AuthState> =>
  createStore<AuthState>(() => ({
    isAuthenticated: false,
    user: null,
    token: null,
    attemptAutoLogin: () => Promise.resolve(false),
    refreshTokenIfNeeded: () => Promise.resolve(false),
    logout: ignore,
  }));

export const MAX_RECONNECT_ATTEMPTS = 10;

/** A socket that is never opened. */
export const idleWebSocket = (): ReadableStore<WebSocketState> =>
  createStore<WebSocketState>(() => ({
    isConnected: false,
    isConnecting: false,
    isAuthenticated: false,
    connectionError: null,
    authenticationError: null,
    reconnectAttempts: 0,
    maxReconnectAttempts: MAX_RECONNECT_ATTEMPTS,
    connect: ignore,
    reconnect: ignore,
    reauthenticate: ignore,
    disconnect: ignore,
  }));

export const emptyChat = (): ReadableStore<ChatState> =>
  createStore<ChatState>(() => ({
    chatWindows: new Map(),
    messages: new Map(),
    openChat: () => Promise.resolve(),
    closeChat: ignore,
    minimizeChat: ignore,
    restoreChat: ignore,
    sendMessage: () => Promise.reject(new Error('Chat is not available')),
  }));

export const silentVoice = (): ReadableStore<VoiceState> => createStore<VoiceState>(() => ({ startCallWithFriend: ignore }));

export const noUnread = (): ReadableStore<UnreadState> =>
  createStore<UnreadState>(() => ({ unreadCounts: {}, markAsRead: ignore, getTotalUnreadCount: () => 0 }));

const noPermissionDialog: PermissionDialog = {
  PermissionDialogComponent: nothing,
  showPermissionDialog: () => Promise.resolve(false),
  isDialogOpen: false,
};

function PassThrough({ children }: { children?: ReactNode }) {
  return createElement(Fragment, null, children);
}

// The command wrappers are one call each; the native side answers them (or
// rejects with its own text while a command is not there yet).
const commandApis = {
  // The frame holds the user the sign-in gave, typed by the little it reads of it.
  authApi: { syncAuthContext: (user: User, token: string) => invoke('sync_auth_context', { user: user as WireUser, token }) },
  friendsApi: { getFriends: () => invoke('get_friends').then(readFriends) },
  adminApi: { checkAdminAccess: () => invoke('check_admin_access').then((v) => v === true) },
  customUpdaterApi: {
    checkForUpdates: () => invoke('check_for_updates'),
    prepareForUpdate: () => invoke('prepare_for_update'),
    downloadAndInstallUpdate: () => invoke('download_and_install_update'),
  },
} satisfies Pick<FrameServices, 'authApi' | 'friendsApi' | 'adminApi' | 'customUpdaterApi'>;

export function createNullServices(overrides: Partial<FrameServices> = {}): FrameServices {
  return {
    auth: signedOutAuth(),
    webSocket: idleWebSocket(),
    chat: emptyChat(),
    voice: silentVoice(),
    unread: noUnread(),
    usePermissionDialog: () => noPermissionDialog,
    ...commandApis,
    components: {
      LoginScreen: nothing,
      UpdateDialog: nothing,
      NotificationSystem: PassThrough,
      NotificationAutoSetup: nothing,
      VoiceOverlay: nothing,
      NotificationOverlay: nothing,
      StatusSelector: nothing,
    },
    ...overrides,
  };
}

// The shipped pages provide `defaultServices`; without a provider a view
// gets the stand-ins, never a feature's store.
export const FrameServicesContext = createContext<FrameServices>(createNullServices());

export function useFrameServices(): FrameServices {
  return useContext(FrameServicesContext);
}
