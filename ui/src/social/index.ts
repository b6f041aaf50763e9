// The page's social stores, bound to the auth store, the shell's commands,
// the notification service and the web platform's WebSocket.
import { useAuthStore } from '../auth';
import { toUserId, type UserId } from '../lib/ids';
import { showNewMessage } from '../notifications';
import { createChatStore, type ConversationMessage } from './chatStore';
import { createFriendRequestStore } from './friendRequestStore';
import { forgetKnownFriends, friendsApi, isKnownFriend, messageApi } from './socialApi';
import { createUnreadStore } from './unreadStore';
import { createUnreadLedger } from './catchUp';
import { createWebSocketStore, type SocketLike, type VoiceFrameHandlers } from './webSocketStore';
import { log, logAsConsole } from '../lib/log';

export { friendsApi, messageApi } from './socialApi';
export type { FriendRequestRecord, ConversationRecord } from './socialApi';
export { conversationKeyOf } from './chatStore';
export type { ChatStoreState, ChatWindowState, ConversationMessage } from './chatStore';
export type { UnreadMessageState } from './unreadStore';
export type { FriendRequestState } from './friendRequestStore';
export { MAX_RECONNECT_ATTEMPTS, SOCKET_OPEN } from './webSocketStore';
export type { WebSocketStoreState, SocketMessage, ServerStatus, VoiceFrameHandlers, SocketLike } from './webSocketStore';

/** Where the page's socket goes when the shell names no address. */
export const DEFAULT_BACKEND_WS_URL = 'wss://api.brimvale.com:8080/ws';

/** The backend's /ws address, as the shell tells it to the page. */
export function backendWebSocketUrl(): string {
  const named = typeof window !== 'undefined' ? window.__VYR__?.backend?.wsUrl : undefined;
  return typeof named === 'string' && named !== '' ? named : DEFAULT_BACKEND_WS_URL;
}

// The signed-in user's id as the sign-in record carries it, read as a user id.
const currentUserId = (): UserId | null => toUserId(useAuthStore.getState().user?.id);

const pageStorage = {
  getItem: (k: string) => localStorage.getItem(k),
  setItem: (k: string, v: string) => localStorage.setItem(k, v),
  removeItem: (k: string) => localStorage.removeItem(k),
};

export const useUnreadMessageStore = createUnreadStore({ storage: pageStorage, now: () => new Date(), log: logAsConsole });
export const useFriendRequestStore = createFriendRequestStore();
// A message pushed live and read again by a catch-up is counted once.
const unreadLedger = createUnreadLedger((friendId) => useUnreadMessageStore.getState().incrementUnread(friendId));
export const useChatStore = createChatStore({
  api: messageApi,
  currentUserId,
  unread: { markAsRead: (id, messageId) => useUnreadMessageStore.getState().markAsRead(id, messageId) },
  countUnread: (friendId, messageId) => unreadLedger.count(friendId, messageId),
  now: () => new Date(),
  log: logAsConsole,
  // A failed catch-up read is tried again while the socket is up; its return catches up anyway.
  canRetry: () => useWebSocketStore.getState().isAuthenticated,
});

let voiceHandlers: VoiceFrameHandlers = {};

/** The voice code says where received call and voice frames go. */
export function bindVoiceFrameHandlers(handlers: VoiceFrameHandlers): void {
  voiceHandlers = handlers;
}

export const useWebSocketStore = createWebSocketStore({
  url: backendWebSocketUrl,
  token: () => useAuthStore.getState().token,
  currentUserId,
  createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
  random: () => Math.random(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => new Date(),
  dispatch: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
  chatWindow: (friendId) => useChatStore.getState().chatWindows.get(friendId),
  openChat: (friendId) => useChatStore.getState().openChat(friendId),
  incrementUnread: (friendId, messageId) => void unreadLedger.count(friendId, messageId),
  addFriendRequest: (request) => useFriendRequestStore.getState().addRequest(request),
  getFriends: () => friendsApi.getFriends(),
  knownFriend: (id) => isKnownFriend(id),
  showNewMessage: (name, text, avatar, onClick) => showNewMessage(name, text, avatar, onClick),
  voice: () => voiceHandlers,
  log: logAsConsole,
});

/** The socket as the voice code writes on it. */
export const webSocketVoiceTransport = {
  isConnected: () => {
    const s = useWebSocketStore.getState();
    return s.isConnected && s.socket !== null;
  },
  isOpen: () => useWebSocketStore.getState().socket?.readyState === 1,
  /** Writes the frame as JSON text; throws when there is no socket or the send fails. */
  send: (frame: unknown) => {
    const socket = useWebSocketStore.getState().socket;
    if (!socket) throw new Error('no socket');
    socket.send(JSON.stringify(frame));
  },
  sendCallInitiation: (data: unknown) => useWebSocketStore.getState().sendCallInitiation(data),
};

// The chat store takes live messages from the socket's window event.
if (typeof window !== 'undefined') {
  window.addEventListener('newChatMessage', (e) => {
    const detail = (e as CustomEvent<ConversationMessage>).detail;
    if (!detail) return;
    useChatStore
      .getState()
      .receiveMessage(detail)
      .catch((error) => log.error('[ChatStore] Failed to receive message:', error));
  });
}

// Per-user data follows the signed-in user: the unread counts are switched
// to that user's own entry, and requests and chats go at sign-out.
function followUser(userId: UserId | null) {
  useUnreadMessageStore.getState().switchUser(userId);
}
let lastUser = currentUserId();
followUser(lastUser);
useAuthStore.subscribe((s) => {
  const id = toUserId(s.user?.id);
  const signedOut = !s.isAuthenticated;
  if (signedOut && lastUser !== null) {
    forgetKnownFriends();
    unreadLedger.forget();
    useFriendRequestStore.getState().clear();
    useChatStore.getState().reset();
  }
  const next = signedOut ? null : id;
  if (next !== lastUser) {
    if (lastUser !== null && next !== null) {
      // Another account took over without a sign-out in between.
      forgetKnownFriends();
      useFriendRequestStore.getState().clear();
      useChatStore.getState().reset();
    }
    lastUser = next;
    followUser(next);
  }
});
