// Chat windows and the messages of each conversation. History comes from
// `get_conversation`, live messages from the "newChatMessage" window event
// that the socket store raises; both are merged by message id and kept in
// sending order, so a message that arrives while a history load runs stays.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { toUserId, type UserId } from '../lib/ids';
import type { ConversationRecord, MessageApi } from './socialApi';
import { catchUpConversations, type CatchUpResult } from './catchUp';
import { conversationKeyOf, mergeMessages, sortBySentAt, toMessageId, type ConversationMessage, type MessageId } from './messages';

export { conversationKeyOf, mergeMessages, sortBySentAt, type ConversationMessage } from './messages';

export interface ChatWindowState {
  friendId: UserId;
  isOpen: boolean;
  isMinimized: boolean;
}

export interface ChatStoreState {
  chatWindows: Map<UserId, ChatWindowState>;
  messages: Map<string, ConversationMessage[]>;
  localKeyPair: CryptoKeyPair | null;
  encryptionKeys: Map<string, CryptoKey>;
  messageQueue: Map<string, ConversationMessage[]>;
  lastSyncTimestamp: Map<string, string>;
  isOnline: boolean;

  openChat(friendId: UserId): Promise<void>;
  closeChat(friendId: UserId): void;
  minimizeChat(friendId: UserId): void;
  restoreChat(friendId: UserId): void;
  sendMessage(friendId: UserId, text: string): Promise<unknown>;
  receiveMessage(message: ConversationMessage): Promise<void>;
  markAsRead(friendId: UserId, messageId?: MessageId): Promise<void>;
  loadConversation(friendId: UserId, limit?: number, offset?: number): Promise<void>;
  setLocalKeyPair(pair: CryptoKeyPair): void;
  setEncryptionKey(keyId: string, key: CryptoKey): void;
  syncOfflineMessages(): Promise<void>;
  deduplicateMessages(conversationKey: string): void;
  setOnlineStatus(online: boolean): void;
  /**
   * After a socket drop: reads the open conversations and those of the given
   * friends again, merges them without duplicates and counts a friend's
   * message sent since `lostAt` (ms) unread once.
   */
  catchUp(friendIds: UserId[], lostAt: number): Promise<CatchUpResult>;
  /**
   * The friends whose conversation could not be brought up to date (a
   * catch-up's read or a history load failed); their chat windows say so.
   * A catch-up's failed read is tried again with a back-off until it
   * succeeds, the socket is lost or another catch-up starts.
   */
  outOfDate: ReadonlySet<UserId>;
  /** Reads the conversations that are out of date now (the windows' "Try now"). */
  retryCatchUp(): Promise<void>;
  /** Forgets every window and message (at sign-out). */
  reset(): void;
}

export type ChatStore = UseBoundStore<StoreApi<ChatStoreState>>;

export interface ChatStoreDeps {
  api: MessageApi;
  /** The signed-in user's id, or null. */
  currentUserId(): UserId | null;
  unread: { markAsRead(friendId: UserId, messageId?: MessageId): void };
  /** Counts a message unread unless it was counted before; true when it counted. */
  countUnread?(friendId: UserId, messageId: MessageId): boolean;
  /** RSA-OAEP decryption of Base64 content with the private key (web crypto). */
  decrypt?(privateKey: CryptoKey, base64: string): Promise<string>;
  now(): Date;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  /** Whether a failed catch-up read may be tried again now (the socket is up); always when absent. */
  canRetry?(): boolean;
  setTimeout?(fn: () => void, ms: number): unknown;
  clearTimeout?(handle: unknown): void;
}

/** The wait before the n-th try again (from 0) of a failed catch-up read: 1 s, doubling, at most 10 s. */
export function catchUpRetryMs(attempt: number): number {
  return Math.min(1000 * 2 ** Math.min(attempt, 10), 10_000);
}

// The ids come as numbers already; one that is not a user id is refused before any command.
function checkedFriendId(friendId: UserId): UserId {
  if (toUserId(friendId) === null) throw new Error('Invalid friend ID');
  return friendId;
}

/** The conversation reply's records as the page keeps them; a record without a message id names no message and is left out. */
export function historyToMessages(records: ConversationRecord[]): ConversationMessage[] {
  return records.flatMap((r) => {
    const id = toMessageId(r.id);
    return id === null ? [] : [{ ...recordFields(r), id }];
  });
}

function recordFields(r: ConversationRecord): Omit<ConversationMessage, 'id'> {
  return {
    senderId: parseInt(String(r.from_username), 10),
    recipientId: parseInt(String(r.to_username), 10),
    content: r.content,
    messageType: 'text',
    sentAt: r.timestamp,
    readAt: r.read === true ? r.timestamp : null,
    editedAt: null,
  };
}

async function webDecrypt(privateKey: CryptoKey, base64: string): Promise<string> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const plain = await crypto.subtle.decrypt({ name: 'RSA-OAEP' }, privateKey, bytes);
  return new TextDecoder().decode(plain);
}

export function createChatStore(deps: ChatStoreDeps): ChatStore {
  const decrypt = deps.decrypt ?? webDecrypt;
  const log = deps.log;

  const store = create<ChatStoreState>()((set, get) => {
    const updateWindow = (friendId: UserId, fn: (w: ChatWindowState) => ChatWindowState | null) => {
      const held = get().chatWindows.get(friendId);
      if (held === undefined) return;
      const next = new Map(get().chatWindows);
      const w = fn(held);
      if (w) next.set(friendId, w);
      else next.delete(friendId);
      set({ chatWindows: next });
    };
    const putConversation = (key: string, list: ConversationMessage[]) => {
      const next = new Map(get().messages);
      next.set(key, list);
      set({ messages: next });
    };
    const me = () => {
      const id = deps.currentUserId();
      if (id === null || id === undefined) throw new Error('User not authenticated');
      return id;
    };

    // Out of date: added when a read fails, dropped when one succeeds.
    const markOutOfDate = (add: UserId[], drop: UserId[]) => {
      const next = new Set(get().outOfDate);
      for (const id of drop) next.delete(id);
      for (const id of add) next.add(id);
      const held = get().outOfDate;
      if (next.size !== held.size || [...next].some((id) => !held.has(id))) set({ outOfDate: next });
    };

    // The catch-up under way: a later one (a new drop, "Try now") replaces it
    // and its pending try again.
    let generation = 0;
    let retryTimer: unknown = null;
    let lastLostAt: number | null = null;
    const wait = deps.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
    const unwait = deps.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
    const cancelRetry = () => {
      if (retryTimer !== null) unwait(retryTimer);
      retryTimer = null;
    };
    const readConversations = async (ids: UserId[], lostAt: number, round: number, attempt: number): Promise<CatchUpResult> => {
      const result = await catchUpConversations(
        {
          me: deps.currentUserId,
          getConversation: async (friendId) => {
            const records = await deps.api.getMessages(friendId, 50, 0);
            if (!Array.isArray(records)) throw new Error('the conversation reply is not a list');
            return historyToMessages(records).reverse();
          },
          held: (key) => get().messages.get(key),
          put: putConversation,
          count: (friendId, messageId) => deps.countUnread?.(friendId, messageId) ?? false,
          log,
        },
        ids,
        lostAt,
      );
      if (round !== generation) return result;
      const failed = new Set(result.failedIds);
      markOutOfDate(
        result.failedIds,
        ids.filter((id) => !failed.has(id)),
      );
      if (result.failedIds.length === 0) return result;
      const delay = catchUpRetryMs(attempt);
      log.warn(`[ChatStore] ${result.failedIds.length} conversations could not be caught up; trying again in ${delay} ms`);
      cancelRetry();
      retryTimer = wait(() => {
        retryTimer = null;
        // The socket went meanwhile: its return catches up anyway.
        if (round !== generation || (deps.canRetry && !deps.canRetry())) return;
        void readConversations(result.failedIds, lostAt, round, attempt + 1).catch((error) => log.error('[ChatStore] Catching up failed:', error));
      }, delay);
      return result;
    };

    return {
      chatWindows: new Map(),
      messages: new Map(),
      localKeyPair: null,
      encryptionKeys: new Map(),
      messageQueue: new Map(),
      lastSyncTimestamp: new Map(),
      isOnline: true,
      outOfDate: new Set(),

      async openChat(friendId) {
        const id = friendId;
        const next = new Map(get().chatWindows);
        // An existing entry keeps its place; a new one goes last.
        next.set(id, { friendId: id, isOpen: true, isMinimized: false });
        set({ chatWindows: next });
        // Its unread count is cleared by the chat tray once the player can see the window.
        get()
          .loadConversation(id)
          .catch((error) => log.error('[ChatStore] Failed to load conversation history:', error));
      },

      closeChat: (friendId) => updateWindow(friendId, () => null),
      minimizeChat: (friendId) => updateWindow(friendId, (w) => ({ ...w, isMinimized: true })),
      restoreChat: (friendId) => updateWindow(friendId, (w) => ({ ...w, isMinimized: false })),

      async sendMessage(friendId, text) {
        try {
          const id = checkedFriendId(friendId);
          // Shown once the backend pushes it back, or with the next history load.
          return await deps.api.sendMessage(id, text, 'text');
        } catch (error) {
          log.error('[ChatStore] Failed to send message:', error);
          throw error;
        }
      },

      async receiveMessage(message) {
        let content = message.content;
        const pair = get().localKeyPair;
        if (pair) {
          try {
            content = await decrypt(pair.privateKey, message.content);
          } catch {
            log.warn('[ChatStore] Failed to decrypt message, using encrypted content');
            content = message.content;
          }
        }
        const key = conversationKeyOf(message.senderId, message.recipientId);
        const held = get().messages.get(key) ?? [];
        putConversation(key, mergeMessages(held, [{ ...message, content }]));
      },

      async markAsRead(friendId, messageId) {
        try {
          let id = messageId;
          if (id === undefined || id === null) {
            const user = me();
            const list = get().messages.get(conversationKeyOf(friendId, user)) ?? [];
            const unread = list.filter((m) => m.senderId === friendId && m.readAt === null);
            id = unread.length ? unread[unread.length - 1].id : undefined;
          }
          if (id !== undefined && id !== null) {
            await deps.api.markAsRead(id);
            const user = deps.currentUserId();
            if (user !== null && user !== undefined) {
              const key = conversationKeyOf(friendId, user);
              const list = get().messages.get(key);
              if (list) {
                const at = deps.now().toISOString();
                putConversation(
                  key,
                  list.map((m) => (m.id === id ? { ...m, readAt: at } : m)),
                );
              }
            }
          }
          deps.unread.markAsRead(friendId, id);
        } catch (error) {
          log.error('[ChatStore] Failed to mark message as read:', error);
          throw error;
        }
      },

      async loadConversation(friendId, limit = 50, offset = 0) {
        try {
          const id = checkedFriendId(friendId);
          const records = await deps.api.getMessages(id, limit, offset);
          const user = me();
          if (!Array.isArray(records)) throw new Error('the conversation reply is not a list');
          // Delivered newest first; held oldest first, merged with what arrived live meanwhile.
          const history = historyToMessages(records).reverse();
          const key = conversationKeyOf(user, id);
          putConversation(key, mergeMessages(get().messages.get(key) ?? [], history));
          markOutOfDate([], [id]);
        } catch (error) {
          log.error('[ChatStore] Failed to load conversation:', error);
          if (toUserId(friendId) !== null) markOutOfDate([friendId], []);
          throw error;
        }
      },

      catchUp(friendIds, lostAt) {
        const open = [...get().chatWindows.values()].filter((w) => w.isOpen).map((w) => w.friendId);
        generation += 1;
        cancelRetry();
        lastLostAt = lostAt;
        return readConversations([...open, ...friendIds], lostAt, generation, 0);
      },

      async retryCatchUp() {
        const ids = [...get().outOfDate];
        if (ids.length === 0) return;
        generation += 1;
        cancelRetry();
        // A history load that failed outside a catch-up has nothing to count as new.
        await readConversations(ids, lastLostAt ?? deps.now().getTime(), generation, 0);
      },

      setLocalKeyPair: (pair) => set({ localKeyPair: pair }),
      setEncryptionKey(keyId, key) {
        const next = new Map(get().encryptionKeys);
        next.set(keyId, key);
        set({ encryptionKeys: next });
      },

      async syncOfflineMessages() {
        if (!get().isOnline) return;
        for (const [key, queued] of [...get().messageQueue]) {
          for (const m of queued) {
            if (m.senderId === undefined || m.recipientId === undefined) continue;
            try {
              await deps.api.sendMessage(m.recipientId, m.content, m.messageType || 'text');
            } catch (error) {
              log.error('Failed to send queued message:', error);
            }
          }
          const next = new Map(get().messageQueue);
          next.delete(key);
          set({ messageQueue: next });
          log.log(`Synced ${queued.length} offline messages for conversation: ${key}`);
        }
      },

      deduplicateMessages(key) {
        const list = get().messages.get(key);
        if (!list) return;
        const ids = new Set<MessageId>();
        const shapes = new Set<string>();
        const kept = list.filter((m) => {
          const shape = JSON.stringify([m.content, m.senderId, m.sentAt]);
          const first = !ids.has(m.id) || !shapes.has(shape);
          ids.add(m.id);
          shapes.add(shape);
          return first;
        });
        putConversation(key, sortBySentAt(kept));
      },

      setOnlineStatus(online) {
        set({ isOnline: online });
        if (online) void get().syncOfflineMessages();
      },

      reset: () => {
        generation += 1;
        cancelRetry();
        lastLostAt = null;
        set({
          outOfDate: new Set(),
          chatWindows: new Map(),
          messages: new Map(),
          messageQueue: new Map(),
          lastSyncTimestamp: new Map(),
        });
      },
    };
  });
  return store;
}
