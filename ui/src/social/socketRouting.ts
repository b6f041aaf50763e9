// What a received frame does once it is read: the authentication's answer,
// the server status, chat messages (counted unread and announced when their
// window is not in sight), friend statuses, friendship changes and requests,
// and the voice and call frames handed to the voice code.
import type { StoreApi } from 'zustand';
import { toTextId, toUserId, type UserId } from '../lib/ids';
import { cutText, isObject, serverStatusOf, toConversationMessage, type SocketMessage } from './socketFrames';
import type { VoiceFrameHandlers, WebSocketDeps, WebSocketStoreState } from './socketTypes';

/** Window event raised when the other side changed the friendship (accepted, removed, blocked). */
export const FRIENDS_CHANGED_EVENT = 'friendsChanged';

const CALL_FRAMES: Record<string, keyof VoiceFrameHandlers> = {
  call_initiate: 'handleIncomingCall',
  call_accept: 'handleCallAccepted',
  call_decline: 'handleCallDeclined',
  call_end: 'handleCallEnded',
  call_signal: 'handleCallSignal',
  call_answered_elsewhere: 'handleCallAnsweredElsewhere',
};

export interface FrameRouterHooks {
  /** The backend accepted the socket's authentication (before the store says so). */
  authenticated(): void;
  /** The backend confirmed the subscription. */
  subscribed(): void;
}

/** The step that acts on each read frame of the store's socket. */
export function createFrameRouter(
  deps: WebSocketDeps,
  get: StoreApi<WebSocketStoreState>['getState'],
  set: StoreApi<WebSocketStoreState>['setState'],
  hooks: FrameRouterHooks,
): (msg: SocketMessage) => void {
  const log = deps.log;
  // `friend` false: the list was read and the sender is not in it.
  const getFriendInfo = async (userId: UserId): Promise<{ name: string; avatar?: string; friend: boolean | null }> => {
    const fallback = { name: `User ${userId}` };
    try {
      const friends = await deps.getFriends();
      const friend = Array.isArray(friends) ? friends.find((f) => f.id === userId) : undefined;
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
        if (me === null || me === undefined || message.recipientId !== me) return;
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

  return (msg: SocketMessage) => {
    const data = msg.data;
    const error = isObject(data) ? data.error : undefined;
    const voice = deps.voice();
    if (msg.type === 'auth_success') {
      // A socket the backend accepted is a healthy one: its drop starts counting afresh.
      hooks.authenticated();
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
      hooks.subscribed();
    }

    if (msg.type === 'NewChatMessage') onChatFrame(data);
    if (msg.type === 'FriendStatusChange') {
      const userId = isObject(data) ? toUserId(data.user_id) : null;
      if (userId !== null && isObject(data) && typeof data.status === 'string') {
        deps.dispatch('friendStatusUpdate', { userId: String(userId), status: data.status });
      } else log.warn('[WebSocket] Dropping a status frame of the wrong shape:', data);
    }
    if (msg.type === 'NewFriendRequest') {
      const request = isObject(data) ? data.request : undefined;
      const id = isObject(request) ? toTextId(request.id) : null;
      if (isObject(request) && id !== null) deps.addFriendRequest({ ...request, id });
      else log.warn('[WebSocket] Dropping a friend request frame of the wrong shape:', data);
    }
    if (msg.type === 'FriendRequestAccepted' || msg.type === 'FriendRemoved') {
      const userId = isObject(data) ? toUserId(data.user_id) : null;
      deps.dispatch(FRIENDS_CHANGED_EVENT, { change: msg.type === 'FriendRemoved' ? 'removed' : 'accepted', userId: userId === null ? null : String(userId) });
    }
    const handler = Object.prototype.hasOwnProperty.call(CALL_FRAMES, msg.type) ? CALL_FRAMES[msg.type] : undefined;
    if (handler) {
      if (isObject(data)) (voice[handler] as ((p: unknown) => void) | undefined)?.(data);
      else log.warn(`[WebSocket] Dropping a ${msg.type} frame without a record:`, data);
    }
  };
}
