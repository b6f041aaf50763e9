import { describe, expect, it, vi } from 'vitest';
import { createChatStore, conversationKeyOf, type ConversationMessage } from './chatStore';
import { catchUpConversations, CLOCK_SLACK_MS, createUnreadLedger } from './catchUp';
import type { ConversationRecord, MessageApi } from './socialApi';

const quiet = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
const ME = 3;
const LOST = Date.parse('2026-03-01T10:00:00Z');
const at = (s: number) => new Date(LOST + s * 1000).toISOString();

// The backend's conversation records, newest first as get_conversation gives them.
function backend() {
  const conversations = new Map<number, ConversationRecord[]>();
  const api: MessageApi = {
    sendMessage: vi.fn(async () => 'Message sent successfully'),
    getMessages: vi.fn(async (friendId: number) => {
      if (friendId === 99) throw new Error('Network error: the service cannot be reached');
      return [...(conversations.get(friendId) ?? [])].reverse();
    }),
    markAsRead: vi.fn(async () => 'ok'),
  };
  const say = (from: number, to: number, id: string, s: number, content = id) => {
    const friend = from === ME ? to : from;
    const list = conversations.get(friend) ?? [];
    list.push({ id, from_username: String(from), to_username: String(to), content, timestamp: at(s), read: false });
    conversations.set(friend, list);
  };
  return { api, say };
}

function setup() {
  const b = backend();
  const counts = new Map<string, number>();
  const ledger = createUnreadLedger((f) => counts.set(String(f), (counts.get(String(f)) ?? 0) + 1));
  const chat = createChatStore({
    api: b.api,
    currentUserId: () => ME,
    unread: { markAsRead: () => undefined },
    countUnread: (f, m) => ledger.count(f, m),
    now: () => new Date(LOST),
    log: quiet,
  });
  const live = (from: number, id: string, s: number) => {
    const m: ConversationMessage = { id, senderId: from, recipientId: ME, content: id, messageType: 'text', sentAt: at(s), readAt: null, editedAt: null };
    void chat.getState().receiveMessage(m);
    ledger.count(from, id);
  };
  const ids = (friend: number) => (chat.getState().messages.get(conversationKeyOf(ME, friend)) ?? []).map((m) => m.id);
  return { ...b, chat, counts, ledger, live, ids };
}

describe('catching up after a drop', () => {
  it('merges the open chat once each, in order, and counts only what was missed', async () => {
    const t = setup();
    t.chat.setState({ chatWindows: new Map([[7, { friendId: 7, isOpen: true, isMinimized: false }]]) });
    // Before the drop, seen live.
    t.say(7, ME, 'a', -10);
    t.live(7, 'a', -10);
    t.say(ME, 7, 'b', -5);
    // During the drop: three from the friend and one of the own side (another session).
    t.say(7, ME, 'c', 1);
    t.say(7, ME, 'd', 2);
    t.say(ME, 7, 'e', 2.5);
    t.say(7, ME, 'f', 3);
    const r = await t.chat.getState().catchUp([], LOST);
    expect(t.ids(7)).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    expect(r).toEqual({ read: 1, counted: 3, failed: 0, failedIds: [] });
    expect(t.counts.get('7')).toBe(4);
    // A second catch-up (another drop with nothing new) changes nothing.
    await t.chat.getState().catchUp([], LOST);
    expect(t.ids(7)).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    expect(t.counts.get('7')).toBe(4);
  });

  it('counts a message once whether the socket pushes it before or after the catch-up read it', async () => {
    const t = setup();
    t.say(8, ME, 'x', 1);
    t.say(8, ME, 'y', 2);
    t.live(8, 'x', 1);
    await t.chat.getState().catchUp([8], LOST);
    // The frame of y arrives late, after the catch-up counted it.
    t.live(8, 'y', 2);
    expect(t.counts.get('8')).toBe(2);
    expect(t.ids(8)).toEqual(['x', 'y']);
  });

  it('leaves out old history of a closed conversation, read messages and the own side; one failed friend does not stop the rest', async () => {
    const t = setup();
    t.say(9, ME, 'old', -CLOCK_SLACK_MS / 1000 - 5);
    t.say(9, ME, 'recent-unseen', -CLOCK_SLACK_MS / 1000 + 5);
    t.say(ME, 9, 'mine', 1);
    t.say(9, ME, 'new', 2);
    const r = await t.chat.getState().catchUp([9, 99, NaN, ME], LOST);
    expect(r).toEqual({ read: 1, counted: 2, failed: 1, failedIds: [99] });
    expect(t.counts.get('9')).toBe(2);
    expect(t.ids(9)).toEqual(['old', 'recent-unseen', 'mine', 'new']);
    expect(quiet.error).toHaveBeenCalledWith('[ChatStore] Failed to catch up the conversation with 99:', expect.any(Error));
  });

  it('a failed read is tried again with a back-off while the socket is up; the chat is out of date until one succeeds', async () => {
    vi.useFakeTimers();
    try {
      const b = backend();
      let down = 0;
      let socketUp = true;
      const getMessages = b.api.getMessages;
      b.api.getMessages = vi.fn(async (friendId: number, limit?: number, offset?: number) => {
        if (down > 0) {
          down -= 1;
          throw new Error('API returned status: 500 Internal Server Error');
        }
        return getMessages(friendId, limit, offset);
      });
      const chat = createChatStore({
        api: b.api,
        currentUserId: () => ME,
        unread: { markAsRead: () => undefined },
        countUnread: () => true,
        now: () => new Date(LOST),
        log: quiet,
        canRetry: () => socketUp,
      });
      chat.setState({ chatWindows: new Map([[7, { friendId: 7, isOpen: true, isMinimized: false }]]) });
      const ids = () => (chat.getState().messages.get(conversationKeyOf(ME, 7)) ?? []).map((m) => m.id);
      for (const id of ['m1', 'm2', 'm3']) b.say(7, ME, id, 1);
      const reads = () => (b.api.getMessages as ReturnType<typeof vi.fn>).mock.calls.length;

      // Four failures in a row: tries at 0, 1, 3 and 7 s, the fifth (at 15 s) succeeds.
      down = 4;
      await chat.getState().catchUp([], LOST);
      expect([...chat.getState().outOfDate]).toEqual([7]);
      const waits: number[] = [];
      for (let i = 0; i < 4; i++) {
        const before = reads();
        let waited = 0;
        while (reads() === before && waited < 30_000) {
          await vi.advanceTimersByTimeAsync(100);
          waited += 100;
        }
        waits.push(waited);
      }
      expect(waits).toEqual([1000, 2000, 4000, 8000]);
      expect(ids()).toEqual(['m1', 'm2', 'm3']);
      expect(chat.getState().outOfDate.size).toBe(0);
      // Nothing is left to try.
      await vi.advanceTimersByTimeAsync(60_000);
      expect(reads()).toBe(5);

      // While the socket is lost the tries stop (its return catches up anyway); "Try now" reads at once.
      down = 1;
      await chat.getState().catchUp([], LOST);
      socketUp = false;
      await vi.advanceTimersByTimeAsync(60_000);
      expect(reads()).toBe(6);
      expect([...chat.getState().outOfDate]).toEqual([7]);
      socketUp = true;
      await chat.getState().retryCatchUp();
      expect(reads()).toBe(7);
      expect(chat.getState().outOfDate.size).toBe(0);

      // A new catch-up replaces the tries of the one before.
      down = 1;
      await chat.getState().catchUp([], LOST);
      await chat.getState().catchUp([], LOST);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(reads()).toBe(9);
      expect(chat.getState().outOfDate.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps a live message that arrives while the read is under way', async () => {
    const b = backend();
    b.say(7, ME, 'c', 1);
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const held = new Map<string, ConversationMessage[]>();
    const counted: unknown[] = [];
    const run = catchUpConversations(
      {
        me: () => ME,
        getConversation: async () => {
          await gate;
          return [{ id: 'c', senderId: 7, recipientId: ME, content: 'c', messageType: 'text', sentAt: at(1), readAt: null, editedAt: null }];
        },
        held: (k) => held.get(k),
        put: (k, l) => void held.set(k, l),
        count: (_f, id) => (counted.push(id), true),
        log: quiet,
      },
      [7],
      LOST,
    );
    held.set(conversationKeyOf(ME, 7), [
      { id: 'live', senderId: 7, recipientId: ME, content: 'live', messageType: 'text', sentAt: at(4), readAt: null, editedAt: null },
    ]);
    release();
    await run;
    expect(held.get(conversationKeyOf(ME, 7))!.map((m) => m.id)).toEqual(['c', 'live']);
    expect(counted).toEqual(['c']);
  });

  it('the ledger forgets the oldest ids past its cap', () => {
    let n = 0;
    const ledger = createUnreadLedger(() => void (n += 1), 2);
    expect([ledger.count(1, 'a'), ledger.count(1, 'b'), ledger.count(1, 'a'), ledger.count(1, 'c'), ledger.count(1, 'a')]).toEqual([
      true,
      true,
      false,
      true,
      true,
    ]);
    expect(n).toBe(4);
  });
});
