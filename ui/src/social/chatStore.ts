// Chat windows and the messages of each conversation. History comes from
// `get_conversation`, live messages from the "newChatMessage" window event
// that the socket store raises; both are merged by message id and kept in
// sending order, so a message that arrives while a history load runs stays.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { ConversationRecord, MessageApi } from './socialApi';
import { catchUpConversations, type CatchUpResult } from './catchUp';
import { conversationKeyOf, idKey, mergeMessages, sortBySentAt, type ConversationMessage } from './messages';

export { conversationKeyOf, mergeMessages, sortBySentAt, type ConversationMessage } from './messages';

export interface ChatWindowState {
  friendId: number;
  isOpen: boolean;
  isMinimized: boolean;
}

export interface ChatStoreState {
  chatWindows: Map<number, ChatWindowState>;
  messages: Map<string, ConversationMessage[]>;
  localKeyPair: CryptoKeyPair | null;
  encryptionKeys: Map<string, CryptoKey>;
  messageQueue: Map<string, ConversationMessage[]>;
  lastSyncTimestamp: Map<string, string>;
  isOnline: boolean;

  openChat(friendId: number | string): Promise<void>;
  closeChat(friendId: number | string): void;
  minimizeChat(friendId: number | string): void;
  restoreChat(friendId: number | string): void;
  sendMessage(friendId: number | string, text: string): Promise<unknown>;
  receiveMessage(message: ConversationMessage): Promise<void>;
  markAsRead(friendId: number | string, messageId?: number | string): Promise<void>;
  loadConversation(friendId: number | string, limit?: number, offset?: number): Promise<void>;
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
  catchUp(friendIds: Array<number | string>, lostAt: number): Promise<CatchUpResult>;
  /** Forgets every window and message (at sign-out). */
  reset(): void;
}

export type ChatStore = UseBoundStore<StoreApi<ChatStoreState>>;

export interface ChatStoreDeps {
  api: MessageApi;
  /** The signed-in user's id, or null. */
  currentUserId(): number | string | null;
  unread: { markAsRead(friendId: number | string, messageId?: unknown): void };
  /** Counts a message unread unless it was counted before; true when it counted. */
  countUnread?(friendId: number, messageId: number | string): boolean;
  /** RSA-OAEP decryption of Base64 content with the private key (web crypto). */
  decrypt?(privateKey: CryptoKey, base64: string): Promise<string>;
  now(): Date;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

function parseFriendId(friendId: number | string): number {
  const n = typeof friendId === 'number' ? friendId : parseInt(String(friendId), 10);
  if (!Number.isFinite(n)) throw new Error('Invalid friend ID');
  return n;
}

export function historyToMessages(records: ConversationRecord[]): ConversationMessage[] {
  return records.map((r) => ({
    id: r.id,
    senderId: parseInt(String(r.from_username), 10),
    recipientId: parseInt(String(r.to_username), 10),
    content: r.content,
    messageType: 'text',
    sentAt: r.timestamp,
    readAt: r.read === true ? r.timestamp : null,
    editedAt: null,
  }));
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
    // The entry for this friend: by number, else the first whose key reads the same as text.
    const windowKey = (friendId: number | string): number | undefined => {
      const windows = get().chatWindows;
      if (typeof friendId === 'number' && windows.has(friendId)) return friendId;
      for (const k of windows.keys()) if (String(k) === String(friendId)) return k;
      return undefined;
    };
    const updateWindow = (friendId: number | string, fn: (w: ChatWindowState) => ChatWindowState | null) => {
      const key = windowKey(friendId);
      if (key === undefined) return;
      const next = new Map(get().chatWindows);
      const w = fn(next.get(key)!);
      if (w) next.set(key, w);
      else next.delete(key);
      set({ chatWindows: next });
    };
    const putConversation = (key: string, list: ConversationMessage[]) => {
      const next = new Map(get().messages);
      next.set(key, list);
      set({ messages: next });
    };
    const me = () => {
      const id = deps.currentUserId();
      if (id === null || id === undefined || id === '') throw new Error('User not authenticated');
      return id;
    };

    return {
      chatWindows: new Map(),
      messages: new Map(),
      localKeyPair: null,
      encryptionKeys: new Map(),
      messageQueue: new Map(),
      lastSyncTimestamp: new Map(),
      isOnline: true,

      async openChat(friendId) {
        const id = typeof friendId === 'number' ? friendId : parseInt(String(friendId), 10);
        const existing = windowKey(friendId);
        const next = new Map(get().chatWindows);
        // An existing entry keeps its place; a new one goes last.
        next.set(existing ?? id, { friendId: existing ?? id, isOpen: true, isMinimized: false });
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
          const id = parseFriendId(friendId);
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
            const unread = list.filter((m) => String(m.senderId) === String(friendId) && m.readAt === null);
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
                putConversation(key, list.map((m) => (idKey(m.id) === idKey(id) ? { ...m, readAt: at } : m)));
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
          const id = parseFriendId(friendId);
          const records = await deps.api.getMessages(id, limit, offset);
          const user = me();
          if (!Array.isArray(records)) throw new Error('the conversation reply is not a list');
          // Delivered newest first; held oldest first, merged with what arrived live meanwhile.
          const history = historyToMessages(records).reverse();
          const key = conversationKeyOf(user, id);
          putConversation(key, mergeMessages(get().messages.get(key) ?? [], history));
        } catch (error) {
          log.error('[ChatStore] Failed to load conversation:', error);
          throw error;
        }
      },

      catchUp(friendIds, lostAt) {
        const open = [...get().chatWindows.values()].filter((w) => w.isOpen).map((w) => w.friendId);
        return catchUpConversations(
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
          [...open, ...friendIds],
          lostAt,
        );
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
        const ids = new Set<string>();
        const shapes = new Set<string>();
        const kept = list.filter((m) => {
          const shape = JSON.stringify([m.content, m.senderId, m.sentAt]);
          const first = !ids.has(idKey(m.id)) || !shapes.has(shape);
          ids.add(idKey(m.id));
          shapes.add(shape);
          return first;
        });
        putConversation(key, sortBySentAt(kept));
      },

      setOnlineStatus(online) {
        set({ isOnline: online });
        if (online) void get().syncOfflineMessages();
      },

      reset: () =>
        set({
          chatWindows: new Map(),
          messages: new Map(),
          messageQueue: new Map(),
          lastSyncTimestamp: new Map(),
        }),
    };
  });
  return store;
}
