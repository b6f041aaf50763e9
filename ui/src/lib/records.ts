// Records several features share: the signed-in user as the backend reports
// it and the state of the page's socket to the backend.
import type { UserId } from './ids';

/** The signed-in user as the backend reports it; the frame uses `id` and `username`. */
export interface User {
  id: UserId;
  username: string;
  [key: string]: unknown;
}

// --- The web view's own socket to the backend

export interface WebSocketState {
  isConnected: boolean;
  isConnecting: boolean;
  /** The backend confirmed the socket's authentication. */
  isAuthenticated: boolean;
  connectionError: string | null;
  authenticationError: string | null;
  /** Number of the attempt under way; equals the maximum once retrying stopped. */
  reconnectAttempts: number;
  maxReconnectAttempts: number;
  /** When the last authenticated socket was lost (ms); null while none was. */
  lostAt?: number | null;
  connect(): void;
  /** Closes what is open or waiting and starts again from the first attempt. */
  reconnect(): void;
  /** Authenticates the open socket again when the token changed. */
  reauthenticate(): void;
  disconnect(): void;
}
