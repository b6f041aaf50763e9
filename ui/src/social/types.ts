// What the social feature keeps and is asked for: friend records, chat
// windows and messages, unread counts, and the one step it needs of voice.
import type { UserId } from '../lib/ids';
import type { MessageId } from './messages';

/** A `get_friends` record. */
export interface Friend {
  id: UserId;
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
  friendId: UserId;
  isOpen: boolean;
  isMinimized: boolean;
}

export interface ChatMessage {
  id: MessageId;
  senderId: UserId;
  recipientId: UserId;
  content: string;
  messageType?: string;
  sentAt: string;
  readAt?: string | null;
  editedAt?: string | null;
}

export interface ChatState {
  /** Friend id to window, in insertion order. */
  chatWindows: Map<UserId, ChatWindowRecord>;
  /** Conversation key ("<smaller id>-<larger id>") to messages sorted by sending time. */
  messages: Map<string, ChatMessage[]>;
  openChat(friendId: UserId): Promise<void>;
  closeChat(friendId: UserId): void;
  minimizeChat(friendId: UserId): void;
  restoreChat(friendId: UserId): void;
  sendMessage(friendId: UserId, text: string): Promise<unknown>;
  /** Reads the open conversations and those of these friends again after a socket drop. */
  catchUp?(friendIds: UserId[], lostAt: number): Promise<unknown>;
  /** The friends whose conversation could not be brought up to date. */
  outOfDate?: ReadonlySet<UserId>;
  /** Reads those conversations now. */
  retryCatchUp?(): Promise<unknown>;
}

export interface VoiceState {
  startCallWithFriend(friendId: string, displayName: string): void;
}

export interface UnreadState {
  /** By friend id (the keys are the ids' decimal text). */
  unreadCounts: Record<string, number>;
  /** The player has seen this friend's messages. */
  markAsRead(friendId: UserId): void;
  getTotalUnreadCount(): number;
  /** Forgets the counts of everyone not in this list of friend ids. */
  retainFriends?(friendIds: UserId[]): void;
}
