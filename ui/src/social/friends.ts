// The friends list and the docked chat windows as the launcher's social
// components receive them, made from the social stores' records.
import type { ChatMessage, ChatState, Friend } from './types';
import type { UserId } from '../lib/ids';
import type { MessageId } from './messages';

export interface FriendView {
  id: UserId;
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
  id: MessageId;
  senderId: string;
  content: string;
  timestamp: Date;
  isOwn: boolean;
  /** When the friend read it (own messages of the history). */
  readAt?: string | null;
}

export interface ChatWindowView {
  /** The window's key as the page shows it ("chat-42"); the friend is `friend.id`. */
  id: string;
  friend: FriendView;
  messages: ChatMessageView[];
  isMinimized: boolean;
  isActive: boolean;
  /** Its conversation could not be brought up to date: newer messages may be missing. */
  outOfDate?: boolean;
}

export function toFriendView(record: Friend): FriendView {
  return {
    id: record.id,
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
export function updateFriendStatus(friends: FriendView[], userId: UserId, status: string): FriendView[] {
  return friends.map((f) => (f.id === userId ? { ...f, status } : f));
}

/** The chat store's key of the conversation between two users. */
export function conversationKey(friendId: UserId, userId: UserId | undefined | null): string {
  const me = userId ?? 0;
  return `${Math.min(friendId, me)}-${Math.max(friendId, me)}`;
}

/** The key a chat window is shown and found by in the page ("chat-42"). */
export const chatIdFor = (friendId: UserId) => `chat-${friendId}`;

function toMessageView(m: ChatMessage, friendId: UserId, userId: UserId | undefined | null): ChatMessageView {
  const isOwn = userId !== undefined && userId !== null && m.senderId === userId;
  return { id: m.id, senderId: isOwn ? 'current-user' : String(friendId), content: m.content, timestamp: new Date(m.sentAt), isOwn, readAt: m.readAt ?? null };
}

/** Open windows of friends in the list, in the store's order, with their messages. */
export function buildChatWindows(
  windows: ChatState['chatWindows'],
  messages: ChatState['messages'],
  friends: FriendView[],
  userId: UserId | undefined | null,
  outOfDate?: ReadonlySet<UserId>,
): ChatWindowView[] {
  const out: ChatWindowView[] = [];
  for (const w of windows.values()) {
    if (!w.isOpen) continue;
    const friend = friends.find((f) => f.id === w.friendId);
    if (!friend) continue;
    const list = messages.get(conversationKey(w.friendId, userId)) ?? [];
    out.push({
      id: chatIdFor(w.friendId),
      friend,
      messages: list.map((m) => toMessageView(m, friend.id, userId)),
      isMinimized: w.isMinimized,
      isActive: !w.isMinimized,
      ...(outOfDate?.has(w.friendId) ? { outOfDate: true } : {}),
    });
  }
  return out;
}
