import { useEffect, useState } from 'react';
import { useStoreValue, type ReadableStore, type WebSocketState } from '../app/services';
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
  const wait = msUntilLong(view, Date.now(), limit);
  useEffect(() => {
    if (wait === null) return;
    const timer = setTimeout(() => setTick((n) => n + 1), wait + 1);
    return () => clearTimeout(timer);
  }, [wait === null, lostAt, limit]); // eslint-disable-line react-hooks/exhaustive-deps
  return outagePhase(view, Date.now(), limit);
}
