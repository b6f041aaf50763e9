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
/** The backend's events the page subscribes to; the last two keep the friends list current. */
export const SUBSCRIPTION_TYPES = [
  'server_status',
  'NewChatMessage',
  'FriendStatusChange',
  'NewFriendRequest',
  'FriendRequestAccepted',
  'FriendRemoved',
] as const;
/** Window event raised when the other side changed the friendship (accepted, removed, blocked). */
export const FRIENDS_CHANGED_EVENT = 'friendsChanged';
/**
 * Window event raised once a socket that replaced a lost one is subscribed
 * again: what was pushed meanwhile never came, so the pages fetch it (detail:
 * `lostAt`, the time the earlier socket was lost, in ms).
 */
export const SOCKET_RESUMED_EVENT = 'webSocketResumed';
/** When the backend does not confirm the subscription, the catch-up starts this long after it was sent. */
export const RESUME_FALLBACK_MS = 1000;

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
  /** When the last authenticated socket was lost (ms since the epoch); null while none was lost since it last authenticated. */
  lostAt: number | null;

  connect(): void;
  /** Closes whatever is open or waiting and starts a fresh chain at attempt 0 (the Retry button). */
  reconnect(): void;
  /** Sends the authentication frame again when the open socket was authenticated with another token. */
  reauthenticate(): void;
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
  /** Counts a message unread (once per message id). */
  incrementUnread(friendId: number | string, messageId?: number | string): void;
  addFriendRequest(request: unknown): void;
  getFriends(): Promise<Friend[]>;
  /** Whether the id was in the friends list last read (null: no list yet); spares a lookup per message. */
  knownFriend?(id: number | string): boolean | null;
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

const asId = (v: unknown): number | null => {
  if (typeof v === 'number') return Number.isSafeInteger(v) ? v : null;
  if (typeof v === 'string' && /^\d{1,15}$/.test(v.trim())) return Number(v.trim());
  return null;
};
const asTextOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/**
 * The chat frame's message as the page keeps it, or null when the frame is
 * not a message: ids that are not whole numbers or a content that is not text
 * (an object would be drawn as a child and break the page).
 */
export function toConversationMessage(data: unknown, now: Date = new Date()): ConversationMessage | null {
  const rec = isObject(data) && isObject(data.message) ? data.message : isObject(data) ? data : null;
  if (!rec) return null;
  const senderId = asId(rec.sender_id);
  const recipientId = asId(rec.recipient_id);
  const id = typeof rec.id === 'string' || (typeof rec.id === 'number' && Number.isFinite(rec.id)) ? rec.id : null;
  if (senderId === null || recipientId === null || id === null || typeof rec.content !== 'string') return null;
  return {
    id,
    senderId,
    recipientId,
    content: rec.content,
    messageType: typeof rec.message_type === 'string' && rec.message_type ? rec.message_type : 'text',
    sentAt: typeof rec.sent_at === 'string' ? rec.sent_at : now.toISOString(),
    readAt: asTextOrNull(rec.read_at),
    editedAt: asTextOrNull(rec.edited_at),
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
  // Set while a socket is open: restarts its chain's count once the backend accepted it.
  let onAuthenticated: (() => void) | null = null;
  // The token the open socket was authenticated with.
  let sentToken: string | null = null;
  // Set between the authentication of a socket that replaced a lost one and its catch-up.
  let resumeFrom: number | null = null;
  let resumeTimer: unknown = null;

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

    // `friend` false: the list was read and the sender is not in it.
    const getFriendInfo = async (userId: unknown): Promise<{ name: string; avatar?: string; friend: boolean | null }> => {
      const fallback = { name: `User ${userId}` };
      try {
        const friends = await deps.getFriends();
        const friend = Array.isArray(friends) ? friends.find((f) => String(f.id) === String(userId)) : undefined;
        if (!friend) {
          log.warn(`[WebSocket] Friend with ID ${userId} not found in friends list`);
          return { ...fallback, friend: Array.isArray(friends) ? false : null };
        }
        const name = typeof friend.username === 'string' && friend.username ? friend.username : fallback.name;
        return { name, avatar: typeof friend.avatar === 'string' ? friend.avatar : undefined, friend: true };
      } catch (error) {
        log.error('[WebSocket] Failed to get friend info:', error);
        return { ...fallback, friend: null };
      }
    };

    const onChatFrame = (data: unknown) => {
      const message = toConversationMessage(data, deps.now());
      if (!message) {
        log.warn('[WebSocket] Dropping a chat frame that is not a message:', data);
        return;
      }
      // After the frame's own handling: the window event goes first.
      void Promise.resolve().then(async () => {
        try {
          const me = deps.currentUserId();
          if (me === null || me === undefined || String(message.recipientId) !== String(me)) return;
          // Only a friend's message is drawn, so only a friend's message is counted and announced;
          // when the list cannot be read the message counts rather than going unseen.
          const known = deps.knownFriend?.(message.senderId) ?? null;
          if (known === false) return;
          let info = known === null ? await getFriendInfo(message.senderId) : null;
          if (info?.friend === false) return;
          deps.incrementUnread(message.senderId, message.id);
          const w = deps.chatWindow(message.senderId);
          if (!w || !w.isOpen || w.isMinimized) {
            info ??= await getFriendInfo(message.senderId);
            deps.showNewMessage(cutText(info.name, 64), cutText(message.content, 500), info.avatar, () => {
              deps.openChat(message.senderId).catch((error) => log.error('[WebSocket] Failed to open chat from notification:', error));
            });
          }
        } catch (error) {
          log.error('[WebSocket] Error handling incoming message:', error);
        }
      });
      deps.dispatch('newChatMessage', message);
    };

    // Once per replacing socket: at the backend's confirmation of the
    // subscription, or a moment after it was sent when none comes.
    const resumed = () => {
      if (resumeTimer !== null) deps.clearTimeout(resumeTimer);
      resumeTimer = null;
      if (resumeFrom === null) return;
      const lostAt = resumeFrom;
      resumeFrom = null;
      log.log('[WebSocket] Subscribed again after a drop; catching up');
      deps.dispatch(SOCKET_RESUMED_EVENT, { lostAt });
    };
    const dropResume = () => {
      if (resumeTimer !== null) deps.clearTimeout(resumeTimer);
      resumeTimer = null;
      resumeFrom = null;
    };

    const act = (msg: SocketMessage) => {
      const data = msg.data;
      const error = isObject(data) ? data.error : undefined;
      const voice = deps.voice();
      if (msg.type === 'auth_success') {
        // A socket the backend accepted is a healthy one: its drop starts counting afresh.
        onAuthenticated?.();
        // A token refreshed on an open socket is authenticated again: nothing was lost then.
        if (get().lostAt !== null) resumeFrom = get().lostAt;
        set({ isAuthenticated: true, authenticationError: null, lostAt: null });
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
        if (isObject(data)) voice.handleVoiceSignal?.(data);
        else log.warn('[WebSocket] Dropping a voice signal without a record:', data);
      } else if (msg.type === 'voice_session_created') {
        if (voice.hasCurrentSession?.() && isObject(data)) voice.updateSessionId?.(data.session_id);
      } else if (msg.type === 'voice_session_joined') {
        log.log('[WebSocket] Joined voice session:', data);
      } else if (msg.type === 'subscribed') {
        resumed();
      }

      if (msg.type === 'NewChatMessage') onChatFrame(data);
      if (msg.type === 'FriendStatusChange') {
        const userId = isObject(data) ? asId(data.user_id) : null;
        if (userId !== null && isObject(data) && typeof data.status === 'string') {
          deps.dispatch('friendStatusUpdate', { userId: String(userId), status: data.status });
        } else log.warn('[WebSocket] Dropping a status frame of the wrong shape:', data);
      }
      if (msg.type === 'NewFriendRequest') {
        const request = isObject(data) ? data.request : undefined;
        if (isObject(request) && (typeof request.id === 'string' || typeof request.id === 'number')) deps.addFriendRequest(request);
        else log.warn('[WebSocket] Dropping a friend request frame of the wrong shape:', data);
      }
      if (msg.type === 'FriendRequestAccepted' || msg.type === 'FriendRemoved') {
        const userId = isObject(data) ? asId(data.user_id) : null;
        deps.dispatch(FRIENDS_CHANGED_EVENT, { change: msg.type === 'FriendRemoved' ? 'removed' : 'accepted', userId: userId === null ? null : String(userId) });
      }
      const handler = Object.prototype.hasOwnProperty.call(CALL_FRAMES, msg.type) ? CALL_FRAMES[msg.type] : undefined;
      if (handler) {
        if (isObject(data)) (voice[handler] as ((p: unknown) => void) | undefined)?.(data);
        else log.warn(`[WebSocket] Dropping a ${msg.type} frame without a record:`, data);
      }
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
        // The chain goes on after the delay: it still counts as connecting.
        set({ connectionError: 'Failed to create connection', isConnecting: true });
        schedule(id, n + 1, delay);
        return;
      }
      live = ws;
      const current = () => id === chain && live === ws;
      // What follows a drop of this socket; an authenticated socket resets it.
      let next = n + 1;
      let wait = delay;

      ws.onopen = () => {
        if (!current()) return;
        set({ isConnected: true, isConnecting: false, connectionError: null, socket: ws, reconnectAttempts: 0 });
        // A token refreshed while the socket was opening is the one to send.
        const now = deps.token() ?? token;
        onAuthenticated = () => {
          if (!current()) return;
          next = 1;
          wait = reconnectDelay(0, deps.random);
        };
        try {
          sentToken = now;
          ws.send(JSON.stringify({ action: 'authenticate', token: now }));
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
            return;
          }
          if (resumeFrom !== null && resumeTimer === null) {
            resumeTimer = deps.setTimeout(() => {
              resumeTimer = null;
              if (current()) resumed();
            }, RESUME_FALLBACK_MS);
          }
        }, SUBSCRIBE_DELAY_MS);
      };
      ws.onmessage = (ev) => {
        if (current()) onFrame(ev.data);
      };
      ws.onclose = (ev) => {
        if (!current()) return;
        log.log('WebSocket closed:', ev.code, ev.reason);
        // The first loss counts: a chain of failed attempts after it keeps that time.
        const lostAt = get().lostAt ?? (get().isAuthenticated || resumeFrom !== null ? (resumeFrom ?? deps.now().getTime()) : null);
        dropResume();
        set({ lostAt });
        live = null;
        onAuthenticated = null;
        sentToken = null;
        if (ev.code !== 1000) {
          // The chain still runs while it waits, so the dialog says it is reconnecting.
          set({ isConnected: false, socket: null, isAuthenticated: false, authenticationError: null, isConnecting: true });
          log.log(`Reconnecting in ${wait}ms (attempt ${next + 1}/${max})`);
          schedule(id, next, wait);
        } else {
          // The server ended it: nothing retries, so the dialog offers Retry with a reason.
          set({
            isConnected: false,
            socket: null,
            isAuthenticated: false,
            authenticationError: null,
            isConnecting: false,
            connectionError: 'The server closed the connection',
          });
        }
      };
      ws.onerror = (ev) => {
        if (!current()) return;
        log.error('WebSocket error:', ev);
        set({ connectionError: 'Connection error occurred' });
      };
    };

    // Ends the running chain: a waiting reconnect and the socket are dropped.
    const endChain = (reason: string): boolean => {
      const hadChain = pendingTimer !== null || live !== null || get().isConnecting;
      cancelPending();
      chain += 1;
      const ws = live ?? get().socket;
      live = null;
      onAuthenticated = null;
      sentToken = null;
      if (ws) {
        try {
          ws.close(1000, reason);
        } catch (error) {
          log.error('Failed to close WebSocket:', error);
        }
      }
      return hadChain || ws !== null;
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
      lostAt: null,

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
        cancelPending();
        chain += 1;
        attempt(chain, 0);
      },

      reconnect() {
        endChain('Retry');
        set({ socket: null, isConnected: false, isConnecting: false, reconnectAttempts: 0, isAuthenticated: false, authenticationError: null, connectionError: null });
        if (!deps.token()) {
          log.warn('No auth token available for WebSocket connection');
          set({ connectionError: 'No authentication token available' });
          return;
        }
        attempt(chain, 0);
      },

      reauthenticate() {
        const token = deps.token();
        const ws = live;
        if (!token || !ws || token === sentToken || !get().isConnected || ws.readyState !== SOCKET_OPEN) return;
        sentToken = token;
        try {
          ws.send(JSON.stringify({ action: 'authenticate', token }));
          log.log('[WebSocket] Authenticating again with the refreshed token');
        } catch (error) {
          log.error('Failed to send authentication message:', error);
        }
      },

      disconnect() {
        // The chain ends whatever it was doing: a waiting reconnect and a
        // socket still opening are dropped too, so nothing reopens after sign-out.
        dropResume();
        set({ lostAt: null });
        if (!endChain('Manual disconnect')) return;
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
