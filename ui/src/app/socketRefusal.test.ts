import { createStore } from 'zustand/vanilla';
import { mockToken } from '../lib/mock-accounts';
import { idleWebSocket, type AuthState } from './services';
import { signOutWhenTheSocketIsRefused } from './socketRefusal';

function rig(token: string) {
  const reasons: Array<string | undefined> = [];
  const auth = createStore<AuthState>(() => ({
    isAuthenticated: true,
    user: { id: 7, username: 'ana' },
    token,
    attemptAutoLogin: () => Promise.resolve(false),
    refreshTokenIfNeeded: () => Promise.resolve(true),
    logout: (reason?: string) => void reasons.push(reason),
  }));
  const socket = idleWebSocket() as ReturnType<typeof idleWebSocket> & { setState(p: object): void };
  signOutWhenTheSocketIsRefused(socket, auth);
  return { socket, reasons };
}

describe('a socket whose authentication the backend refuses', () => {
  const frame = (type: string, error?: string) => ({ type, data: error ? { error } : {}, timestamp: new Date() });

  it('signs a backend session out once, with the backend text in the reason', () => {
    const r = rig(mockToken(7, 'ana', 3600));
    const refusal = frame('auth_error', 'Invalid token');
    r.socket.setState({ isConnected: true, messages: [frame('server_status')] });
    expect(r.reasons).toEqual([]);
    r.socket.setState({ messages: [frame('server_status'), refusal] });
    r.socket.setState({ isConnected: false });
    expect(r.reasons).toEqual(['The server refused your session (Invalid token). Please sign in again.']);
  });

  it('another complaint before the answer is no refusal of the token', () => {
    const r = rig(mockToken(7, 'ana', 3600));
    r.socket.setState({ isConnected: true, authenticationError: 'Not authenticated', messages: [frame('error', 'Not authenticated')] });
    expect(r.reasons).toEqual([]);
  });

  it('leaves a local fallback session alone: the backend cannot know its token', () => {
    const r = rig('local-0123456789abcdef');
    r.socket.setState({ isConnected: true, messages: [frame('auth_error', 'Invalid token')] });
    expect(r.reasons).toEqual([]);
  });
});
