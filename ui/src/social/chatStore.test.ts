import { describe, expect, it, vi } from 'vitest';
import { createChatStore, conversationKeyOf, type ConversationMessage } from './chatStore';
import type { ConversationRecord, MessageApi } from './socialApi';
import { createFriendRequestStore } from './friendRequestStore';

function harness(history: ConversationRecord[] = []) {
  const calls: Array<[string, unknown[]]> = [];
  let release: () => void = () => undefined;
  const gate = { hold: false };
  const api: MessageApi = {
    sendMessage: async (...a) => (calls.push(['send', a]), 'Message sent successfully'),
    getMessages: async (...a) => {
      calls.push(['get', a]);
      if (gate.hold) await new Promise<void>((r) => (release = r));
      return history;
    },
    markAsRead: async (...a) => (calls.push(['read', a]), 'Message marked as read'),
  };
  const unreadMarks: unknown[][] = [];
  const h = { user: 3 as number | null };
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const store = createChatStore({
    api,
    currentUserId: () => h.user,
    unread: { markAsRead: (...a) => void unreadMarks.push(a) },
    now: () => new Date('2026-03-01T10:00:00Z'),
    log,
  });
  return { store, calls, unreadMarks, h, gate, release: () => release(), log };
}

const live = (id: string, sentAt: string, over: Partial<ConversationMessage> = {}): ConversationMessage => ({
  id,
  senderId: 7,
  recipientId: 3,
  content: id,
  messageType: 'text',
  sentAt,
  readAt: null,
  editedAt: null,
  ...over,
});

describe('conversation keys', () => {
  it('puts the smaller id first, compared as numbers', () => {
    expect(conversationKeyOf(12, 3)).toBe('3-12');
    expect(conversationKeyOf(3, 12)).toBe('3-12');
  });
});

describe('chat windows', () => {
  it('opening loads the history under the key of both users and leaves the unread count to the window being seen', async () => {
    const t = harness([{ id: 2, from_username: '7', to_username: '3', content: 'b', timestamp: '2026-03-01T09:02:00Z', read: true }]);
    await t.store.getState().openChat(7);
    await vi.waitFor(() => expect(t.store.getState().messages.get('3-7')).toHaveLength(1));
    expect(t.calls).toEqual([['get', [7, 50, 0]]]);
    // The chat tray clears it once the player can see the window.
    expect(t.unreadMarks).toEqual([]);
    expect(t.store.getState().messages.get('3-7')![0]).toMatchObject({ senderId: 7, recipientId: 3, readAt: '2026-03-01T09:02:00Z', messageType: 'text' });
  });

  it('reopening a minimised window keeps its place; close takes the id as text', async () => {
    const { store } = harness();
    await store.getState().openChat(7);
    await store.getState().openChat(8);
    store.getState().minimizeChat(7);
    expect(store.getState().chatWindows.get(7)!.isMinimized).toBe(true);
    await store.getState().openChat(7);
    expect([...store.getState().chatWindows.keys()]).toEqual([7, 8]);
    expect(store.getState().chatWindows.get(7)).toEqual({ friendId: 7, isOpen: true, isMinimized: false });
    store.getState().closeChat(8);
    expect([...store.getState().chatWindows.keys()]).toEqual([7]);
    store.getState().closeChat(99);
    expect([...store.getState().chatWindows.keys()]).toEqual([7]);
  });
});

describe('messages', () => {
  it('live messages are held in sending order, one per id', async () => {
    const { store } = harness();
    await store.getState().receiveMessage(live('b', '2026-03-01T09:02:00Z'));
    await store.getState().receiveMessage(live('a', '2026-03-01T09:01:00Z'));
    await store.getState().receiveMessage(live('b', '2026-03-01T09:02:00Z'));
    expect(
      store
        .getState()
        .messages.get('3-7')!
        .map((m) => m.id),
    ).toEqual(['a', 'b']);
  });

  it('a history delivered newest first is held oldest first', async () => {
    const { store } = harness([
      { id: 3, from_username: '3', to_username: '7', content: 'c', timestamp: '2026-03-01T09:03:00Z', read: false },
      { id: 1, from_username: '7', to_username: '3', content: 'a', timestamp: '2026-03-01T09:01:00Z', read: false },
    ]);
    await store.getState().loadConversation(7);
    expect(
      store
        .getState()
        .messages.get('3-7')!
        .map((m) => m.id),
    ).toEqual(['1', '3']);
  });

  it('a history record without a message id is left out; a number is read as its text', async () => {
    const { store } = harness([
      { from_username: '7', to_username: '3', content: 'lost', timestamp: '2026-03-01T09:02:00Z', read: false } as unknown as ConversationRecord,
      { id: 5, from_username: '7', to_username: '3', content: 'a', timestamp: '2026-03-01T09:01:00Z', read: false },
    ]);
    await store.getState().loadConversation(7);
    expect(
      store
        .getState()
        .messages.get('3-7')!
        .map((m) => [m.id, m.content]),
    ).toEqual([['5', 'a']]);
  });

  it('a message that arrives while the history loads is kept, merged by id and time', async () => {
    const t = harness([
      { id: 2, from_username: '7', to_username: '3', content: 'b', timestamp: '2026-03-01T09:02:00Z', read: false },
      { id: 1, from_username: '7', to_username: '3', content: 'a', timestamp: '2026-03-01T09:01:00Z', read: false },
    ]);
    t.gate.hold = true;
    const loading = t.store.getState().loadConversation(7);
    await vi.waitFor(() => expect(t.calls).toHaveLength(1));
    // One live message the history also holds (id as text), one newer than it.
    await t.store.getState().receiveMessage(live('2', '2026-03-01T09:02:00Z'));
    await t.store.getState().receiveMessage(live('9', '2026-03-01T09:05:00Z'));
    t.release();
    await loading;
    expect(
      t.store
        .getState()
        .messages.get('3-7')!
        .map((m) => String(m.id)),
    ).toEqual(['1', '2', '9']);
  });

  it('send checks the id, sends text and adds nothing itself; a bad id is refused', async () => {
    const { store, calls } = harness();
    await expect(store.getState().sendMessage(7, 'hello')).resolves.toEqual('Message sent successfully');
    expect(calls).toEqual([['send', [7, 'hello', 'text']]]);
    expect(store.getState().messages.size).toBe(0);
    await expect(store.getState().sendMessage(NaN, 'x')).rejects.toThrow('Invalid friend ID');
    await expect(store.getState().loadConversation(NaN)).rejects.toThrow('Invalid friend ID');
  });

  it('mark as read picks the last unread message from the friend; with none it calls nothing but still clears the count', async () => {
    const t = harness();
    await t.store.getState().receiveMessage(live('a', '2026-03-01T09:01:00Z'));
    await t.store.getState().receiveMessage(live('b', '2026-03-01T09:02:00Z'));
    await t.store.getState().receiveMessage(live('mine', '2026-03-01T09:03:00Z', { senderId: 3, recipientId: 7 }));
    await t.store.getState().markAsRead(7);
    expect(t.calls).toEqual([['read', ['b']]]);
    expect(
      t.store
        .getState()
        .messages.get('3-7')!
        .find((m) => m.id === 'b')!.readAt,
    ).toBe('2026-03-01T10:00:00.000Z');
    expect(t.unreadMarks).toEqual([[7, 'b']]);

    const u = harness();
    await u.store.getState().markAsRead(7);
    expect(u.calls).toEqual([]);
    expect(u.unreadMarks).toEqual([[7, undefined]]);
    u.h.user = null;
    await expect(u.store.getState().markAsRead(7)).rejects.toThrow('User not authenticated');
  });

  it('reset forgets windows and messages', async () => {
    const { store } = harness();
    await store.getState().openChat(7);
    await store.getState().receiveMessage(live('a', '2026-03-01T09:01:00Z'));
    store.getState().reset();
    expect(store.getState().chatWindows.size).toBe(0);
    expect(store.getState().messages.size).toBe(0);
  });
});

describe('friend requests', () => {
  it('adding an id already held leaves one entry, now first; remove, update and clear', () => {
    const s = createFriendRequestStore();
    s.getState().setRequests([{ id: 'a' }, { id: 'b' }]);
    s.getState().addRequest({ id: 'b', note: 'again' });
    expect(s.getState().requests).toEqual([{ id: 'b', note: 'again' }, { id: 'a' }]);
    s.getState().updateRequest({ id: 'a', note: 'x' });
    s.getState().removeRequest('b');
    expect(s.getState().requests).toEqual([{ id: 'a', note: 'x' }]);
    s.getState().clear();
    expect(s.getState().requests).toEqual([]);
  });
});
