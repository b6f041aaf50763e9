import { useEffect, useState } from 'react';
import { useStoreValue, type ReadableStore } from '../lib/store';
import type { WebSocketState } from '../lib/records';
import { longOutageMs, msUntilLong, outagePhase, type OutagePhase } from './outage';

/** The outage phase of the socket, drawn again when a short outage turns long. */
export function useOutagePhase(webSocket: ReadableStore<WebSocketState>): OutagePhase {
  const isAuthenticated = useStoreValue(webSocket, (s) => s.isAuthenticated);
  const isConnected = useStoreValue(webSocket, (s) => s.isConnected);
  const isConnecting = useStoreValue(webSocket, (s) => s.isConnecting);
  const authenticationError = useStoreValue(webSocket, (s) => s.authenticationError);
  const lostAt = useStoreValue(webSocket, (s) => s.lostAt ?? null);
  const view = { isAuthenticated, isConnected, isConnecting, authenticationError, lostAt };
  const [, setTick] = useState(0);
  const limit = longOutageMs();
  // The moment a short outage turns long; it moves only with lostAt and the threshold.
  const longAt = lostAt !== null && msUntilLong(view, Date.now(), limit) !== null ? lostAt + limit : null;
  useEffect(() => {
    if (longAt === null) return;
    const timer = setTimeout(() => setTick((n) => n + 1), Math.max(0, longAt - Date.now()) + 1);
    return () => clearTimeout(timer);
  }, [longAt]);
  return outagePhase(view, Date.now(), limit);
}
