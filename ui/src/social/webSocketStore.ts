// The page's own socket to the backend's /ws: authenticate, subscribe,
// reconnect with exponential back-off, and route every received frame to the
// chat, unread, friend-request and voice code or to window events.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { Friend } from '../app/services';
import type { ConversationMessage } from './chatStore';
import { cutCodePoints } from '../lib/text';

export const MAX_RECONNECT_ATTEMPTS = 10;
export const SUBSCRIBE_DELAY_MS = 200;
export const MESSAGE_HISTORY_LIMIT = 50;
/** Frames longer than this (in characters) are dropped unread. */
export const MAX_FRAME_CHARS = 256 * 1024;
/** Backend texts shown to the player are cut to this many characters. */
export const MAX_SHOWN_TEXT = 200;
export const SUBSCRIPTION_TYPES = ['server_status', 'NewChatMessage', 'FriendStatusChange', 'NewFriendRequest'] as const;

export interface SocketMessage {
  type: string;
  data: unknown;
  timestamp: Date;
}

export interface ServerStatus {
  online: boolean;
  players: number;
  maxPlayers: number;
  uptime: string;
  version: string;
  lastUpdate: Date;
}

/** What the store needs of a web platform WebSocket. */
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export const SOCKET_OPEN = 1;

/** Where received voice and call frames go; the voice store fills it in. */
export interface VoiceFrameHandlers {
  handleVoiceSignal?(payload: unknown): void;
  /** True while the voice store has a current session. */
  hasCurrentSession?(): boolean;
  updateSessionId?(sessionId: unknown): void;
  handleIncomingCall?(payload: unknown): void;
  handleCallAccepted?(payload: unknown): void;
  handleCallDeclined?(payload: unknown): void;
  handleCallEnded?(payload: unknown): void;
  handleCallSignal?(payload: unknown): void;
}

export interface WebSocketStoreState {
  isConnected: boolean;
  isConnecting: boolean;
  connectionError: string | null;
  reconnectAttempts: number;
  maxReconnectAttempts: number;
  isAuthenticated: boolean;
  authenticationError: string | null;
  serverStatus: ServerStatus | null;
  messages: SocketMessage[];
  socket: SocketLike | null;

  connect(): void;
  disconnect(): void;
  sendMessage(message: object): void;
  sendCallInitiation(call: unknown): void;
  clearMessages(): void;
  isReadyToSend(): boolean;
}

export type WebSocketStore = UseBoundStore<StoreApi<WebSocketStoreState>>;

export interface WebSocketDeps {
  /** The backend's /ws address. */
  url(): string;
  token(): string | null;
  currentUserId(): number | string | null;
  createSocket(url: string): SocketLike;
  random(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): Date;
  dispatch(name: string, detail: unknown): void;
  chatWindow(friendId: number | string): { isOpen: boolean; isMinimized: boolean } | undefined;
  openChat(friendId: number | string): Promise<void>;
  incrementUnread(friendId: number | string): void;
  addFriendRequest(request: unknown): void;
  getFriends(): Promise<Friend[]>;
  showNewMessage(name: string, text: string, avatar: string | undefined, onClick: () => void): unknown;
  voice(): VoiceFrameHandlers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

/** min(1000 x 2^n, 30000) ms plus under a second of jitter. */
export function reconnectDelay(attempt: number, random: () => number): number {
  return Math.min(1000 * 2 ** attempt, 30000) + Math.floor(random() * 1000);
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A backend text cut for showing. */
export function cutText(text: string, max = MAX_SHOWN_TEXT): string {
  return cutCodePoints(text, max, '…');
}

function readDate(v: unknown, now: Date): Date {
  if (v === undefined || v === null || v === '') return now;
  const d = new Date(v as string);
  return Number.isNaN(d.getTime()) ? now : d;
}

export function normaliseFrame(c: unknown, now: Date): SocketMessage {
  if (isObject(c) && c.event_type) return { type: String(c.event_type), data: c.data, timestamp: readDate(c.timestamp, now) };
  if (isObject(c) && c.type) return { type: String(c.type), data: c, timestamp: now };
  return { type: 'unknown', data: c, timestamp: now };
}

export function serverStatusOf(data: unknown, now: Date): ServerStatus {
  const d = isObject(data) ? data : {};
  return {
    online: Boolean(d.online) || false,
    players: typeof d.players === 'number' && d.players ? d.players : 0,
    maxPlayers: typeof d.maxPlayers === 'number' && d.maxPlayers ? d.maxPlayers : 0,
    uptime: d.uptime ? String(d.uptime) : 'Unknown',
    version: d.version ? String(d.version) : 'Unknown',
    lastUpdate: d.lastUpdate ? readDate(d.lastUpdate, now) : now,
  };
}

export function toConversationMessage(data: unknown): ConversationMessage {
  const rec = isObject(data) && isObject(data.message) ? data.message : isObject(data) ? data : {};
  return {
    id: rec.id as ConversationMessage['id'],
    senderId: rec.sender_id as number,
    recipientId: rec.recipient_id as number,
    content: rec.content as string,
    messageType: rec.message_type as string,
    sentAt: rec.sent_at as string,
    readAt: (rec.read_at ?? null) as string | null,
    editedAt: (rec.edited_at ?? null) as string | null,
  };
}

const CALL_FRAMES: Record<string, keyof VoiceFrameHandlers> = {
  call_initiate: 'handleIncomingCall',
  call_accept: 'handleCallAccepted',
  call_decline: 'handleCallDeclined',
  call_end: 'handleCallEnded',
  call_signal: 'handleCallSignal',
};

export function createWebSocketStore(deps: WebSocketDeps): WebSocketStore {
  const log = deps.log;
  // One attempt chain at a time: each chain has a number, and a timer or a
  // socket of an older chain does nothing when it fires.
  let chain = 0;
  let pendingTimer: unknown = null;
  let live: SocketLike | null = null;

  const store = create<WebSocketStoreState>()((set, get) => {
    const cancelPending = () => {
      if (pendingTimer !== null) deps.clearTimeout(pendingTimer);
      pendingTimer = null;
    };
    const schedule = (id: number, next: number, delay: number) => {
      cancelPending();
      pendingTimer = deps.setTimeout(() => {
        pendingTimer = null;
        attempt(id, next);
      }, delay);
    };

    const getFriendInfo = async (userId: unknown): Promise<{ name: string; avatar?: string }> => {
      const fallback = { name: `User ${userId}` };
      try {
        const friends = await deps.getFriends();
        const friend = Array.isArray(friends) ? friends.find((f) => String(f.id) === String(userId)) : undefined;
        if (!friend) {
          log.warn(`[WebSocket] Friend with ID ${userId} not found in friends list`);
          return fallback;
        }
        return { name: String(friend.username ?? fallback.name), avatar: friend.avatar };
      } catch (error) {
        log.error('[WebSocket] Failed to get friend info:', error);
        return fallback;
      }
    };

    const onChatFrame = (data: unknown) => {
      const message = toConversationMessage(data);
      // After the frame's own handling: the window event goes first.
      void Promise.resolve().then(async () => {
        try {
          const me = deps.currentUserId();
          if (me === null || me === undefined || String(message.recipientId) !== String(me)) return;
          deps.incrementUnread(message.senderId);
          const w = deps.chatWindow(message.senderId);
          if (!w || !w.isOpen || w.isMinimized) {
            const info = await getFriendInfo(message.senderId);
            const content = typeof message.content === 'string' ? message.content : String(message.content ?? '');
            deps.showNewMessage(cutText(info.name, 64), cutText(content, 500), info.avatar, () => {
              deps.openChat(message.senderId).catch((error) => log.error('[WebSocket] Failed to open chat from notification:', error));
            });
          }
        } catch (error) {
          log.error('[WebSocket] Error handling incoming message:', error);
        }
      });
      deps.dispatch('newChatMessage', message);
    };

    const act = (msg: SocketMessage) => {
      const data = msg.data;
      const error = isObject(data) ? data.error : undefined;
      const voice = deps.voice();
      if (msg.type === 'auth_success') {
        set({ isAuthenticated: true, authenticationError: null });
        deps.dispatch('webSocketAuthenticated', { authenticated: true });
      } else if (msg.type === 'auth_error' || (error && !get().isAuthenticated)) {
        // Before authentication succeeded any error is the authentication's.
        set({
          isAuthenticated: false,
          authenticationError: typeof error === 'string' && error ? cutText(error) : 'Authentication failed',
        });
      } else if (error) {
        // An authenticated socket stays signed in; the backend's complaint is only logged.
        log.warn('[WebSocket] Server reported an error:', typeof error === 'string' ? cutText(error) : error);
      } else if (msg.type === 'server_status') {
        set({ serverStatus: serverStatusOf(data, deps.now()) });
      } else if (msg.type === 'voice_signal') {
        voice.handleVoiceSignal?.(data);
      } else if (msg.type === 'voice_session_created') {
        if (voice.hasCurrentSession?.() && isObject(data)) voice.updateSessionId?.(data.session_id);
      } else if (msg.type === 'voice_session_joined') {
        log.log('[WebSocket] Joined voice session:', data);
      }

      if (msg.type === 'NewChatMessage') onChatFrame(data);
      if (msg.type === 'FriendStatusChange' && isObject(data)) {
        deps.dispatch('friendStatusUpdate', { userId: String(data.user_id), status: data.status });
      }
      if (msg.type === 'NewFriendRequest' && isObject(data) && data.request) deps.addFriendRequest(data.request);
      const handler = Object.prototype.hasOwnProperty.call(CALL_FRAMES, msg.type) ? CALL_FRAMES[msg.type] : undefined;
      if (handler) (voice[handler] as ((p: unknown) => void) | undefined)?.(data);
    };

    const onFrame = (raw: unknown) => {
      try {
        if (typeof raw !== 'string') {
          log.warn('[WebSocket] Ignoring a frame that is not text');
          return;
        }
        if (raw.length > MAX_FRAME_CHARS) {
          log.warn(`[WebSocket] Dropping a frame of ${raw.length} characters`);
          return;
        }
        const msg = normaliseFrame(JSON.parse(raw), deps.now());
        set({ messages: [...get().messages, msg].slice(-MESSAGE_HISTORY_LIMIT) });
        act(msg);
      } catch (error) {
        log.error('Error parsing WebSocket message:', error);
      }
    };

    const attempt = (id: number, n: number) => {
      if (id !== chain) return;
      const max = get().maxReconnectAttempts;
      const token = deps.token();
      if (!token) {
        log.warn('No auth token available for WebSocket connection');
        set({ connectionError: 'No authentication token available', isConnecting: false });
        return;
      }
      if (n >= max) {
        log.error('Max reconnection attempts reached');
        set({ connectionError: 'Failed to connect after multiple attempts', isConnecting: false, reconnectAttempts: max });
        return;
      }
      const delay = reconnectDelay(n, deps.random);
      set({ isConnecting: true, connectionError: null, reconnectAttempts: n });
      const url = deps.url();
      let ws: SocketLike;
      try {
        log.log(`Attempting WebSocket connection (attempt ${n + 1}/${max}):`, url);
        ws = deps.createSocket(url);
      } catch (error) {
        log.error('Failed to create WebSocket connection:', error);
        set({ connectionError: 'Failed to create connection', isConnecting: false });
        schedule(id, n + 1, delay);
        return;
      }
      live = ws;
      const current = () => id === chain && live === ws;

      ws.onopen = () => {
        if (!current()) return;
        set({ isConnected: true, isConnecting: false, connectionError: null, socket: ws, reconnectAttempts: 0 });
        try {
          ws.send(JSON.stringify({ action: 'authenticate', token }));
        } catch (error) {
          log.error('Failed to send authentication message:', error);
          return;
        }
        deps.setTimeout(() => {
          if (!current() || ws.readyState !== SOCKET_OPEN) {
            log.warn('WebSocket not in OPEN state when trying to send subscription message');
            return;
          }
          try {
            ws.send(JSON.stringify({ action: 'subscribe', subscription_types: [...SUBSCRIPTION_TYPES] }));
          } catch (error) {
            log.error('Failed to send subscription message:', error);
          }
        }, SUBSCRIBE_DELAY_MS);
      };
      ws.onmessage = (ev) => {
        if (current()) onFrame(ev.data);
      };
      ws.onclose = (ev) => {
        if (!current()) return;
        log.log('WebSocket closed:', ev.code, ev.reason);
        live = null;
        set({ isConnected: false, socket: null, isAuthenticated: false, authenticationError: null });
        if (ev.code !== 1000) {
          log.log(`Reconnecting in ${delay}ms (attempt ${n + 1}/${max})`);
          schedule(id, n + 1, delay);
        }
      };
      ws.onerror = (ev) => {
        if (!current()) return;
        log.error('WebSocket error:', ev);
        set({ connectionError: 'Connection error occurred' });
      };
    };

    const canSend = () => {
      const { socket, isConnected } = get();
      return socket !== null && isConnected && socket.readyState === SOCKET_OPEN;
    };

    return {
      isConnected: false,
      isConnecting: false,
      connectionError: null,
      reconnectAttempts: 0,
      maxReconnectAttempts: MAX_RECONNECT_ATTEMPTS,
      isAuthenticated: false,
      authenticationError: null,
      serverStatus: null,
      messages: [],
      socket: null,

      connect() {
        const s = get();
        if (s.isConnecting || s.isConnected) {
          log.log('WebSocket connection already in progress or established');
          return;
        }
        if (!deps.token()) {
          log.warn('No auth token available for WebSocket connection');
          set({ connectionError: 'No authentication token available' });
          return;
        }
        // A reconnect waiting after a dropped socket is replaced by this chain.
        cancelPending();
        chain += 1;
        attempt(chain, 0);
      },

      disconnect() {
        // The chain ends whatever it was doing: a waiting reconnect and a
        // socket still opening are dropped too, so nothing reopens after sign-out.
        const hadChain = pendingTimer !== null || live !== null || get().isConnecting;
        cancelPending();
        chain += 1;
        const ws = live ?? get().socket;
        live = null;
        if (!ws && !hadChain) return;
        if (ws) {
          try {
            ws.close(1000, 'Manual disconnect');
          } catch (error) {
            log.error('Failed to close WebSocket:', error);
          }
        }
        set({ socket: null, isConnected: false, isConnecting: false, reconnectAttempts: 0, isAuthenticated: false, authenticationError: null });
      },

      sendMessage(message) {
        if (!canSend()) {
          log.warn('Cannot send message: WebSocket not in OPEN state');
          return;
        }
        try {
          get().socket!.send(JSON.stringify(message));
        } catch (error) {
          log.error('Failed to send WebSocket message:', error);
        }
      },

      sendCallInitiation(call) {
        if (!canSend()) {
          log.warn('❌ Cannot send call initiation: WebSocket not connected or not in OPEN state');
          return;
        }
        try {
          get().socket!.send(JSON.stringify({ type: 'call_initiate', data: call }));
        } catch (error) {
          log.error('Failed to send WebSocket message:', error);
        }
      },

      clearMessages: () => set({ messages: [] }),
      isReadyToSend: canSend,
    };
  });
  return store;
}
