// The social commands as the pages call them: one wrapper per command, with
// exactly the argument keys the native side decodes. Each resolves with the
// command's result or rejects with its error text.
import { invoke } from '../lib/bridge';
import type { Friend } from './types';
import { toTextId, toUserId, type UserId } from '../lib/ids';
import { log } from '../lib/log';
import type { MessageId } from './messages';
import type { ChatMessage, RespondToFriendRequestRequest, SendFriendRequestRequest, SendMessageRequest, UpdateUserStatusRequest } from '../lib/wire';

/** A friend request is named by the backend's text id. */
export type FriendRequestId = string;

export interface FriendRequestRecord {
  id: FriendRequestId;
  [key: string]: unknown;
}

/** A `get_friend_requests` record; one without a readable id is still listed, and cannot be answered. */
export interface ListedFriendRequest {
  id?: FriendRequestId;
  [key: string]: unknown;
}

export type FriendRequestAction = 'accept' | 'decline' | 'block' | string;

// The ids of the last friends list read, so that a pushed message can be told
// to be a friend's at once (null until a list was read).
let lastFriendIds: Set<UserId> | null = null;

/** Whether this id was in the last friends list read; null before any list. */
export function isKnownFriend(id: UserId): boolean | null {
  return lastFriendIds === null ? null : lastFriendIds.has(id);
}

/**
 * The `get_friends` reply with each id read as a user id; a record without
 * one names nobody the page could chat with and is left out. Anything but a
 * list is passed on as it came, for the caller to refuse.
 */
export function readFriends(reply: unknown): Friend[] {
  if (!Array.isArray(reply)) return reply as Friend[];
  const out: Friend[] = [];
  for (const record of reply as Array<Record<string, unknown> | null>) {
    const id = record && typeof record === 'object' ? toUserId(record.id) : null;
    if (id === null) log.warn('[Friends] Leaving out a friend record without a user id:', record);
    else out.push({ ...(record as Friend), id });
  }
  return out;
}

/**
 * The `get_friend_requests` reply with each request's id read as text (left
 * out when it has none that could be sent back). Anything but a list, and
 * items that are not records, are passed on as they came.
 */
export function readFriendRequests(reply: unknown): ListedFriendRequest[] {
  if (!Array.isArray(reply)) return reply as ListedFriendRequest[];
  return reply.map((record: unknown) => {
    if (!record || typeof record !== 'object') return record as ListedFriendRequest;
    const { id: raw, ...rest } = record as Record<string, unknown>;
    const id = toTextId(raw);
    return id === null ? rest : { ...record, id };
  });
}

/** Forgets the list (at sign-out: the next user has friends of their own). */
export function forgetKnownFriends(): void {
  lastFriendIds = null;
}

export const friendsApi = {
  getFriends: () =>
    invoke('get_friends').then((reply) => {
      const list = readFriends(reply);
      if (Array.isArray(list)) lastFriendIds = new Set(list.map((f) => f.id));
      return list;
    }),
  getFriendRequests: () => invoke('get_friend_requests').then(readFriendRequests),
  sendFriendRequest: (target: string, message?: string) =>
    invoke('send_friend_request', {
      // An absent note is left out of the request, not sent as null.
      request: (message === undefined || message === null ? { to_username: target } : { to_username: target, message }) satisfies SendFriendRequestRequest,
    }),
  respondToFriendRequest: (requestId: FriendRequestId, action: FriendRequestAction) =>
    invoke('respond_to_friend_request', { request: { request_id: requestId, action } satisfies RespondToFriendRequestRequest }),
  removeFriend: (username: string, friendId: UserId) => invoke('remove_friend', { username, friendId: String(friendId) }),
  blockUser: (username: string, userId: UserId) => invoke('block_user', { username, userId: String(userId) }),
  updateUserStatus: (status: string, statusMessage?: string) =>
    invoke('update_user_status', {
      request: (statusMessage === undefined || statusMessage === null
        ? { status }
        : { status, status_message: statusMessage }) satisfies UpdateUserStatusRequest,
    }),
  getUserStatus: () => invoke('get_user_status'),
  broadcastLoginStatus: () => invoke('broadcast_login_status'),
  searchUsersForFriends: (username: string, query: string) => invoke('search_users_for_friends', { username, query }),
  connectToWebSocket: (username: string) => invoke('connect_to_friend_websocket', { username }),
};

export type FriendsApi = typeof friendsApi;

/** One `get_conversation` record; `id` is text as the native side writes it, read with `toMessageId` where the reply enters. */
export type ConversationRecord = Omit<ChatMessage, 'id'> & { id: unknown };

export const messageApi = {
  sendMessage: (recipientId: UserId, content: string, messageType = 'text') =>
    invoke('send_message', { request: { recipient_id: recipientId, content, message_type: messageType } satisfies SendMessageRequest }),
  // Read as records whose id is not yet trusted (ConversationRecord).
  getMessages: (friendId: UserId, limit = 50, offset = 0): Promise<ConversationRecord[]> => invoke('get_conversation', { friendId, limit, offset }),
  markAsRead: (messageId: MessageId) => invoke('mark_as_read', { messageId }),
};

export type MessageApi = typeof messageApi;
