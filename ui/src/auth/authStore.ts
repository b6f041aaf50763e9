// The signed-in user, the bearer token and its validity, shared by every
// page. The token itself is not kept in the web view's local storage: the
// persisted entry holds the user, the flag and the expiry, and the token is
// taken back from the token record when the page starts.
import { create } from 'zustand';
import type { StoreApi, UseBoundStore } from 'zustand';
import { authApi, credentialsApi, loginBroadcastApi } from './authApi';
import { validateTokenClaims } from './tokenClaims';
import { getTokenAuthService, type TokenAuthService } from './tokenService';
import { getTokenSecurityService } from './tokenSecurity';
import type { TokenValidationResult, User } from './types';

export const AUTH_STORAGE_KEY = 'auth-storage';

export interface AuthStoreState {
  user: User | null;
  token: string | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  tokenExpiration: Date | null;
  tokenValidation: TokenValidationResult | null;

  setUser(user: User, token: string): Promise<void>;
  logout(): Promise<void>;
  validateStoredToken(): Promise<boolean>;
  attemptAutoLogin(): Promise<boolean>;
  refreshTokenIfNeeded(): Promise<boolean>;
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
    'saveAuthenticationResult' | 'clearAuthentication' | 'validateToken' | 'refreshToken' | 'getStoredToken' | 'attemptAutoLogin'
  >;
  syncAuthContext(user: User, token: string): Promise<unknown>;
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

function persistedForm(s: AuthStoreState): PersistedState {
  return {
    user: s.user,
    isAuthenticated: s.isAuthenticated,
    tokenExpiration: s.tokenExpiration ? s.tokenExpiration.toISOString() : null,
  };
}

export function createAuthStore(deps: AuthStoreDeps): AuthStore {
  const store = create<AuthStoreState>()((set, get) => {
    const announce = async () => {
      try {
        await deps.broadcastLoginStatus();
        console.log('[AuthStore] Login status broadcasted to friends');
      } catch (error) {
        console.warn('[AuthStore] Failed to broadcast login status:', error);
      }
    };

    const clearExpiredToken = async () => {
      try {
        await deps.tokens.clearAuthentication();
      } catch (error) {
        console.error('[AuthStore] Failed to clear expired token:', error);
        return;
      }
      set({ ...SIGNED_OUT });
      console.log('[AuthStore] Expired token cleared');
    };

    return {
      ...SIGNED_OUT,
      isLoading: false,

      async setUser(user, token) {
        try {
          await deps.tokens.saveAuthenticationResult(user, token);
        } catch (error) {
          // A token that is no JSON Web Token (a local fallback sign-in) gets no record.
          console.error('[AuthStore] Failed to save authentication result:', error);
          set({ user, token, isAuthenticated: true, isLoading: false, tokenExpiration: null, tokenValidation: null });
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
        });
        console.log('[AuthStore] User authenticated with token-based storage');
        await announce();
      },

      async logout() {
        try {
          await deps.tokens.clearAuthentication();
        } catch (error) {
          console.error('[AuthStore] Failed to clear token authentication:', error);
        }
        try {
          deps.storage.removeItem(AUTH_STORAGE_KEY);
        } catch (error) {
          console.error('[AuthStore] Failed to clear stored sign-in:', error);
        }
        try {
          await deps.clearCredentials();
        } catch (error) {
          console.error('[AuthStore] Failed to clear saved credentials:', error);
        }
        set({ ...SIGNED_OUT, isLoading: false });
        try {
          deps.disconnectWebSocket();
          console.log('[AuthStore] WebSocket disconnected after auth state cleared');
        } catch (error) {
          console.error('[AuthStore] Failed to disconnect WebSocket on logout:', error);
        }
        console.log('[AuthStore] User logged out and all authentication data cleared');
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
            console.warn('[AuthStore] Security validation failed:', security.warnings);
            await clearExpiredToken();
            return false;
          }
          set({ user: record.user, token: record.token, isAuthenticated: true, tokenExpiration: record.expiresAt });
          return true;
        } catch (error) {
          console.error('[AuthStore] Token validation failed:', error);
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
              let synced = false;
              try {
                await deps.syncAuthContext(result.user, record.token);
                console.log('[AuthStore] Auth context synced with backend');
                synced = true;
              } catch (error) {
                console.error('[AuthStore] Failed to sync auth context:', error);
              }
              if (synced) await announce();
              set({
                user: result.user,
                token: record.token,
                isAuthenticated: true,
                isLoading: false,
                tokenExpiration: record.expiresAt,
                tokenValidation: validation,
              });
              console.log('[AuthStore] Auto-login successful');
              return true;
            }
          }
          set({ isLoading: false });
          console.log('[AuthStore] ❌ Auto-login failed:', result.success ? 'the token record is gone' : result.error);
          return false;
        } catch (error) {
          console.error('[AuthStore] ❌ Auto-login error:', error);
          console.error('[AuthStore] ❌ Error details:', error instanceof Error ? error.stack ?? error.message : error);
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
          console.log('[AuthStore] Token refresh needed, attempting refresh...');
          try {
            const record = await deps.tokens.refreshToken(token);
            if (!record) {
              console.log('[AuthStore] Token refresh failed, user needs to re-login');
              await clearExpiredToken();
              return false;
            }
            set({
              user: record.user,
              token: record.token,
              isAuthenticated: true,
              tokenExpiration: record.expiresAt,
              tokenValidation: validateTokenClaims(record.token),
            });
            console.log('[AuthStore] Token refreshed successfully');
            return true;
          } catch (error) {
            console.error('[AuthStore] Token refresh error:', error);
            await clearExpiredToken();
            return false;
          }
        } catch (error) {
          console.error('[AuthStore] Token refresh check failed:', error);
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
      console.error('[AuthStore] Failed to persist state:', error);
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
    console.error('[AuthStore] Failed to read stored sign-in:', error);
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
  const restored = isAuthenticated && user && token ? { user, token, isAuthenticated, tokenExpiration } : { ...SIGNED_OUT };
  store.setState(restored);
  if ('token' in saved) {
    // The older entry is rewritten without its token even when nothing else changed.
    try {
      deps.storage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ state: persistedForm(store.getState()), version: 0 }));
    } catch (error) {
      console.error('[AuthStore] Failed to persist state:', error);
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

/** Restores the page's store once; later calls share the first. */
export function restoreAuthStore(): Promise<void> {
  if (!pageHydration) {
    pageHydration = hydrateAuthStore(getAuthStore(), pageDeps()).catch((error) => {
      console.error('[AuthStore] Failed to restore sign-in:', error);
    });
  }
  return pageHydration;
}
