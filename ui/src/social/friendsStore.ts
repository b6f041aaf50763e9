// The signed-in player's friends list as the friends panel and the chat
// windows show it: read with `get_friends` once the socket is authenticated,
// again when the other side changes a friendship, one load at a time. A read
// that fails is shown in the panel and tried again, sooner at first.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ReadableStore } from '../lib/store';
import type { UserId } from '../lib/ids';
import { toFriendView, updateFriendStatus, type FriendView } from './friends';
import type { FriendsApi, UnreadState } from './types';

export interface FriendsState {
  friends: FriendView[];
  /** A load runs; the panel does not show it. */
  loading: boolean;
  /** Why the last load failed; the panel shows it until a load succeeds. */
  error: string | null;
  /**
   * One load at a time: a call during a load is dropped, or queued behind it
   * when `queueIfBusy`, and resolves once the load under way (and the queued
   * one) settled.
   */
  fetch(queueIfBusy?: boolean): Promise<void>;
  /** The list last read, null before the first read of this sign-in. */
  lastRead(): FriendView[] | null;
  setStatus(friendId: UserId, status: string): void;
  /** A friendship the other side ended: the friend and their unread counts go at once. */
  remove(friendId: UserId): void;
  /** Signed out: nothing is kept. */
  clear(): void;
}

export type FriendsStore = StoreApi<FriendsState>;

export interface FriendsStoreDeps {
  friendsApi: FriendsApi;
  unread: ReadableStore<Pick<UnreadState, 'retainFriends'>>;
  auth: ReadableStore<{ isAuthenticated: boolean; isLocalSession?(): boolean }>;
  log: Pick<Console, 'log' | 'error'>;
  /** Whether a failed read may be tried again now (the socket is up); always when absent. */
  canRetry?(): boolean;
  setTimeout?(fn: () => void, ms: number): unknown;
  clearTimeout?(handle: unknown): void;
}

/** The wait before the n-th try again (from 0) of a failed read: 1 s, doubling, at most 10 s. */
export function retryDelayMs(attempt: number): number {
  return Math.min(1000 * 2 ** Math.min(attempt, 10), 10_000);
}

export function createFriendsStore(deps: FriendsStoreDeps): FriendsStore {
  const { log } = deps;
  let loading = false;
  let current: Promise<void> | null = null;
  let lastRead: FriendView[] | null = null;
  // A change announced by the other side while a load runs gets a load of its own after it.
  let reloadAfter = false;
  // The try again after a failed read, and how many failed in a row.
  let retryTimer: unknown = null;
  let failures = 0;
  const wait = deps.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const unwait = deps.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const cancelRetry = () => {
    if (retryTimer !== null) unwait(retryTimer);
    retryTimer = null;
  };

  return createStore<FriendsState>((set, get) => {
    const scheduleRetry = () => {
      cancelRetry();
      const delay = retryDelayMs(failures - 1);
      log.log(`[App] Trying the friends list again in ${delay} ms`);
      retryTimer = wait(() => {
        retryTimer = null;
        // The socket went meanwhile: its return reads the list anyway.
        if (deps.canRetry && !deps.canRetry()) return;
        void get().fetch(true);
      }, delay);
    };

    // One load, and the one queued behind it; the promise settles after both.
    const load = async (): Promise<void> => {
      loading = true;
      set({ loading: true, error: null });
      log.log('[App] Fetching friends from backend...');
      try {
        const records = await deps.friendsApi.getFriends();
        log.log('[App] Received friend profiles:', records);
        // A reply that is not a list is a failure: the list on screen stays.
        if (!Array.isArray(records)) throw new Error('the friends reply is not a list');
        const views = records.map(toFriendView);
        lastRead = views;
        failures = 0;
        cancelRetry();
        set({ friends: views });
        // Counts of someone no longer a friend (removed, blocked) are not drawn anywhere: they go.
        deps.unread.getState().retainFriends?.(views.map((f) => f.id));
        log.log('[App] Converted friends:', views);
      } catch (error) {
        log.error('[App] Failed to fetch friends:', error);
        set({ error: error instanceof Error ? error.message : 'Failed to fetch friends' });
        failures += 1;
        if (deps.auth.getState().isAuthenticated) scheduleRetry();
      } finally {
        loading = false;
        set({ loading: false });
      }
      if (reloadAfter) {
        reloadAfter = false;
        await load();
      }
    };

    return {
      friends: [],
      loading: false,
      error: null,
      fetch(queueIfBusy = false) {
        const a = deps.auth.getState();
        if (!a.isAuthenticated || a.isLocalSession?.()) return Promise.resolve();
        if (loading) {
          if (queueIfBusy) reloadAfter = true;
          return current ?? Promise.resolve();
        }
        current = load();
        return current;
      },
      lastRead: () => lastRead,
      setStatus: (friendId, status) => set({ friends: updateFriendStatus(get().friends, friendId, status) }),
      remove(friendId) {
        const kept = get().friends.filter((f) => f.id !== friendId);
        set({ friends: kept });
        deps.unread.getState().retainFriends?.(kept.map((f) => f.id));
      },
      clear() {
        lastRead = null;
        failures = 0;
        cancelRetry();
        set({ friends: [], error: null });
      },
    };
  });
}
