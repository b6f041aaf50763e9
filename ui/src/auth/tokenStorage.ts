// Where the token record lives: the native token files inside the shell,
// the web view's local storage only where the page runs without it.
import { hasShell, invoke } from '../lib/bridge';
import { DEFAULT_TOKEN_AUTH_CONFIG, TokenAuthException, type TokenAuthConfig, type TokenData, type User } from './types';
import { log } from '../lib/log';

export interface TokenStorage {
  saveToken(data: TokenData): Promise<void>;
  loadToken(): Promise<TokenData | null>;
  clearToken(): Promise<void>;
  hasToken(): Promise<boolean>;
}

/** The stored form: compact JSON, keys in this order, no threshold key when there is none. */
export function serializeTokenData(data: TokenData): string {
  const stored: Record<string, string> = {
    token: data.token,
    user_data: JSON.stringify(data.user),
    expires_at: data.expiresAt.toISOString(),
    issued_at: data.issuedAt.toISOString(),
  };
  if (data.refreshThreshold) stored.refresh_threshold = data.refreshThreshold.toISOString();
  return JSON.stringify(stored);
}

function parseDate(text: unknown, key: string): Date {
  const date = typeof text === 'string' ? new Date(text) : new Date(NaN);
  if (Number.isNaN(date.getTime())) throw new Error(`invalid ${key}`);
  return date;
}

/** Reads the stored form back; throws on text that is not a complete record. */
export function deserializeTokenData(text: string): TokenData {
  const stored = JSON.parse(text) as Record<string, unknown>;
  if (typeof stored !== 'object' || stored === null || typeof stored.token !== 'string' || typeof stored.user_data !== 'string') {
    throw new Error('invalid token record');
  }
  const user = JSON.parse(stored.user_data) as User;
  if (typeof user !== 'object' || user === null) throw new Error('invalid user_data');
  const data: TokenData = {
    token: stored.token,
    user,
    expiresAt: parseDate(stored.expires_at, 'expires_at'),
    issuedAt: parseDate(stored.issued_at, 'issued_at'),
  };
  if (typeof stored.refresh_threshold === 'string' && stored.refresh_threshold !== '') {
    data.refreshThreshold = parseDate(stored.refresh_threshold, 'refresh_threshold');
  }
  return data;
}

const NOTHING_STORED = 'No stored token found';

export class NativeTokenStorage implements TokenStorage {
  private readonly key: string;

  constructor(config: Partial<TokenAuthConfig> = {}) {
    this.key = config.storageKey ?? DEFAULT_TOKEN_AUTH_CONFIG.storageKey;
  }

  async saveToken(data: TokenData): Promise<void> {
    try {
      await invoke('save_auth_token', { tokenData: serializeTokenData(data), storageKey: this.key });
      log.info('[TokenStorage] Token saved successfully');
    } catch (error) {
      log.error('[TokenStorage] Failed to save token:', error);
      throw new TokenAuthException('STORAGE_ERROR', 'Failed to save authentication token', error);
    }
  }

  async loadToken(): Promise<TokenData | null> {
    let text: unknown;
    try {
      text = await invoke('load_auth_token', { storageKey: this.key });
    } catch (error) {
      if (error === NOTHING_STORED || (error instanceof Error && error.message === NOTHING_STORED)) return null;
      log.error('[TokenStorage] Failed to load token:', error);
      throw new TokenAuthException('STORAGE_ERROR', 'Failed to load authentication token', error);
    }
    if (text === null || text === undefined || text === '') return null;
    try {
      if (typeof text !== 'string') throw new Error('the stored token record is not text');
      return deserializeTokenData(text);
    } catch (error) {
      log.error('[TokenStorage] Failed to load token:', error);
      throw new TokenAuthException('STORAGE_ERROR', 'Failed to load authentication token', error);
    }
  }

  async clearToken(): Promise<void> {
    try {
      await invoke('clear_auth_token', { storageKey: this.key });
      log.info('[TokenStorage] Token cleared successfully');
    } catch (error) {
      log.error('[TokenStorage] Failed to clear token:', error);
      throw new TokenAuthException('STORAGE_ERROR', 'Failed to clear authentication token', error);
    }
  }

  async hasToken(): Promise<boolean> {
    try {
      return (await this.loadToken()) !== null;
    } catch (error) {
      log.error('[TokenStorage] Failed to check token existence:', error);
      return false;
    }
  }
}

export class LocalTokenStorage implements TokenStorage {
  private readonly key: string;

  constructor(config: Partial<TokenAuthConfig> = {}) {
    this.key = config.storageKey ?? DEFAULT_TOKEN_AUTH_CONFIG.storageKey;
  }

  async saveToken(data: TokenData): Promise<void> {
    try {
      localStorage.setItem(this.key, serializeTokenData(data));
      log.info('[TokenStorage] Token saved to localStorage');
    } catch (error) {
      throw new TokenAuthException('STORAGE_ERROR', 'Failed to save token to localStorage', error);
    }
  }

  async loadToken(): Promise<TokenData | null> {
    try {
      const text = localStorage.getItem(this.key);
      if (!text) return null;
      return deserializeTokenData(text);
    } catch (error) {
      log.error('[TokenStorage] Failed to load from localStorage:', error);
      return null;
    }
  }

  async clearToken(): Promise<void> {
    try {
      localStorage.removeItem(this.key);
      log.info('[TokenStorage] Token cleared from localStorage');
    } catch (error) {
      throw new TokenAuthException('STORAGE_ERROR', 'Failed to clear token from localStorage', error);
    }
  }

  async hasToken(): Promise<boolean> {
    return localStorage.getItem(this.key) !== null;
  }
}

/** Native files whenever the shell's script interface is there. */
export function createTokenStorage(config: Partial<TokenAuthConfig> = {}): TokenStorage {
  return hasShell() ? new NativeTokenStorage(config) : new LocalTokenStorage(config);
}
