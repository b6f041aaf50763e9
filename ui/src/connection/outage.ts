// How the launcher meets a lost socket. A drop of a few seconds keeps every
// face readable with a small notice; the full connection face comes only
// when the outage has gone on for a while, when reconnecting has stopped, or
// when the backend refused the session.
import type { WebSocketState } from '../app/services';

/** An outage shorter than this keeps the launcher on screen. */
export const LONG_OUTAGE_MS = 30_000;
/** Session storage key that shortens or lengthens the threshold (diagnostics and tests). */
export const LONG_OUTAGE_KEY = 'vyr-long-outage-ms';

/** 'none': the socket is authenticated; 'short': the launcher stays, with a notice; 'long': the connection face. */
export type OutagePhase = 'none' | 'short' | 'long';

export type OutageView = Pick<WebSocketState, 'isAuthenticated' | 'isConnected' | 'isConnecting' | 'authenticationError'> & {
  lostAt?: number | null;
};

export function outagePhase(ws: OutageView, now: number, longMs: number): OutagePhase {
  if (ws.isAuthenticated) return 'none';
  // Never authenticated since sign-in: nothing to keep readable yet.
  if (ws.lostAt === null || ws.lostAt === undefined) return 'long';
  // A refusal or a chain that stopped needs the player's choice (Retry, Sign out).
  if (ws.authenticationError) return 'long';
  if (!ws.isConnected && !ws.isConnecting) return 'long';
  return now - ws.lostAt < longMs ? 'short' : 'long';
}

/** Milliseconds until a short outage becomes a long one; null when the phase cannot change by time alone. */
export function msUntilLong(ws: OutageView, now: number, longMs: number): number | null {
  if (outagePhase(ws, now, longMs) !== 'short') return null;
  return Math.max(0, (ws.lostAt as number) + longMs - now);
}

/** The threshold, unless the session storage names another whole number of milliseconds. */
export function longOutageMs(storage: Pick<Storage, 'getItem'> | undefined = typeof sessionStorage === 'undefined' ? undefined : sessionStorage): number {
  try {
    const raw = storage?.getItem(LONG_OUTAGE_KEY);
    if (raw && /^\d{1,9}$/.test(raw.trim())) return Number(raw.trim());
  } catch {
    // Storage refused (private mode and the like): the default holds.
  }
  return LONG_OUTAGE_MS;
}
