// The account commands as the mock shell answers them: a small backend of
// accounts in memory that issues JSON-Web-Token-shaped tokens (unsigned),
// token records per storage key, and the native side's session.
import type { AuthResponse, CommandArgs, CommandName, CommandResults, User } from './wire';

/** A command's answer from its arguments; the mock shell takes these as its own handlers. */
/** Handlers of the account commands, each typed by what its command takes and answers. */
export type AccountHandlers = { [C in CommandName]?: (args: CommandArgs[C]) => CommandResults[C] };

export interface MockAccount {
  username: string;
  password: string;
  email?: string;
  id?: number;
  battle_tag?: string | null;
}

export interface MockAuthContext {
  username: string;
  token: string;
  user_id: number;
}

export interface MockAccountsState {
  accounts: MockAccount[];
  /** Token record text per storage key, as `save_auth_token` got it. */
  tokenRecords: Record<string, string>;
  authContext: MockAuthContext | null;
  /** Whether a `credentials.json` would be there. */
  hasCredentials: boolean;
  /** Lifetime of the tokens it issues, in seconds. */
  tokenLifetime: number;
}

const base64Url = (text: string) => btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

/** A token of the backend's shape for an account, issued now. */
export function mockToken(id: number, username: string, lifetimeSeconds = 3600, issuedAt = Math.floor(Date.now() / 1000)): string {
  const header = base64Url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const payload = base64Url(JSON.stringify({ sub: String(id), username, iat: issuedAt, exp: issuedAt + lifetimeSeconds }));
  return `${header}.${payload}.${'s'.repeat(43)}`;
}

function claimsOf(token: string): { sub?: string; username?: string; exp?: number } | null {
  try {
    const part = token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/');
    return JSON.parse(atob(part)) as { sub?: string; username?: string; exp?: number };
  } catch {
    return null;
  }
}

function userOf(a: MockAccount, index: number): User {
  return {
    id: a.id ?? index + 1,
    username: a.username,
    email: a.email ?? '',
    expansion: null,
    last_login: null,
    online: null,
    role: 'user',
    battle_tag: a.battle_tag ?? null,
  };
}

const failed = (message: string): AuthResponse => ({ success: false, message, user: null, token: null });

function checkKey(key: unknown): string {
  if (typeof key !== 'string' || key === '' || key === '.' || key === '..' || /[/\\:]/.test(key)) {
    throw `Invalid storage key: ${String(key)}`;
  }
  return key;
}

export function accountHandlers(state: MockAccountsState): AccountHandlers {
  return {
    login: (a) => {
      const req = (a.request ?? {}) as { username?: unknown; password?: unknown };
      if (typeof req.username !== 'string' || typeof req.password !== 'string') {
        throw 'invalid args `request` for command `login`: missing field `username`';
      }
      const at = state.accounts.findIndex((x) => x.username === req.username);
      if (at < 0) return failed('Authentication failed: Account not found');
      const account = state.accounts[at];
      if (account.password !== req.password) return failed('Authentication failed: Invalid password');
      const user = userOf(account, at);
      const token = mockToken(user.id, user.username, state.tokenLifetime);
      state.authContext = { username: user.username, token, user_id: user.id };
      return { success: true, message: 'Login successful', user: { ...user, email: '' }, token } satisfies AuthResponse;
    },
    register: (a) => {
      const req = (a.request ?? {}) as { username?: unknown; email?: unknown; password?: unknown };
      if (typeof req.username !== 'string' || typeof req.email !== 'string' || typeof req.password !== 'string') {
        throw 'invalid args `request` for command `register`: missing field';
      }
      if (state.accounts.some((x) => x.username === req.username)) return failed('Username already exists');
      const account: MockAccount = { username: req.username, email: req.email, password: req.password, id: 100 + state.accounts.length };
      state.accounts.push(account);
      const user = { ...userOf(account, state.accounts.length - 1), expansion: 2, online: false };
      const token = mockToken(user.id, user.username, state.tokenLifetime);
      state.authContext = { username: user.username, token, user_id: user.id };
      return { success: true, message: 'Registration successful', user, token } satisfies AuthResponse;
    },
    refresh_token: (a) => {
      const claims = typeof a.token === 'string' ? claimsOf(a.token) : null;
      const now = Math.floor(Date.now() / 1000);
      if (!claims || typeof claims.exp !== 'number' || claims.exp <= now) return failed('Token refresh failed: Invalid or expired token');
      const id = Number(claims.sub ?? 0);
      const username = claims.username ?? '';
      const token = mockToken(id, username, state.tokenLifetime);
      if (state.authContext?.token === a.token) state.authContext = { username, token, user_id: id };
      const user = { id, username, email: '', expansion: 2, last_login: new Date().toISOString(), online: true, role: 'user', battle_tag: null };
      return { success: true, message: 'Token refreshed successfully', user, token } satisfies AuthResponse;
    },
    sync_auth_context: (a) => {
      const user = a.user as { id?: unknown; username?: unknown; email?: unknown } | undefined;
      if (!user || typeof user.username !== 'string' || typeof user.email !== 'string' || typeof a.token !== 'string') {
        throw 'invalid args `user` for command `sync_auth_context`: missing field `email`';
      }
      state.authContext = { username: user.username, token: a.token, user_id: Number(user.id) };
      return null;
    },
    clear_auth_context: () => {
      state.authContext = null;
      return null;
    },
    save_auth_token: (a) => {
      const key = checkKey(a.storageKey);
      let record: Record<string, unknown>;
      try {
        record = JSON.parse(String(a.tokenData)) as Record<string, unknown>;
      } catch (e) {
        throw `Invalid token data format: ${String(e)}`;
      }
      for (const field of ['token', 'user_data', 'expires_at', 'issued_at']) {
        if (typeof record[field] !== 'string') throw `Invalid token data format: missing field \`${field}\``;
      }
      state.tokenRecords[key] = String(a.tokenData);
      return null;
    },
    load_auth_token: (a) => {
      const key = checkKey(a.storageKey);
      if (!(key in state.tokenRecords)) throw 'No stored token found';
      return state.tokenRecords[key];
    },
    clear_auth_token: (a) => {
      delete state.tokenRecords[checkKey(a.storageKey)];
      return null;
    },
    has_auth_token: (a) => checkKey(a.storageKey) in state.tokenRecords,
    clear_credentials: () => {
      state.hasCredentials = false;
      return null;
    },
    broadcast_login_status: () => {
      if (!state.authContext) throw 'Not authenticated';
      return 'Login status broadcasted successfully';
    },
  };
}
