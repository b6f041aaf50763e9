// The backend's refusal of the socket's authentication ends the session.
import { isBackendToken, socketRefusedReason } from '../auth';
import type { AuthState, ReadableStore, WebSocketState } from './services';
import { log } from '../lib/log';

/**
 * A backend that refuses the socket's authentication refuses the token: the
 * session ends through the one sign-out, with the backend's reason. A local
 * fallback session, whose token the backend cannot know, stays.
 */
export function signOutWhenTheSocketIsRefused(webSocket: ReadableStore<WebSocketState>, auth: ReadableStore<AuthState>): () => void {
  // Only the backend's own refusal frame counts: another complaint before
  // the authentication was answered (a subscription sent early) is no verdict on the token.
  let last: unknown = null;
  return webSocket.subscribe((s) => {
    const frames = (s as { messages?: Array<{ type?: string; data?: unknown }> }).messages;
    const newest = frames && frames.length > 0 ? frames[frames.length - 1] : null;
    if (!newest || newest === last) return;
    last = newest;
    if (newest.type !== 'auth_error') return;
    const a = auth.getState();
    if (!a.isAuthenticated || !isBackendToken(a.token)) return;
    const said = (newest.data as { error?: unknown } | null | undefined)?.error;
    log.info('[App] The backend refused the session on the socket; signing out');
    void a.logout(socketRefusedReason(typeof said === 'string' && said ? said : 'Authentication failed'));
  });
}
