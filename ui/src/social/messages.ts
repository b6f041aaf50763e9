// One message as the page holds it, the key of its conversation, and the
// merge that keeps a conversation free of duplicates in sending order.
import { toTextId, type UserId } from '../lib/ids';

/**
 * A message is named by the backend's text id (the conversation reply and the
 * chat frames carry it so); a frame that sends a number is read as its
 * decimal text, which names the same message.
 */
export type MessageId = string;

export const toMessageId: (v: unknown) => MessageId | null = toTextId;

export interface ConversationMessage {
  id: MessageId;
  senderId: UserId;
  recipientId: UserId;
  content: string;
  messageType: string;
  sentAt: string;
  readAt: string | null;
  editedAt: string | null;
}

/** "<smaller id>-<larger id>". */
export function conversationKeyOf(x: UserId, y: UserId): string {
  return x <= y ? `${x}-${y}` : `${y}-${x}`;
}

// Messages without a readable time go last, in the order they came.
const timeOf = (m: ConversationMessage) => {
  const t = Date.parse(m.sentAt);
  return Number.isNaN(t) ? Number.MAX_SAFE_INTEGER : t;
};

/** Sorted by sending time, oldest first (stable for equal times). */
export function sortBySentAt(list: ConversationMessage[]): ConversationMessage[] {
  return [...list].sort((a, b) => timeOf(a) - timeOf(b));
}

/** One list of both, one entry per id (the later list's copy wins), in sending order. */
export function mergeMessages(held: ConversationMessage[], incoming: ConversationMessage[]): ConversationMessage[] {
  const byId = new Map<MessageId, ConversationMessage>();
  for (const m of held) byId.set(m.id, m);
  for (const m of incoming) byId.set(m.id, m);
  return sortBySentAt([...byId.values()]);
}
