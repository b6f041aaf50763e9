// Services whose stores a test sets by hand: the frame's fixture for unit
// tests and for the browser test page. Never part of the shipped pages.
import { createElement } from 'react';
import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  createNullServices,
  MAX_RECONNECT_ATTEMPTS,
  type AuthState,
  type ChatState,
  type Friend,
  type FrameServices,
  type UnreadState,
  type UpdateCheckResult,
  type VoiceState,
  type WebSocketState,
} from '../app/services';

export interface TestServices {
  services: FrameServices;
  auth: StoreApi<AuthState>;
  webSocket: StoreApi<WebSocketState>;
  chat: StoreApi<ChatState>;
  voice: StoreApi<VoiceState>;
  unread: StoreApi<UnreadState & { total: number }>;
  /** Every store method and wrapper call, by name, with its arguments. */
  calls: Array<[string, unknown[]]>;
  callsOf(name: string): unknown[][];
  /** What the wrappers answer; a function is called, a rejection stays one. */
  answers: {
    attemptAutoLogin: () => Promise<boolean>;
    refreshTokenIfNeeded: () => Promise<boolean>;
    syncAuthContext: () => Promise<unknown>;
    getFriends: () => Promise<Friend[]>;
    checkAdminAccess: () => Promise<boolean>;
    checkForUpdates: () => Promise<UpdateCheckResult>;
    downloadAndInstallUpdate: () => Promise<unknown>;
  };
}

export function createTestServices(): TestServices {
  const calls: Array<[string, unknown[]]> = [];
  const note = (name: string, args: unknown[]) => void calls.push([name, args]);
  const answers: TestServices['answers'] = {
    attemptAutoLogin: async () => false,
    refreshTokenIfNeeded: async () => true,
    syncAuthContext: async () => null,
    getFriends: async () => [],
    checkAdminAccess: async () => false,
    checkForUpdates: async () => ({ available: false }),
    downloadAndInstallUpdate: async () => null,
  };
  const auth = createStore<AuthState>((set) => ({
    isAuthenticated: false,
    user: null,
    token: null,
    attemptAutoLogin: () => (note('attemptAutoLogin', []), answers.attemptAutoLogin()),
    refreshTokenIfNeeded: () => (note('refreshTokenIfNeeded', []), answers.refreshTokenIfNeeded()),
    logout: () => {
      note('logout', []);
      set({ isAuthenticated: false, user: null, token: null });
    },
  }));
  const webSocket = createStore<WebSocketState>(() => ({
    isConnected: false,
    isConnecting: false,
    isAuthenticated: false,
    connectionError: null,
    authenticationError: null,
    reconnectAttempts: 0,
    maxReconnectAttempts: MAX_RECONNECT_ATTEMPTS,
    connect: () => note('connect', []),
    reconnect: () => note('reconnect', []),
    reauthenticate: () => note('reauthenticate', []),
    disconnect: () => note('disconnect', []),
  }));
  const chat = createStore<ChatState>(() => ({
    chatWindows: new Map(),
    messages: new Map(),
    openChat: async (id) => note('openChat', [id]),
    closeChat: (id) => note('closeChat', [id]),
    minimizeChat: (id) => note('minimizeChat', [id]),
    restoreChat: (id) => note('restoreChat', [id]),
    sendMessage: async (id, text) => note('sendMessage', [id, text]),
  }));
  const voice = createStore<VoiceState>(() => ({
    startCallWithFriend: (id, name) => note('startCallWithFriend', [id, name]),
  }));
  const unread = createStore<UnreadState & { total: number }>((_set, get) => ({
    total: 0,
    getTotalUnreadCount: () => get().total,
    retainFriends: (ids) => note('retainFriends', [ids]),
  }));
  const base = createNullServices();
  const services = createNullServices({
    components: { ...base.components, LoginScreen: () => createElement('div', { 'data-testid': 'login-screen-stand-in' }) },
    auth,
    webSocket,
    chat,
    voice,
    unread,
    authApi: { syncAuthContext: (...a) => (note('syncAuthContext', a), answers.syncAuthContext()) },
    friendsApi: { getFriends: () => (note('getFriends', []), answers.getFriends()) },
    adminApi: { checkAdminAccess: () => (note('checkAdminAccess', []), answers.checkAdminAccess()) },
    customUpdaterApi: {
      checkForUpdates: () => (note('checkForUpdates', []), answers.checkForUpdates()),
      prepareForUpdate: async () => (note('prepareForUpdate', []), null),
      downloadAndInstallUpdate: () => (note('downloadAndInstallUpdate', []), answers.downloadAndInstallUpdate()),
    },
  });
  return {
    services,
    auth,
    webSocket,
    chat,
    voice,
    unread,
    calls,
    callsOf: (name) => calls.filter(([n]) => n === name).map(([, a]) => a),
    answers,
  };
}
