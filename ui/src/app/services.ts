// What the frame needs of the stores, wrappers and pages of the features
// around it (sign-in, social, notifications, overlays, updater). Each is an
// interface here with a stand-in that shows nothing and does nothing, so the
// frame runs before a feature exists and never shows made-up data. A feature
// takes its place by filling its entry of `defaultServices` (defaultServices.ts):
// this module names what the frame needs and imports none of the features,
// so they may use its types without a circle.
import { createContext, createElement, Fragment, useContext, useSyncExternalStore, type ComponentType, type ReactNode } from 'react';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { invoke } from '../lib/bridge';

/** The part of a zustand store the frame reads (vanilla store or bound hook). */
export type ReadableStore<S> = Pick<StoreApi<S>, 'getState' | 'subscribe'>;

// --- Accounts

/** The signed-in user as the backend reports it; the frame uses `id` and `username`. */
export interface User {
  id: number;
  username: string;
  [key: string]: unknown;
}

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

export interface WebSocketState {
  isConnected: boolean;
  isConnecting: boolean;
  /** The backend confirmed the socket's authentication. */
  isAuthenticated: boolean;
  connectionError: string | null;
  authenticationError: string | null;
  /** Number of the attempt under way; equals the maximum once retrying stopped. */
  reconnectAttempts: number;
  maxReconnectAttempts: number;
  /** When the last authenticated socket was lost (ms); null while none was. */
  lostAt?: number | null;
  connect(): void;
  /** Closes what is open or waiting and starts again from the first attempt. */
  reconnect(): void;
  /** Authenticates the open socket again when the token changed. */
  reauthenticate(): void;
  disconnect(): void;
}

// --- Social

/** A `get_friends` record. */
export interface Friend {
  id: number | string;
  username?: string;
  battle_tag?: string;
  status?: string;
  status_message?: string;
  avatar?: string;
  last_seen?: string;
  is_online?: boolean;
  current_zone?: string;
  [key: string]: unknown;
}

export interface FriendsApi {
  getFriends(): Promise<Friend[]>;
}

export interface ChatWindowRecord {
  friendId: number;
  isOpen: boolean;
  isMinimized: boolean;
}

export interface ChatMessage {
  id: number | string;
  senderId: number;
  recipientId: number;
  content: string;
  messageType?: string;
  sentAt: string;
  readAt?: string | null;
  editedAt?: string | null;
}

export interface ChatState {
  /** Friend id to window, in insertion order (keys may come back as text after persistence). */
  chatWindows: Map<number | string, ChatWindowRecord>;
  /** Conversation key ("<smaller id>-<larger id>") to messages sorted by sending time. */
  messages: Map<string, ChatMessage[]>;
  openChat(friendId: number): Promise<void>;
  closeChat(friendId: number | string): void;
  minimizeChat(friendId: number | string): void;
  restoreChat(friendId: number | string): void;
  sendMessage(friendId: number | string, text: string): Promise<unknown>;
  /** Reads the open conversations and those of these friends again after a socket drop. */
  catchUp?(friendIds: Array<number | string>, lostAt: number): Promise<unknown>;
}

export interface VoiceState {
  startCallWithFriend(friendId: string, displayName: string): void;
}

export interface UnreadState {
  getTotalUnreadCount(): number;
  /** Forgets the counts of everyone not in this list of friend ids. */
  retainFriends?(friendIds: string[]): void;
}

export interface PermissionDialog {
  PermissionDialogComponent: ComponentType;
  showPermissionDialog(...args: unknown[]): Promise<boolean>;
  isDialogOpen: boolean;
}

// --- Administration and updater

export interface AdminApi {
  checkAdminAccess(): Promise<boolean>;
}

export interface UpdateCheckResult {
  available: boolean;
  current_version?: string;
  latest_version?: string;
  update_info?: unknown;
  [key: string]: unknown;
}

export interface CustomUpdaterApi {
  checkForUpdates(): Promise<UpdateCheckResult>;
  prepareForUpdate(): Promise<unknown>;
  downloadAndInstallUpdate(): Promise<unknown>;
}

export interface UpdateDialogProps {
  isOpen: boolean;
  updateStatus: UpdateCheckResult;
  onInstallUpdate(): Promise<void>;
  onCancel?(): void;
}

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
  usePermissionDialog(): PermissionDialog;
  authApi: AuthApi;
  friendsApi: FriendsApi;
  adminApi: AdminApi;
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

export const silentVoice = (): ReadableStore<VoiceState> =>
  createStore<VoiceState>(() => ({ startCallWithFriend: ignore }));

export const noUnread = (): ReadableStore<UnreadState> => createStore<UnreadState>(() => ({ getTotalUnreadCount: () => 0 }));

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
  authApi: { syncAuthContext: (user: User, token: string) => invoke('sync_auth_context', { user, token }) },
  friendsApi: { getFriends: () => invoke<Friend[]>('get_friends') },
  adminApi: { checkAdminAccess: () => invoke<boolean>('check_admin_access').then((v) => v === true) },
  customUpdaterApi: {
    checkForUpdates: () => invoke<UpdateCheckResult>('check_for_updates'),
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

/** Reads one value of a store and redraws when it changes (select stable values). */
export function useStoreValue<S, V>(store: ReadableStore<S>, select: (state: S) => V): V {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}
