// The page's socket store as its parts see it: the socket it drives, what it
// is handed, what it holds, and where voice and call frames go.
import type { StoreApi, UseBoundStore } from 'zustand';
import type { UserId } from '../lib/ids';
import type { ServerStatus, SocketMessage } from './socketFrames';
import type { Friend } from './types';
import type { MessageId } from './messages';
import type { FriendRequestRecord } from './socialApi';

/** What the store needs of a web platform WebSocket. */
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

/** Where received voice and call frames go; the voice store fills it in. */
export interface VoiceFrameHandlers {
  handleVoiceSignal?(payload: unknown): void;
  /** True while the voice store has a current session. */
  hasCurrentSession?(): boolean;
  updateSessionId?(sessionId: unknown): void;
  handleIncomingCall?(payload: unknown): void;
  handleCallAccepted?(payload: unknown): void;
  handleCallDeclined?(payload: unknown): void;
  handleCallEnded?(payload: unknown): void;
  handleCallSignal?(payload: unknown): void;
  handleCallAnsweredElsewhere?(payload: unknown): void;
}

export interface WebSocketStoreState {
  isConnected: boolean;
  isConnecting: boolean;
  connectionError: string | null;
  reconnectAttempts: number;
  maxReconnectAttempts: number;
  isAuthenticated: boolean;
  authenticationError: string | null;
  serverStatus: ServerStatus | null;
  messages: SocketMessage[];
  socket: SocketLike | null;
  /** When the last authenticated socket was lost (ms since the epoch); null while none was lost since it last authenticated. */
  lostAt: number | null;

  connect(): void;
  /** Closes whatever is open or waiting and starts a fresh chain at attempt 0 (the Retry button). */
  reconnect(): void;
  /** Sends the authentication frame again when the open socket was authenticated with another token. */
  reauthenticate(): void;
  disconnect(): void;
  sendMessage(message: object): void;
  sendCallInitiation(call: unknown): void;
  clearMessages(): void;
  isReadyToSend(): boolean;
}

export type WebSocketStore = UseBoundStore<StoreApi<WebSocketStoreState>>;

export interface WebSocketDeps {
  /** The backend's /ws address. */
  url(): string;
  token(): string | null;
  currentUserId(): UserId | null;
  createSocket(url: string): SocketLike;
  random(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): Date;
  dispatch(name: string, detail: unknown): void;
  chatWindow(friendId: UserId): { isOpen: boolean; isMinimized: boolean } | undefined;
  openChat(friendId: UserId): Promise<void>;
  /** Counts a message unread (once per message id). */
  incrementUnread(friendId: UserId, messageId?: MessageId): void;
  addFriendRequest(request: FriendRequestRecord): void;
  getFriends(): Promise<Friend[]>;
  /** Whether the id was in the friends list last read (null: no list yet); spares a lookup per message. */
  knownFriend?(id: UserId): boolean | null;
  showNewMessage(name: string, text: string, avatar: string | undefined, onClick: () => void): unknown;
  voice(): VoiceFrameHandlers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}
