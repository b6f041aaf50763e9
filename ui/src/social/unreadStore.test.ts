import { describe, expect, it, vi } from 'vitest';
import { createUnreadStore, UNREAD_STORAGE_KEY, unreadStorageKeyFor } from './unreadStore';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

const make = (storage: ReturnType<typeof memoryStorage>) =>
  createUnreadStore({ storage, now: () => new Date('2026-03-01T10:00:00Z'), log: { log: vi.fn(), error: vi.fn() } });

describe('unread counts', () => {
  it('count per friend, one entry per friend id; totals; negative counts stored as 0', () => {
    const s = make(memoryStorage());
    s.getState().switchUser(3);
    s.getState().incrementUnread(7);
    s.getState().incrementUnread(7);
    s.getState().setUnreadCount(8, 3);
    expect(s.getState().getUnreadCount(7)).toBe(2);
    expect(s.getState().getTotalUnreadCount()).toBe(5);
    s.getState().setUnreadCount(8, -4);
    expect(s.getState().getUnreadCount(8)).toBe(0);
    s.getState().markAsRead(7, 'ignored');
    expect(s.getState().getUnreadCount(7)).toBe(0);
    expect(s.getState().lastReadTimestamps['7']).toBe('2026-03-01T10:00:00.000Z');
  });

  it('survive a reload, per user: the next user starts from their own counts', () => {
    const storage = memoryStorage();
    const first = make(storage);
    first.getState().switchUser(3);
    first.getState().incrementUnread(7);
    first.getState().incrementUnread(7);
    first.getState().incrementUnread(8);
    expect(JSON.parse(storage.data.get(unreadStorageKeyFor(3))!)).toEqual({
      state: { unreadCounts: { '7': 2, '8': 1 }, lastReadTimestamps: {} },
      version: 0,
    });
    // Sign-out puts them away; another user sees none of them.
    first.getState().switchUser(null);
    expect(first.getState().getTotalUnreadCount()).toBe(0);
    first.getState().switchUser(4);
    expect(first.getState().getTotalUnreadCount()).toBe(0);
    first.getState().incrementUnread(3);

    const reloaded = make(storage);
    reloaded.getState().switchUser(3);
    expect(reloaded.getState().unreadCounts).toEqual({ '7': 2, '8': 1 });
    expect(reloaded.getState().getTotalUnreadCount()).toBe(3);
    reloaded.getState().switchUser(4);
    expect(reloaded.getState().unreadCounts).toEqual({ '3': 1 });
  });

  it('reads the older single entry once, for the first user without an entry of their own', () => {
    const storage = memoryStorage({
      [UNREAD_STORAGE_KEY]: JSON.stringify({ state: { unreadCounts: { '7': 2, '8': 'x', '9': -1 }, lastReadTimestamps: { '7': 't' } }, version: 0 }),
    });
    const s = make(storage);
    s.getState().switchUser(3);
    expect(s.getState().unreadCounts).toEqual({ '7': 2 });
    expect(storage.data.has(UNREAD_STORAGE_KEY)).toBe(false);
    expect(storage.data.has(unreadStorageKeyFor(3))).toBe(true);
    s.getState().switchUser(null);
    s.getState().switchUser(4);
    expect(s.getState().unreadCounts).toEqual({});
  });

  it('a stored entry that does not parse gives empty counts and nothing is thrown', () => {
    const s = make(memoryStorage({ [unreadStorageKeyFor(3)]: '{broken' }));
    expect(() => s.getState().switchUser(3)).not.toThrow();
    expect(s.getState().getTotalUnreadCount()).toBe(0);
  });
});

describe('counts of former friends', () => {
  it('retainFriends drops everyone not in the list and writes the change; nothing to drop writes nothing', () => {
    const storage = memoryStorage();
    const s = make(storage);
    s.getState().switchUser(3);
    s.getState().setUnreadCounts({ '7': 2, '8': 5, '9': 0 });
    s.getState().retainFriends([7, 9]);
    expect(s.getState().unreadCounts).toEqual({ '7': 2, '9': 0 });
    expect(s.getState().getTotalUnreadCount()).toBe(2);
    expect(JSON.parse(storage.data.get(unreadStorageKeyFor(3))!).state.unreadCounts).toEqual({ '7': 2, '9': 0 });
    const before = s.getState().unreadCounts;
    s.getState().retainFriends([7, 9]);
    expect(s.getState().unreadCounts).toBe(before);
    s.getState().retainFriends([]);
    expect(s.getState().getTotalUnreadCount()).toBe(0);
  });
});
