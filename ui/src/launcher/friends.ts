// The friends list and the docked chat windows as the launcher's social
// components receive them, made from the social stores' records.
import type { ChatMessage, ChatState, Friend } from '../app/services';

export interface FriendView {
  id: string;
  username?: string;
  battletag?: string;
  status?: string;
  statusMessage?: string;
  avatar?: string;
  lastSeen?: string;
  isInGame: boolean;
  currentZone?: string;
}

export interface ChatMessageView {
  id: number | string;
  senderId: string;
  content: string;
  timestamp: Date;
  isOwn: boolean;
  /** When the friend read it (own messages of the history). */
  readAt?: string | null;
}

export interface ChatWindowView {
  id: string;
  friend: FriendView;
  messages: ChatMessageView[];
  isMinimized: boolean;
  isActive: boolean;
}

export function toFriendView(record: Friend): FriendView {
  return {
    id: record.id === undefined || record.id === null ? '' : String(record.id),
    username: record.username,
    battletag: record.battle_tag,
    status: record.status,
    statusMessage: record.status_message,
    avatar: record.avatar,
    lastSeen: record.last_seen,
    isInGame: record.is_online === true && record.status === 'in-game',
    currentZone: record.current_zone,
  };
}

/** A new list where only the friend with this id has the new status. */
export function updateFriendStatus(friends: FriendView[], userId: string, status: string): FriendView[] {
  return friends.map((f) => (f.id === userId ? { ...f, status } : f));
}

/** The chat store's key of the conversation between two users. */
export function conversationKey(friendId: number, userId: number | undefined | null): string {
  const me = userId ?? 0;
  return `${Math.min(friendId, me)}-${Math.max(friendId, me)}`;
}

const CHAT_PREFIX = 'chat-';

export const chatIdFor = (friendId: number | string) => `${CHAT_PREFIX}${friendId}`;

/** The friend id of a chat window id ("chat-42" -> 42); NaN when it is not one. */
export function friendIdOfChat(chatId: string): number {
  const rest = chatId.startsWith(CHAT_PREFIX) ? chatId.slice(CHAT_PREFIX.length) : chatId;
  return /^\s*[+-]?\d+/.test(rest) ? parseInt(rest, 10) : NaN;
}

/** The chat store's key of a friend's window: by number, else by the key's text. */
export function findChatWindowKey(windows: ChatState['chatWindows'], friendId: number): number | string | undefined {
  if (windows.has(friendId)) return friendId;
  for (const key of windows.keys()) if (String(key) === String(friendId)) return key;
  return undefined;
}

function toMessageView(m: ChatMessage, friendId: string, userId: number | undefined | null): ChatMessageView {
  const isOwn = userId !== undefined && userId !== null && m.senderId === userId;
  return { id: m.id, senderId: isOwn ? 'current-user' : friendId, content: m.content, timestamp: new Date(m.sentAt), isOwn, readAt: m.readAt ?? null };
}

/** Open windows of friends in the list, in the store's order, with their messages. */
export function buildChatWindows(
  windows: ChatState['chatWindows'],
  messages: ChatState['messages'],
  friends: FriendView[],
  userId: number | undefined | null,
): ChatWindowView[] {
  const out: ChatWindowView[] = [];
  for (const w of windows.values()) {
    if (!w.isOpen) continue;
    const friend = friends.find((f) => f.id === String(w.friendId));
    if (!friend) continue;
    const list = messages.get(conversationKey(Number(w.friendId), userId)) ?? [];
    out.push({
      id: chatIdFor(w.friendId),
      friend,
      messages: list.map((m) => toMessageView(m, friend.id, userId)),
      isMinimized: w.isMinimized,
      isActive: !w.isMinimized,
    });
  }
  return out;
}
