// One message as the page holds it, the key of its conversation, and the
// merge that keeps a conversation free of duplicates in sending order.

export interface ConversationMessage {
  id: number | string;
  senderId: number;
  recipientId: number;
  content: string;
  messageType: string;
  sentAt: string;
  readAt: string | null;
  editedAt: string | null;
}

/** "<smaller id>-<larger id>", the ids compared as numbers. */
export function conversationKeyOf(a: number | string, b: number | string): string {
  const x = Number(a);
  const y = Number(b);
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

/** Ids come as numbers or text; both spellings name one message. */
export const idKey = (id: unknown) => String(id);

/** One list of both, one entry per id (the later list's copy wins), in sending order. */
export function mergeMessages(held: ConversationMessage[], incoming: ConversationMessage[]): ConversationMessage[] {
  const byId = new Map<string, ConversationMessage>();
  for (const m of held) byId.set(idKey(m.id), m);
  for (const m of incoming) byId.set(idKey(m.id), m);
  return sortBySentAt([...byId.values()]);
}
