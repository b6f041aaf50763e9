// The signed-in user, the bearer token and its validity, shared by every
// page. The token itself is not kept in the web view's local storage: the
// persisted entry holds the user, the flag and the expiry, and the token is
// taken back from the token record when the page starts.
import { create } from 'zustand';
import type { StoreApi, UseBoundStore } from 'zustand';
import { authApi, credentialsApi, loginBroadcastApi } from './authApi';
import { parseTokenClaims, validateTokenClaims } from './tokenClaims';
import { getTokenAuthService, type TokenAuthService, type TokenEvent } from './tokenService';
import { getTokenSecurityService } from './tokenSecurity';
import { cutCodePoints } from '../lib/text';
import type { TokenValidationResult, User } from './types';
import { log } from '../lib/log';

export const AUTH_STORAGE_KEY = 'auth-storage';

/** What the sign-in screen says after a session ended without the player asking. */
export const SESSION_EXPIRED_REASON = 'Your session has expired. Please sign in again.';
export const SESSION_REFUSED_REASON = 'The server no longer accepts your session. Please sign in again.';
export const socketRefusedReason = (text: string) => `The server refused your session (${cutCodePoints(text, 120, '…')}). Please sign in again.`;

export interface AuthStoreState {
  user: User | null;
  token: string | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  tokenExpiration: Date | null;
  tokenValidation: TokenValidationResult | null;
  /** Why the last session ended, when the player did not sign out; shown on the sign-in screen. */
  signOutReason: string | null;
  /** The user name the sign-in screen starts with after such an end. */
  signInName: string | null;

  setUser(user: User, token: string): Promise<void>;
  /**
   * The one sign-out of the page (the title bar, the connecting face, a
   * refused or expired token): every stored trace goes, the native session
   * ends and the socket closes. With a reason the user name is kept for the
   * sign-in screen and the reason shown there.
   */
  logout(reason?: string): Promise<void>;
  /** Lets the native session follow every change of the page's user; gives the stop. */
  followNativeSession(): () => void;
  validateStoredToken(): Promise<boolean>;
  attemptAutoLogin(): Promise<boolean>;
  refreshTokenIfNeeded(): Promise<boolean>;
  /** Signed in with a local fallback account: its token is none of the backend's. */
  isLocalSession(): boolean;
  clearExpiredToken(): Promise<void>;
  setLoading(loading: boolean): void;
  isTokenExpired(): boolean;
  shouldRefreshToken(): boolean;
  getTokenTimeRemaining(): number | null;
}

export type AuthStore = UseBoundStore<StoreApi<AuthStoreState>>;

export interface AuthStoreDeps {
  tokens: Pick<
    TokenAuthService,
    'saveAuthenticationResult' | 'clearAuthentication' | 'validateToken' | 'getStoredToken' | 'attemptAutoLogin' | 'refreshCurrentToken'
  > &
    Partial<Pick<TokenAuthService, 'addEventListener'>>;
  syncAuthContext(user: User, token: string): Promise<unknown>;
  /** Ends the native session (sign-out). */
  clearAuthContext(): Promise<unknown>;
  clearCredentials(): Promise<unknown>;
  broadcastLoginStatus(): Promise<unknown>;
  /** Closes the front end's socket to the backend so it is not reopened. */
  disconnectWebSocket(): void;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
}

interface PersistedState {
  user: User | null;
  isAuthenticated: boolean;
  tokenExpiration: string | null;
}

const SIGNED_OUT = {
  user: null,
  token: null,
  isAuthenticated: false,
  tokenExpiration: null,
  tokenValidation: null,
} as const;

const NO_NOTICE = { signOutReason: null, signInName: null } as const;

function persistedForm(s: AuthStoreState): PersistedState {
  return {
    user: s.user,
    isAuthenticated: s.isAuthenticated,
    tokenExpiration: s.tokenExpiration ? s.tokenExpiration.toISOString() : null,
  };
}

export function createAuthStore(deps: AuthStoreDeps): AuthStore {
  const store = create<AuthStoreState>()((set, get, api) => {
    const announce = async () => {
      try {
        await deps.broadcastLoginStatus();
        log.info('[AuthStore] Login status broadcasted to friends');
      } catch (error) {
        log.warn('[AuthStore] Failed to broadcast login status:', error);
      }
    };

    // The native session is told of every change in order: each call waits
    // for the one before, so a sign-out's clear cannot overtake the sync of
    // the next sign-in. `pushed` is what was last sent (undefined: unknown).
    let nativeQueue: Promise<boolean> = Promise.resolve(true);
    let pushed: string | undefined;
    const pushNativeSession = (user: User | null, token: string | null): Promise<boolean> => {
      const key = user && token ? `${user.id}\n${token}` : '';
      if (key === pushed) return nativeQueue;
      pushed = key;
      nativeQueue = nativeQueue.then(() =>
        (user && token ? deps.syncAuthContext(user, token) : deps.clearAuthContext()).then(
          () => true,
          (error) => {
            log.error(user ? '[AuthStore] Failed to sync auth context:' : '[AuthStore] Failed to clear the native session:', error);
            if (pushed === key) pushed = undefined;
            return false;
          },
        ),
      );
      return nativeQueue;
    };

    let signingOut: Promise<void> | null = null;
    const logout = (reason?: string): Promise<void> => {
      // Two roads out at once (a refused refresh and a refused socket) are one sign-out.
      if (signingOut) return signingOut;
      signingOut = (async () => {
        const name = get().user?.username ?? null;
        try {
          await deps.tokens.clearAuthentication();
        } catch (error) {
          log.error('[AuthStore] Failed to clear token authentication:', error);
        }
        try {
          deps.storage.removeItem(AUTH_STORAGE_KEY);
        } catch (error) {
          log.error('[AuthStore] Failed to clear stored sign-in:', error);
        }
        try {
          await deps.clearCredentials();
        } catch (error) {
          log.error('[AuthStore] Failed to clear saved credentials:', error);
        }
        await pushNativeSession(null, null);
        set({
          ...SIGNED_OUT,
          isLoading: false,
          signOutReason: reason ?? null,
          signInName: reason ? name : null,
        });
        try {
          deps.disconnectWebSocket();
          log.info('[AuthStore] WebSocket disconnected after auth state cleared');
        } catch (error) {
          log.error('[AuthStore] Failed to disconnect WebSocket on logout:', error);
        }
        log.info('[AuthStore] User logged out and all authentication data cleared', reason ? `(${reason})` : '');
      })().finally(() => {
        signingOut = null;
      });
      return signingOut;
    };

    // A token the backend refused or one that ran out ends the session the
    // same way a sign-out does, even when its record cannot be removed.
    const clearExpiredToken = async (reason = SESSION_EXPIRED_REASON) => {
      await logout(reason);
      log.info('[AuthStore] Expired token cleared');
    };

    // Every refresh of the page goes through the token service: a new token
    // replaces the store's, a refused one signs out.
    deps.tokens.addEventListener?.('token_refreshed', (e: TokenEvent) => {
      const record = e.tokenData as { token: string; user: User; expiresAt: Date } | undefined;
      const s = get();
      if (!record || !s.isAuthenticated || !s.user || s.user.id !== record.user?.id) return;
      set({
        user: record.user,
        token: record.token,
        tokenExpiration: record.expiresAt,
        tokenValidation: validateTokenClaims(record.token),
      });
    });
    deps.tokens.addEventListener?.('token_refresh_failed', (e: TokenEvent) => {
      if (e.refused !== true || !get().isAuthenticated) return;
      log.info('[AuthStore] Token refresh refused, user needs to re-login');
      void clearExpiredToken(SESSION_REFUSED_REASON);
    });

    return {
      ...SIGNED_OUT,
      ...NO_NOTICE,
      isLoading: false,

      async setUser(user, token) {
        try {
          await deps.tokens.saveAuthenticationResult(user, token);
        } catch (error) {
          // A token that is no JSON Web Token (a local fallback sign-in) gets no record.
          log.error('[AuthStore] Failed to save authentication result:', error);
          set({ user, token, isAuthenticated: true, isLoading: false, tokenExpiration: null, tokenValidation: null, ...NO_NOTICE });
          return;
        }
        const validation = validateTokenClaims(token);
        const expiresIn = validation.expiresIn;
        set({
          user,
          token,
          isAuthenticated: true,
          isLoading: false,
          tokenExpiration: expiresIn ? new Date(Date.now() + expiresIn * 1000) : null,
          tokenValidation: validation,
          ...NO_NOTICE,
        });
        log.info('[AuthStore] User authenticated with token-based storage');
        await announce();
      },

      logout,

      isLocalSession() {
        const s = get();
        return s.isAuthenticated && typeof s.token === 'string' && s.token !== '' && !isBackendToken(s.token);
      },

      followNativeSession(): () => void {
        const follow = (st: AuthStoreState) => void pushNativeSession(st.isAuthenticated ? st.user : null, st.isAuthenticated ? st.token : null);
        follow(get());
        return api.subscribe(follow);
      },

      async validateStoredToken() {
        try {
          const record = await deps.tokens.getStoredToken();
          if (!record) return false;
          const validation = await deps.tokens.validateToken(record.token);
          set({ tokenValidation: validation });
          if (!validation.isValid) {
            await clearExpiredToken();
            return false;
          }
          const security = getTokenSecurityService().validateTokenSecurity(record);
          if (!security.isSecure) {
            log.warn('[AuthStore] Security validation failed:', security.warnings);
            await clearExpiredToken();
            return false;
          }
          set({ user: record.user, token: record.token, isAuthenticated: true, tokenExpiration: record.expiresAt });
          return true;
        } catch (error) {
          log.error('[AuthStore] Token validation failed:', error);
          return false;
        }
      },

      async attemptAutoLogin() {
        try {
          set({ isLoading: true });
          const result = await deps.tokens.attemptAutoLogin();
          if (result.success && result.user) {
            const record = await deps.tokens.getStoredToken();
            if (record) {
              const validation = validateTokenClaims(record.token);
              const synced = await pushNativeSession(result.user, record.token);
              if (synced) log.info('[AuthStore] Auth context synced with backend');
              if (synced) await announce();
              set({
                user: result.user,
                token: record.token,
                isAuthenticated: true,
                isLoading: false,
                tokenExpiration: record.expiresAt,
                tokenValidation: validation,
                ...NO_NOTICE,
              });
              log.info('[AuthStore] Auto-login successful');
              return true;
            }
          }
          if (!result.success && result.user?.username) {
            // A stored sign-in that ran out: back to the sign-in screen with the name kept.
            const expired = result.error === 'Token has expired';
            set({ isLoading: false, signInName: result.user.username, signOutReason: expired ? SESSION_EXPIRED_REASON : null });
          } else {
            set({ isLoading: false });
          }
          log.info('[AuthStore] ❌ Auto-login failed:', result.success ? 'the token record is gone' : result.error);
          return false;
        } catch (error) {
          log.error('[AuthStore] ❌ Auto-login error:', error);
          log.error('[AuthStore] ❌ Error details:', error instanceof Error ? (error.stack ?? error.message) : error);
          set({ isLoading: false });
          return false;
        }
      },

      async refreshTokenIfNeeded() {
        try {
          const { token } = get();
          if (!token) return false;
          const check = await deps.tokens.validateToken(token);
          if (!(check.isValid && check.needsRefresh)) return true;
          log.info('[AuthStore] Token refresh needed, attempting refresh...');
          // The token service owns the current token: it refreshes the newest
          // one (never an older copy), shares a refresh already running, and
          // tells the store of the outcome (a new token, or a refusal that signs out).
          const outcome = await deps.tokens.refreshCurrentToken();
          if (outcome === 'refreshed') {
            log.info('[AuthStore] Token refreshed successfully');
            return true;
          }
          if (outcome === 'refused') {
            // The listener has begun the sign-out; this waits for the same one.
            await clearExpiredToken(SESSION_REFUSED_REASON);
            return false;
          }
          if (outcome === 'failed') log.info('[AuthStore] Token refresh did not get through; staying signed in and trying again later');
          return false;
        } catch (error) {
          log.error('[AuthStore] Token refresh check failed:', error);
          return false;
        }
      },

      clearExpiredToken,

      setLoading(loading) {
        set({ isLoading: loading });
      },

      isTokenExpired() {
        const { token, tokenExpiration } = get();
        if (!token || !tokenExpiration) return true;
        return Date.now() >= tokenExpiration.getTime();
      },

      shouldRefreshToken() {
        return get().tokenValidation?.needsRefresh ?? false;
      },

      getTokenTimeRemaining() {
        const { tokenExpiration } = get();
        if (!tokenExpiration) return null;
        return Math.max(0, Math.floor((tokenExpiration.getTime() - Date.now()) / 1000));
      },
    };
  });

  // Every change is written through; the token is left out.
  let last = '';
  store.subscribe((s) => {
    const text = JSON.stringify({ state: persistedForm(s), version: 0 });
    if (text === last) return;
    last = text;
    try {
      deps.storage.setItem(AUTH_STORAGE_KEY, text);
    } catch (error) {
      log.error('[AuthStore] Failed to persist state:', error);
    }
  });
  return store;
}

function readEntry(storage: AuthStoreDeps['storage']): Record<string, unknown> | null {
  try {
    const text = storage.getItem(AUTH_STORAGE_KEY);
    if (!text) return null;
    const entry = JSON.parse(text) as { state?: unknown };
    return entry && typeof entry.state === 'object' && entry.state !== null ? (entry.state as Record<string, unknown>) : null;
  } catch (error) {
    log.error('[AuthStore] Failed to read stored sign-in:', error);
    return null;
  }
}

/**
 * Restores the persisted sign-in; the page awaits it before its first render.
 * A signed-in entry takes its token from the token record (an older entry
 * that still holds one is read once and rewritten without it). A signed-in
 * entry whose token cannot be found is restored as signed out, so the start
 * falls back to the sign-in screen instead of a session without a token.
 */
export async function hydrateAuthStore(store: AuthStore, deps: Pick<AuthStoreDeps, 'tokens' | 'storage'>): Promise<void> {
  const saved = readEntry(deps.storage);
  if (!saved) return;
  const user = (saved.user as User | null) ?? null;
  const isAuthenticated = saved.isAuthenticated === true;
  const expiry = typeof saved.tokenExpiration === 'string' ? new Date(saved.tokenExpiration) : null;
  const tokenExpiration = expiry && !Number.isNaN(expiry.getTime()) ? expiry : null;
  const legacyToken = typeof saved.token === 'string' && saved.token !== '' ? saved.token : null;

  let token: string | null = legacyToken;
  if (!token && isAuthenticated && user) {
    const record = await deps.tokens.getStoredToken();
    if (record && record.user?.username === user.username) token = record.token;
  }
  // A restored token that has run out is no sign-in: the start goes the way
  // of a failed auto-login, to the sign-in screen with the user name kept.
  if (token && isAuthenticated && user) {
    const check = await deps.tokens.validateToken(token);
    if (check.isExpired) {
      store.setState({ ...SIGNED_OUT, signInName: user.username, signOutReason: SESSION_EXPIRED_REASON });
      return;
    }
  }
  const restored = isAuthenticated && user && token ? { user, token, isAuthenticated, tokenExpiration } : { ...SIGNED_OUT };
  store.setState(restored);
  if ('token' in saved) {
    // The older entry is rewritten without its token even when nothing else changed.
    try {
      deps.storage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ state: persistedForm(store.getState()), version: 0 }));
    } catch (error) {
      log.error('[AuthStore] Failed to persist state:', error);
    }
  }
}

// --- The page's store

let disconnectSocket: () => void = () => undefined;

/** Lets the socket's owner say how the socket is closed at sign-out. */
export function bindWebSocketDisconnect(disconnect: () => void): void {
  disconnectSocket = disconnect;
}

function pageDeps(): AuthStoreDeps {
  return {
    tokens: getTokenAuthService(),
    syncAuthContext: (user, token) => authApi.syncAuthContext(user, token),
    clearAuthContext: () => authApi.clearAuthContext(),
    clearCredentials: () => credentialsApi.clearCredentials(),
    broadcastLoginStatus: () => loginBroadcastApi.broadcastLoginStatus(),
    disconnectWebSocket: () => disconnectSocket(),
    storage: {
      getItem: (k) => localStorage.getItem(k),
      setItem: (k, v) => localStorage.setItem(k, v),
      removeItem: (k) => localStorage.removeItem(k),
    },
  };
}

let pageStore: AuthStore | null = null;
let pageHydration: Promise<void> | null = null;

/** The page's auth store, created on first use. */
export function getAuthStore(): AuthStore {
  if (!pageStore) pageStore = createAuthStore(pageDeps());
  return pageStore;
}

/**
 * A backend that refuses the socket's authentication refused the token: the
 * session ends with that reason. A local fallback session (its token is no
 * token of the backend) is left alone; the backend cannot know it.
 */
export function isBackendToken(token: string | null): boolean {
  return typeof token === 'string' && parseTokenClaims(token) !== null;
}

/** Restores the page's store once; later calls share the first. */
export function restoreAuthStore(): Promise<void> {
  if (!pageHydration) {
    pageHydration = hydrateAuthStore(getAuthStore(), pageDeps()).catch((error) => {
      log.error('[AuthStore] Failed to restore sign-in:', error);
    });
  }
  return pageHydration;
}
