// What a socket drop made the page miss: the backend stored the messages
// pushed meanwhile, but the frames never came. Once a new socket is
// subscribed, each conversation is read again and merged by message id, and
// a friend's message that came meanwhile is counted unread once, whether
// the socket or the catch-up saw it first.
import { toUserId, type UserId } from '../lib/ids';
import { conversationKeyOf, mergeMessages, type ConversationMessage, type MessageId } from './messages';

/** Messages this much older than the drop still count when the ledger has not seen them (clocks of two machines differ). */
export const CLOCK_SLACK_MS = 60_000;
/** Conversations read at the same time. */
export const CATCH_UP_PARALLEL = 4;

/** Counts each message id once; remembers the last `cap` ids. */
export function createUnreadLedger(increment: (friendId: UserId) => void, cap = 5000) {
  const seen = new Set<MessageId>();
  return {
    /** True when this call counted the message; one without an id always counts. */
    count(friendId: UserId, messageId?: MessageId): boolean {
      if (messageId !== undefined) {
        if (seen.has(messageId)) return false;
        seen.add(messageId);
        // A Set keeps insertion order: the oldest id goes first.
        if (seen.size > cap) seen.delete(seen.values().next().value as MessageId);
      }
      increment(friendId);
      return true;
    },
    forget: () => seen.clear(),
  };
}

export interface CatchUpDeps {
  me(): UserId | null;
  /** The conversation with a friend, oldest first. */
  getConversation(friendId: UserId): Promise<ConversationMessage[]>;
  held(key: string): ConversationMessage[] | undefined;
  put(key: string, list: ConversationMessage[]): void;
  count(friendId: UserId, messageId: MessageId): boolean;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

export interface CatchUpResult {
  read: number;
  counted: number;
  failed: number;
  /** The friends whose conversation could not be read. */
  failedIds: UserId[];
}

const timeOf = (m: ConversationMessage) => Date.parse(m.sentAt);

/** Reads every given conversation again; `lostAt` is when the socket was lost (ms). */
export async function catchUpConversations(deps: CatchUpDeps, friendIds: UserId[], lostAt: number): Promise<CatchUpResult> {
  const me = deps.me();
  const result: CatchUpResult = { read: 0, counted: 0, failed: 0, failedIds: [] };
  if (me === null || me === undefined) return result;
  const ids = [...new Set(friendIds.filter((n) => toUserId(n) !== null && n !== me))];
  const one = async (friendId: UserId) => {
    const key = conversationKeyOf(me, friendId);
    let history: ConversationMessage[];
    try {
      history = await deps.getConversation(friendId);
    } catch (error) {
      result.failed += 1;
      result.failedIds.push(friendId);
      deps.log.error(`[ChatStore] Failed to catch up the conversation with ${friendId}:`, error);
      return;
    }
    result.read += 1;
    // Read after the wait: a live message that came meanwhile is held and not counted twice.
    const held = deps.held(key) ?? [];
    const known = new Set(held.map((m) => m.id));
    for (const m of history) {
      if (known.has(m.id) || m.senderId !== friendId || m.readAt !== null) continue;
      const t = timeOf(m);
      if (!Number.isNaN(t) && t < lostAt - CLOCK_SLACK_MS) continue;
      if (deps.count(friendId, m.id)) result.counted += 1;
    }
    deps.put(key, mergeMessages(held, history));
  };
  const queue = [...ids];
  const workers = Array.from({ length: Math.min(CATCH_UP_PARALLEL, queue.length) }, async () => {
    for (let id = queue.shift(); id !== undefined; id = queue.shift()) await one(id);
  });
  await Promise.all(workers);
  deps.log.log(`[ChatStore] Caught up ${result.read} conversations, ${result.counted} new unread`);
  return result;
}
