// The page's own socket to the backend's /ws: authenticate, subscribe,
// reconnect with exponential back-off, and route every received frame to the
// chat, unread, friend-request and voice code or to window events.
import { create } from 'zustand';
import { normaliseFrame } from './socketFrames';
import { createFrameRouter } from './socketRouting';
import type { SocketLike, WebSocketDeps, WebSocketStore, WebSocketStoreState } from './socketTypes';

export type { SocketLike, VoiceFrameHandlers, WebSocketDeps, WebSocketStore, WebSocketStoreState } from './socketTypes';

export { cutText, MAX_SHOWN_TEXT, normaliseFrame, serverStatusOf, toConversationMessage, type ServerStatus, type SocketMessage } from './socketFrames';
export { FRIENDS_CHANGED_EVENT } from './socketRouting';

export const MAX_RECONNECT_ATTEMPTS = 10;
export const SOCKET_OPEN = 1;
export const SUBSCRIBE_DELAY_MS = 200;
export const MESSAGE_HISTORY_LIMIT = 50;
/** Frames longer than this (in characters) are dropped unread. */
export const MAX_FRAME_CHARS = 256 * 1024;
/** The backend's events the page subscribes to; the last two keep the friends list current. */
export const SUBSCRIPTION_TYPES = [
  'server_status',
  'NewChatMessage',
  'FriendStatusChange',
  'NewFriendRequest',
  'FriendRequestAccepted',
  'FriendRemoved',
] as const;
/**
 * Window event raised once a socket that replaced a lost one is subscribed
 * again: what was pushed meanwhile never came, so the pages fetch it (detail:
 * `lostAt`, the time the earlier socket was lost, in ms).
 */
export const SOCKET_RESUMED_EVENT = 'webSocketResumed';
/** When the backend does not confirm the subscription, the catch-up starts this long after it was sent. */
export const RESUME_FALLBACK_MS = 1000;

/** min(1000 x 2^n, 30000) ms plus under a second of jitter. */
export function reconnectDelay(attempt: number, random: () => number): number {
  return Math.min(1000 * 2 ** attempt, 30000) + Math.floor(random() * 1000);
}

// A frame's text, or null (said on the log) when it is not text or too long.
function frameText(raw: unknown, log: WebSocketDeps['log']): string | null {
  if (typeof raw !== 'string') {
    log.warn('[WebSocket] Ignoring a frame that is not text');
    return null;
  }
  if (raw.length > MAX_FRAME_CHARS) {
    log.warn(`[WebSocket] Dropping a frame of ${raw.length} characters`);
    return null;
  }
  return raw;
}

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

    const act = createFrameRouter(deps, get, set, {
      authenticated: () => {
        onAuthenticated?.();
        // A token refreshed on an open socket is authenticated again: nothing was lost then.
        if (get().lostAt !== null) resumeFrom = get().lostAt;
        set({ isAuthenticated: true, authenticationError: null, lostAt: null });
      },
      subscribed: () => resumed(),
    });

    const onFrame = (raw: unknown) => {
      try {
        const text = frameText(raw, log);
        if (text === null) return;
        const msg = normaliseFrame(JSON.parse(text), deps.now());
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
        set({
          socket: null,
          isConnected: false,
          isConnecting: false,
          reconnectAttempts: 0,
          isAuthenticated: false,
          authenticationError: null,
          connectionError: null,
        });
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
