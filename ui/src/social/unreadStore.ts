// Unread message counts per friend, kept in local storage per signed-in user
// so that one user's counts are never shown to the next. The older single
// entry under "unread-messages-storage" (from before counts were kept per
// user) is read once, by the first user whose own entry is missing, and then
// removed.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { UserId } from '../lib/ids';
import type { MessageId } from './messages';

export const UNREAD_STORAGE_KEY = 'unread-messages-storage';
export const unreadStorageKeyFor = (userId: UserId) => `${UNREAD_STORAGE_KEY}:${userId}`;

export interface UnreadMessageState {
  /** Whose counts these are; null while nobody is signed in (nothing is written then). */
  userId: UserId | null;
  /** By friend id; the keys are the ids' decimal text, as they are stored. */
  unreadCounts: Record<string, number>;
  lastReadTimestamps: Record<string, string>;
  incrementUnread(friendId: UserId): void;
  markAsRead(friendId: UserId, messageId?: MessageId): void;
  getUnreadCount(friendId: UserId): number;
  getTotalUnreadCount(): number;
  setUnreadCount(friendId: UserId, n: number): void;
  clearUnread(friendId: UserId): void;
  setUnreadCounts(counts: Record<string, number>): void;
  resetAllUnread(): void;
  /** Forgets the counts of everyone not in this list (a removed or blocked friend). */
  retainFriends(friendIds: UserId[]): void;
  /** Loads the counts of this user (null: signed out, the counts are put away). */
  switchUser(userId: UserId | null): void;
}

export type UnreadMessageStore = UseBoundStore<StoreApi<UnreadMessageState>>;

export interface UnreadStoreDeps {
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  now(): Date;
  log: Pick<Console, 'log' | 'error'>;
}

// The stored record is keyed by the ids' decimal text.
const keyOf = (friendId: UserId) => String(friendId);

function cleanCounts(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const [k, n] of Object.entries(v as Record<string, unknown>)) {
    if (typeof n === 'number' && Number.isFinite(n) && n > 0) out[k] = Math.floor(n);
  }
  return out;
}

function cleanTimes(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const [k, t] of Object.entries(v as Record<string, unknown>)) if (typeof t === 'string') out[k] = t;
  return out;
}

interface Stored {
  unreadCounts: Record<string, number>;
  lastReadTimestamps: Record<string, string>;
}

export function createUnreadStore(deps: UnreadStoreDeps): UnreadMessageStore {
  const read = (key: string): Stored | null => {
    try {
      const text = deps.storage.getItem(key);
      if (!text) return null;
      const entry = JSON.parse(text) as { state?: Record<string, unknown> } | null;
      const state = entry && typeof entry === 'object' ? entry.state : undefined;
      if (!state || typeof state !== 'object') return { unreadCounts: {}, lastReadTimestamps: {} };
      // The stored fields replace the defaults one by one.
      return { unreadCounts: cleanCounts(state.unreadCounts), lastReadTimestamps: cleanTimes(state.lastReadTimestamps) };
    } catch (error) {
      deps.log.error('[UnreadStore] Failed to read stored counts:', error);
      return null;
    }
  };

  const store = create<UnreadMessageState>()((set, get) => {
    const change = (what: string, next: Partial<Stored>) => {
      set(next);
      deps.log.log(`[UnreadStore] ${what}`);
    };
    return {
      userId: null,
      unreadCounts: {},
      lastReadTimestamps: {},
      incrementUnread(friendId) {
        const k = keyOf(friendId);
        const counts = get().unreadCounts;
        change(`Incremented unread for ${k}`, { unreadCounts: { ...counts, [k]: (counts[k] ?? 0) + 1 } });
      },
      markAsRead(friendId) {
        const k = keyOf(friendId);
        change(`Marked as read for ${k}`, {
          unreadCounts: { ...get().unreadCounts, [k]: 0 },
          lastReadTimestamps: { ...get().lastReadTimestamps, [k]: deps.now().toISOString() },
        });
      },
      getUnreadCount: (friendId) => get().unreadCounts[keyOf(friendId)] ?? 0,
      getTotalUnreadCount: () => Object.values(get().unreadCounts).reduce((sum, n) => sum + (Number.isFinite(n) ? n : 0), 0),
      setUnreadCount(friendId, n) {
        const k = keyOf(friendId);
        const value = Number.isFinite(n) ? Math.max(0, n) : 0;
        change(`Set unread for ${k} to ${value}`, { unreadCounts: { ...get().unreadCounts, [k]: value } });
      },
      clearUnread(friendId) {
        const k = keyOf(friendId);
        change(`Cleared unread for ${k}`, { unreadCounts: { ...get().unreadCounts, [k]: 0 } });
      },
      setUnreadCounts(counts) {
        change('Replaced unread counts', { unreadCounts: { ...(counts ?? {}) } });
      },
      retainFriends(friendIds) {
        const keep = new Set(friendIds.map(keyOf));
        const counts = get().unreadCounts;
        const gone = Object.keys(counts).filter((k) => !keep.has(k) && counts[k] > 0);
        if (gone.length === 0) return;
        const next: Record<string, number> = {};
        for (const [k, n] of Object.entries(counts)) if (keep.has(k)) next[k] = n;
        change(`Dropped unread of ${gone.join(', ')} (no longer friends)`, { unreadCounts: next });
      },
      resetAllUnread() {
        change('Reset all unread counts', { unreadCounts: {}, lastReadTimestamps: {} });
      },
      switchUser(userId) {
        const id = userId ?? null;
        if (id === get().userId) return;
        if (id === null) {
          set({ userId: null, unreadCounts: {}, lastReadTimestamps: {} });
          return;
        }
        let stored = read(unreadStorageKeyFor(id));
        if (!stored) {
          stored = read(UNREAD_STORAGE_KEY);
          if (stored) {
            try {
              deps.storage.removeItem(UNREAD_STORAGE_KEY);
            } catch (error) {
              deps.log.error('[UnreadStore] Failed to remove the older entry:', error);
            }
          }
        }
        set({ userId: id, unreadCounts: stored?.unreadCounts ?? {}, lastReadTimestamps: stored?.lastReadTimestamps ?? {} });
      },
    };
  });

  // Written after every change, to the signed-in user's own entry.
  let last = '';
  store.subscribe((s) => {
    if (s.userId === null) {
      last = '';
      return;
    }
    const text = JSON.stringify({ state: { unreadCounts: s.unreadCounts, lastReadTimestamps: s.lastReadTimestamps }, version: 0 });
    const key = unreadStorageKeyFor(s.userId);
    if (key + text === last) return;
    last = key + text;
    try {
      deps.storage.setItem(key, text);
    } catch (error) {
      deps.log.error('[UnreadStore] Failed to persist counts:', error);
    }
  });
  return store;
}
