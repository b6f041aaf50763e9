import { mockToken } from '../lib/mock-accounts';
import { AUTH_STORAGE_KEY, createAuthStore, hydrateAuthStore, SESSION_EXPIRED_REASON, SESSION_REFUSED_REASON, type AuthStoreDeps } from './authStore';
import { TokenAuthService } from './tokenService';
import type { TokenStorage } from './tokenStorage';
import { TokenAuthException, type AuthResponse, type TokenData, type User } from './types';

const NOW = Date.UTC(2026, 0, 1, 12, 0, 0);
const now = NOW / 1000;
const ana: User = { id: 7, username: 'ana', email: 'ana@example.org' };

class MemoryStorage implements TokenStorage {
  record: TokenData | null = null;
  failClear = false;
  async saveToken(d: TokenData) {
    this.record = structuredClone(d);
  }
  async loadToken() {
    return this.record ? structuredClone(this.record) : null;
  }
  async clearToken() {
    if (this.failClear) throw new TokenAuthException('STORAGE_ERROR', 'Failed to clear authentication token');
    this.record = null;
  }
  async hasToken() {
    return this.record !== null;
  }
}

class MemoryLocalStorage {
  items = new Map<string, string>();
  getItem = (k: string) => this.items.get(k) ?? null;
  setItem = (k: string, v: string) => void this.items.set(k, v);
  removeItem = (k: string) => void this.items.delete(k);
  entry = () => JSON.parse(this.items.get(AUTH_STORAGE_KEY) ?? 'null') as { state: Record<string, unknown>; version: number } | null;
}

function rig() {
  const tokenStorage = new MemoryStorage();
  const local = new MemoryLocalStorage();
  const calls: string[] = [];
  let refreshAnswer: (token: string) => Promise<AuthResponse> = async () => ({
    success: true,
    message: '',
    user: ana,
    token: mockToken(7, 'ana', 3600),
  });
  const tokens = new TokenAuthService({}, { storage: tokenStorage, refresh: (t) => (calls.push('refresh_token'), refreshAnswer(t)) });
  const deps: AuthStoreDeps = {
    tokens,
    syncAuthContext: async () => void calls.push('sync_auth_context'),
    clearAuthContext: async () => void calls.push('clear_auth_context'),
    clearCredentials: async () => void calls.push('clear_credentials'),
    broadcastLoginStatus: async () => void calls.push('broadcast_login_status'),
    disconnectWebSocket: () => void calls.push('disconnect'),
    storage: local,
  };
  const store = createAuthStore(deps);
  return {
    store,
    deps,
    tokens,
    tokenStorage,
    local,
    calls,
    answerRefresh: (f: typeof refreshAnswer) => (refreshAnswer = f),
  };
}

const recordFor = (token: string, user: User = ana): TokenData => ({
  token,
  user,
  expiresAt: new Date((now + 3600) * 1000),
  issuedAt: new Date(now * 1000),
});

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('signing in', () => {
  it('a fresh one-hour token: record saved, expiry an hour ahead, no refresh due, friends told', async () => {
    const r = rig();
    const token = mockToken(7, 'ana', 3600, now);
    await r.store.getState().setUser(ana, token);
    const s = r.store.getState();
    expect(s).toMatchObject({ user: ana, token, isAuthenticated: true, isLoading: false });
    expect(s.tokenExpiration?.getTime()).toBe(NOW + 3600_000);
    expect(s.tokenValidation).toMatchObject({ isValid: true, needsRefresh: false });
    expect(r.tokenStorage.record?.token).toBe(token);
    expect(r.calls).toEqual(['broadcast_login_status']);
    expect(s.getTokenTimeRemaining()).toBe(3600);
    expect(s.isTokenExpired()).toBe(false);
  });

  it('a token that is no JWT (a local fallback sign-in) still signs in, without record, expiry or announcement', async () => {
    const r = rig();
    await r.store.getState().setUser(ana, 'abcdefghijk');
    expect(r.store.getState()).toMatchObject({ isAuthenticated: true, token: 'abcdefghijk', tokenExpiration: null, tokenValidation: null });
    expect(r.tokenStorage.record).toBeNull();
    expect(r.calls).toEqual([]);
    expect(r.store.getState().isTokenExpired()).toBe(true);
    expect(r.store.getState().getTokenTimeRemaining()).toBeNull();
  });

  it('a failing announcement does not undo the sign-in', async () => {
    const r = rig();
    r.deps.broadcastLoginStatus = async () => Promise.reject('Not authenticated');
    const store = createAuthStore(r.deps);
    await store.getState().setUser(ana, mockToken(7, 'ana', 3600, now));
    expect(store.getState().isAuthenticated).toBe(true);
  });
});

describe('what local storage holds', () => {
  it('the user, the flag and the expiry after every change, never the token', async () => {
    const r = rig();
    const token = mockToken(7, 'ana', 3600, now);
    await r.store.getState().setUser(ana, token);
    expect(r.local.entry()).toEqual({
      state: { user: ana, isAuthenticated: true, tokenExpiration: new Date(NOW + 3600_000).toISOString() },
      version: 0,
    });
    expect(r.local.items.get(AUTH_STORAGE_KEY)).not.toContain(token);
    expect(r.local.items.get(AUTH_STORAGE_KEY)).not.toContain(token.split('.')[1]);
  });

  it('signing out leaves the signed-out state, deletes record and credentials, closes the socket', async () => {
    const r = rig();
    await r.store.getState().setUser(ana, mockToken(7, 'ana', 3600, now));
    r.calls.length = 0;
    await r.store.getState().logout();
    expect(r.local.entry()).toEqual({ state: { user: null, isAuthenticated: false, tokenExpiration: null }, version: 0 });
    expect(r.tokenStorage.record).toBeNull();
    expect(r.calls).toEqual(['clear_credentials', 'clear_auth_context', 'disconnect']);
    expect(r.store.getState()).toMatchObject({
      token: null,
      user: null,
      isAuthenticated: false,
      tokenValidation: null,
      signOutReason: null,
      signInName: null,
    });
  });

  it('signing out goes on when the record cannot be cleared and the credentials refuse', async () => {
    const r = rig();
    await r.store.getState().setUser(ana, mockToken(7, 'ana', 3600, now));
    r.tokenStorage.failClear = true;
    r.deps.clearCredentials = async () => Promise.reject('Failed to remove credentials: busy');
    r.calls.length = 0;
    await r.store.getState().logout();
    expect(r.calls).toEqual(['clear_auth_context', 'disconnect']);
    expect(r.store.getState().isAuthenticated).toBe(false);
  });

  it('a sign-out with a reason keeps the user name for the sign-in screen; two at once are one', async () => {
    const r = rig();
    await r.store.getState().setUser(ana, mockToken(7, 'ana', 3600, now));
    r.calls.length = 0;
    await Promise.all([r.store.getState().logout('refused'), r.store.getState().logout('again')]);
    expect(r.store.getState()).toMatchObject({ isAuthenticated: false, signOutReason: 'refused', signInName: 'ana' });
    expect(r.calls).toEqual(['clear_credentials', 'clear_auth_context', 'disconnect']);
    // The next sign-in clears the notice.
    await r.store.getState().setUser(ana, mockToken(7, 'ana', 3600, now));
    expect(r.store.getState()).toMatchObject({ signOutReason: null, signInName: null });
  });
});

describe('the native session follows the page', () => {
  it('every change of user or token is handed over in order, and nothing twice', async () => {
    const r = rig();
    const sent: string[] = [];
    let release: () => void = () => undefined;
    r.deps.syncAuthContext = (u, t) => {
      sent.push(`sync ${u.username} ${t.slice(-4)}`);
      // The first hand-over is slow: what comes after it must wait for it.
      return sent.length === 2 ? new Promise<void>((res) => (release = res)) : Promise.resolve();
    };
    r.deps.clearAuthContext = async () => void sent.push('clear');
    const store = createAuthStore(r.deps);
    const stop = store.getState().followNativeSession();
    const admin = mockToken(1, 'root', 3600, now);
    await store.getState().setUser({ id: 1, username: 'root', email: '' }, admin);
    const signOut = store.getState().logout();
    await vi.advanceTimersByTimeAsync(0);
    // The clear waits behind the slow hand-over of the administrator.
    expect(sent).toEqual(['clear', `sync root ${admin.slice(-4)}`]);
    release();
    await signOut;
    const player = mockToken(7, 'ana', 3600, now);
    await store.getState().setUser(ana, player);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(['clear', `sync root ${admin.slice(-4)}`, 'clear', `sync ana ${player.slice(-4)}`]);
    stop();
  });
});

describe('restoring at start', () => {
  const entry = (state: Record<string, unknown>) => JSON.stringify({ state, version: 0 });

  it('a signed-in entry takes its token from the token record', async () => {
    const r = rig();
    const token = mockToken(7, 'ana', 3600, now);
    r.tokenStorage.record = recordFor(token);
    r.local.setItem(AUTH_STORAGE_KEY, entry({ user: ana, isAuthenticated: true, tokenExpiration: '2026-01-01T13:00:00.000Z' }));
    await hydrateAuthStore(r.store, r.deps);
    expect(r.store.getState()).toMatchObject({ user: ana, token, isAuthenticated: true });
    expect(r.store.getState().tokenExpiration).toEqual(new Date('2026-01-01T13:00:00.000Z'));
  });

  it('an older entry holding the token is read once and rewritten without it', async () => {
    const r = rig();
    const token = mockToken(7, 'ana', 3600, now);
    r.local.setItem(AUTH_STORAGE_KEY, entry({ user: ana, token, isAuthenticated: true, tokenExpiration: null }));
    await hydrateAuthStore(r.store, r.deps);
    expect(r.store.getState().token).toBe(token);
    expect(r.local.items.get(AUTH_STORAGE_KEY)).not.toContain(token);
    expect(r.local.entry()).toEqual({ state: { user: ana, isAuthenticated: true, tokenExpiration: null }, version: 0 });
  });

  it.each([
    ['no record', null],
    ['a record of another user', recordFor(mockToken(9, 'bo', 3600, now), { id: 9, username: 'bo', email: '' })],
  ])('a signed-in entry with %s is restored as signed out', async (_n, record) => {
    const r = rig();
    r.tokenStorage.record = record;
    r.local.setItem(AUTH_STORAGE_KEY, entry({ user: ana, isAuthenticated: true, tokenExpiration: null }));
    await hydrateAuthStore(r.store, r.deps);
    expect(r.store.getState()).toMatchObject({ user: null, token: null, isAuthenticated: false });
    expect(r.local.entry()?.state.isAuthenticated).toBe(false);
  });

  it('a signed-in entry whose token has run out is no sign-in: signed out, the name kept, the reason given', async () => {
    const r = rig();
    r.tokenStorage.record = recordFor(mockToken(7, 'ana', 3600, now - 7200));
    r.local.setItem(AUTH_STORAGE_KEY, entry({ user: ana, isAuthenticated: true, tokenExpiration: null }));
    await hydrateAuthStore(r.store, r.deps);
    expect(r.store.getState()).toMatchObject({
      user: null,
      token: null,
      isAuthenticated: false,
      signInName: 'ana',
      signOutReason: SESSION_EXPIRED_REASON,
    });
    // The start then runs the auto-login, which deletes the record and keeps the name.
    expect(await r.store.getState().attemptAutoLogin()).toBe(false);
    expect(r.tokenStorage.record).toBeNull();
    expect(r.store.getState()).toMatchObject({ isAuthenticated: false, signInName: 'ana', signOutReason: SESSION_EXPIRED_REASON });
    expect(r.calls).not.toContain('sync_auth_context');
  });

  it('an unreadable entry is ignored', async () => {
    const r = rig();
    r.local.setItem(AUTH_STORAGE_KEY, '{not json');
    await hydrateAuthStore(r.store, r.deps);
    expect(r.store.getState().isAuthenticated).toBe(false);
  });
});

describe('auto-login from the token record', () => {
  it('a valid record signs in, hands user and token to the native side and tells friends', async () => {
    const r = rig();
    const token = mockToken(7, 'ana', 3600, now - 60);
    r.tokenStorage.record = recordFor(token);
    expect(await r.store.getState().attemptAutoLogin()).toBe(true);
    expect(r.store.getState()).toMatchObject({ user: ana, token, isAuthenticated: true, isLoading: false });
    expect(r.calls).toEqual(['sync_auth_context', 'broadcast_login_status']);
  });

  it('a failing sync still signs in, without the announcement', async () => {
    const r = rig();
    r.deps.syncAuthContext = async () => Promise.reject('boom');
    const store = createAuthStore(r.deps);
    r.tokenStorage.record = recordFor(mockToken(7, 'ana', 3600, now));
    expect(await store.getState().attemptAutoLogin()).toBe(true);
    expect(r.calls).toEqual([]);
  });

  it('an expired record: false, record deleted, still signed out', async () => {
    const r = rig();
    r.tokenStorage.record = recordFor(mockToken(7, 'ana', 3600, now - 7200));
    expect(await r.store.getState().attemptAutoLogin()).toBe(false);
    expect(r.tokenStorage.record).toBeNull();
    expect(r.store.getState()).toMatchObject({ isAuthenticated: false, isLoading: false });
  });
});

describe('the store’s own refresh check', () => {
  async function signedIn(r: ReturnType<typeof rig>, issuedAgo: number) {
    const token = mockToken(7, 'ana', 3600, now - issuedAgo);
    r.tokenStorage.record = recordFor(token);
    r.store.setState({ user: ana, token, isAuthenticated: true });
    return token;
  }

  it('not yet due: true, nothing sent', async () => {
    const r = rig();
    await signedIn(r, 60);
    expect(await r.store.getState().refreshTokenIfNeeded()).toBe(true);
    expect(r.calls).toEqual([]);
  });

  it('due: refreshed, the store takes the new token', async () => {
    const r = rig();
    const old = await signedIn(r, 1000);
    expect(await r.store.getState().refreshTokenIfNeeded()).toBe(true);
    expect(r.calls).toEqual(['refresh_token']);
    expect(r.store.getState().token).not.toBe(old);
    expect(r.store.getState().token).toBe(r.tokenStorage.record?.token);
  });

  it('refused by the backend: signed out and the record deleted', async () => {
    const r = rig();
    await signedIn(r, 1000);
    r.answerRefresh(async () => ({ success: false, message: 'Token refresh failed: Invalid or expired token', user: null, token: null }));
    expect(await r.store.getState().refreshTokenIfNeeded()).toBe(false);
    expect(r.store.getState()).toMatchObject({ isAuthenticated: false, token: null, user: null });
    expect(r.tokenStorage.record).toBeNull();
  });

  it.each([
    ['a refresh the backend could not be reached for', async () => Promise.reject('Failed to call refresh endpoint: Connection refused')],
    ['a server error', async () => ({ success: false, message: 'Token refresh failed: Server error', user: null, token: null })],
  ])('%s keeps the user signed in and is tried again later', async (_n, answer: () => Promise<AuthResponse>) => {
    const r = rig();
    const old = await signedIn(r, 1000);
    r.answerRefresh(answer);
    expect(await r.store.getState().refreshTokenIfNeeded()).toBe(false);
    expect(r.store.getState()).toMatchObject({ isAuthenticated: true, token: old });
    expect(r.tokenStorage.record?.token).toBe(old);
    // Back again: the retry gets through and the store takes the new token.
    r.answerRefresh(async () => ({ success: true, message: '', user: ana, token: mockToken(7, 'ana', 3600) }));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(r.calls).toEqual(['refresh_token', 'refresh_token']);
    expect(r.store.getState().token).not.toBe(old);
    expect(r.store.getState().token).toBe(r.tokenStorage.record?.token);
  });

  it('a scheduled refresh refused by the backend signs out with the reason', async () => {
    const r = rig();
    await r.store.getState().setUser(ana, mockToken(7, 'ana', 3600, now));
    r.answerRefresh(async () => ({ success: false, message: 'Token refresh failed: Invalid or expired token', user: null, token: null }));
    await vi.advanceTimersByTimeAsync(720_000);
    await vi.waitFor(() => expect(r.store.getState().isAuthenticated).toBe(false));
    expect(r.store.getState()).toMatchObject({ signOutReason: SESSION_REFUSED_REASON, signInName: 'ana' });
    expect(r.tokenStorage.record).toBeNull();
  });

  it('a refresh answered after the sign-out brings nothing back', async () => {
    const r = rig();
    await signedIn(r, 1000);
    let answer: (v: AuthResponse) => void = () => undefined;
    r.answerRefresh(() => new Promise<AuthResponse>((res) => (answer = res)));
    const refreshing = r.store.getState().refreshTokenIfNeeded();
    await vi.advanceTimersByTimeAsync(0);
    await r.store.getState().logout();
    answer({ success: true, message: '', user: ana, token: mockToken(7, 'ana', 3600) });
    expect(await refreshing).toBe(false);
    expect(r.tokenStorage.record).toBeNull();
    expect(r.store.getState()).toMatchObject({ isAuthenticated: false, token: null });
  });

  it('an expired or undecodable token is left in place', async () => {
    for (const token of [mockToken(7, 'ana', 3600, now - 7200), 'abcdefghijk']) {
      const r = rig();
      r.store.setState({ user: ana, token, isAuthenticated: true });
      expect(await r.store.getState().refreshTokenIfNeeded()).toBe(true);
      expect(r.store.getState()).toMatchObject({ token, isAuthenticated: true });
      expect(r.calls).toEqual([]);
    }
  });

  it('no token: false', async () => {
    expect(await rig().store.getState().refreshTokenIfNeeded()).toBe(false);
  });

  it('a refusal signs out even when the record cannot be removed', async () => {
    const r = rig();
    await signedIn(r, 1000);
    r.tokenStorage.failClear = true;
    r.answerRefresh(async () => ({ success: false, message: 'Token refresh failed: Invalid or expired token', user: null, token: null }));
    expect(await r.store.getState().refreshTokenIfNeeded()).toBe(false);
    await vi.waitFor(() => expect(r.store.getState().isAuthenticated).toBe(false));
  });

  it('a scheduled refresh renews the store too, and the next refresh starts from the newest token', async () => {
    const r = rig();
    const first = mockToken(7, 'ana', 3600, now);
    await r.store.getState().setUser(ana, first);
    const sent: string[] = [];
    let n = 0;
    r.answerRefresh(async (t) => (sent.push(t), { success: true, message: '', user: ana, token: mockToken(7, 'ana', 3600, now - 1000 + ++n) }));
    await vi.advanceTimersByTimeAsync(720_000);
    expect(sent).toEqual([first]);
    const second = r.tokenStorage.record!.token;
    expect(second).not.toBe(first);
    expect(r.store.getState().token).toBe(second);
    expect(await r.store.getState().refreshTokenIfNeeded()).toBe(true);
    expect(sent).toEqual([first, second]);
    expect(r.store.getState().token).toBe(r.tokenStorage.record?.token);
  });
});

describe('validateStoredToken', () => {
  it('a valid, secure record signs in; an old one is cleared', async () => {
    const r = rig();
    r.tokenStorage.record = recordFor(mockToken(7, 'ana', 3600, now));
    expect(await r.store.getState().validateStoredToken()).toBe(true);
    expect(r.store.getState().isAuthenticated).toBe(true);
    r.tokenStorage.record = recordFor(mockToken(7, 'ana', 40 * 3600, now - 30 * 3600));
    expect(await r.store.getState().validateStoredToken()).toBe(false);
    expect(r.tokenStorage.record).toBeNull();
    expect(r.store.getState().isAuthenticated).toBe(false);
  });
});
