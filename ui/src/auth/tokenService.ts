// The token service (saves, restores, checks, refreshes and clears the token
// record) and the refresh scheduler (one timer before expiry; concurrent
// refresh attempts share one request). Neither touches the auth store.
import { authApi } from './authApi';
import { getSecondsUntilExpiry, validateTokenClaims } from './tokenClaims';
import { getTokenSecurityService } from './tokenSecurity';
import { createTokenStorage, type TokenStorage } from './tokenStorage';
import {
  DEFAULT_TOKEN_AUTH_CONFIG,
  nowSeconds,
  TokenAuthException,
  type AuthResponse,
  type TokenAuthConfig,
  type TokenData,
  type TokenValidationResult,
  type User,
} from './types';
import { keepSecret, log } from '../lib/log';

export type TokenEventName =
  | 'token_expired'
  | 'token_validated'
  | 'token_refreshed'
  | 'token_refresh_failed'
  | 'token_saved'
  | 'token_cleared'
  | 'auto_login_success'
  | 'auto_login_failed'
  | 'token_loaded';

export interface TokenEvent {
  event: TokenEventName;
  timestamp: number;
  [key: string]: unknown;
}

export type TokenEventListener = (event: TokenEvent) => void;

/** A failed auto-login names the user of the record it found, when there was one. */
export type AutoLoginResult = { success: true; user: User } | { success: false; error: string; user?: User };

/**
 * How one refresh ended: a new token; the backend refused the token (only
 * then does the session end); a failure on the way (no answer, a server
 * error: the session stays and the refresh is tried again later); or nothing
 * to do (no record, an unusable token, or the session changed meanwhile).
 */
export type RefreshOutcome = 'refreshed' | 'refused' | 'failed' | 'skipped';

/** The native text of a refresh the backend refused (401 or 403). */
export const REFUSED_REFRESH_MESSAGE = 'Token refresh failed: Invalid or expired token';

/** After a refresh that failed on the way, the next try waits this long, doubling up to the maximum. */
export const REFRESH_RETRY_FIRST_MS = 15_000;
export const REFRESH_RETRY_MAX_MS = 300_000;

export interface JwtClaims {
  exp?: unknown;
  iat?: unknown;
  [key: string]: unknown;
}

/** What the service needs of the native side. */
export interface TokenServiceDeps {
  storage?: TokenStorage;
  refresh?: (token: string) => Promise<AuthResponse>;
}

// setTimeout holds a signed 32-bit delay; a longer wait is taken in steps.
const MAX_TIMER_MS = 2_147_483_647;

export class TokenAuthService {
  readonly config: TokenAuthConfig;
  private ownStorage: TokenStorage | undefined;
  private readonly refresh: (token: string) => Promise<AuthResponse>;
  private readonly listeners = new Map<string, TokenEventListener[]>();
  private readonly scheduler: TokenRefreshService;
  // Bumped by every sign-in and sign-out: a refresh that comes back into a
  // later session neither saves its token nor reports anything.
  private session = 0;

  constructor(config: Partial<TokenAuthConfig> = {}, deps: TokenServiceDeps = {}) {
    this.config = { ...DEFAULT_TOKEN_AUTH_CONFIG, ...config };
    this.ownStorage = deps.storage;
    this.refresh = deps.refresh ?? ((token) => authApi.refreshToken(token));
    this.scheduler = new TokenRefreshService(this.config, this);
  }

  /** Chosen on first use, when the page knows whether the shell is there. */
  get storage(): TokenStorage {
    if (!this.ownStorage) this.ownStorage = createTokenStorage(this.config);
    return this.ownStorage;
  }

  get refreshScheduler(): TokenRefreshService {
    return this.scheduler;
  }

  async validateToken(token?: string): Promise<TokenValidationResult> {
    try {
      let subject = token;
      if (!subject) {
        subject = (await this.getStoredToken())?.token;
        if (!subject) return { isValid: false, isExpired: false, needsRefresh: false, error: 'No token available' };
      }
      const claims = this.parseJWTClaims(subject);
      // A token without a numeric expiry cannot be judged valid.
      if (!claims || !Number.isFinite(claims.exp)) {
        return { isValid: false, isExpired: false, needsRefresh: false, error: 'Invalid token format' };
      }
      const exp = claims.exp as number;
      const now = nowSeconds();
      if (exp <= now + this.config.clockSkewToleranceSeconds) {
        this.emit('token_expired', { tokenData: await this.getStoredToken() });
        return { isValid: false, isExpired: true, needsRefresh: false, expiresIn: 0, error: 'Token has expired' };
      }
      const iat = Number.isFinite(claims.iat) ? (claims.iat as number) : exp;
      const result: TokenValidationResult = {
        isValid: true,
        isExpired: false,
        needsRefresh: exp - now <= ((exp - iat) * this.config.refreshThresholdPercent) / 100,
        expiresIn: exp - now,
      };
      this.emit('token_validated', { tokenData: await this.getStoredToken() });
      return result;
    } catch (error) {
      log.error('[TokenAuth] Token validation failed:', error);
      return {
        isValid: false,
        isExpired: false,
        needsRefresh: false,
        error: error instanceof Error && error.message ? error.message : 'Validation failed',
      };
    }
  }

  /** Builds the record; throws with the given text when the claims cannot be read. */
  private buildRecord(user: User, token: string, invalidText: string): TokenData {
    keepSecret(token);
    const claims = this.parseJWTClaims(token);
    if (!claims || !Number.isFinite(claims.exp) || !Number.isFinite(claims.iat)) throw new Error(invalidText);
    const exp = claims.exp as number;
    const iat = claims.iat as number;
    const threshold = iat + ((exp - iat) * this.config.refreshThresholdPercent) / 100;
    return {
      token,
      user,
      expiresAt: new Date(exp * 1000),
      issuedAt: new Date(iat * 1000),
      refreshThreshold: new Date(threshold * 1000),
    };
  }

  async refreshToken(token: string): Promise<TokenData | null> {
    const result = await this.refreshWithOutcome(token);
    if (result.outcome === 'failed') throw new TokenAuthException('REFRESH_FAILED', 'Failed to refresh token', result.error);
    return result.record ?? null;
  }

  /** One refresh of `token` with how it ended; never throws. */
  async refreshWithOutcome(token: string): Promise<{ outcome: RefreshOutcome; record?: TokenData; error?: unknown }> {
    const session = this.session;
    try {
      log.info('[TokenAuth] Attempting token refresh...');
      const response = await this.refresh(token);
      if (session !== this.session) {
        log.info('[TokenAuth] Token refresh answered after the session changed; its result is dropped');
        return { outcome: 'skipped' };
      }
      if (response && response.success === true && response.user && response.token) {
        log.info('[TokenAuth] Token refresh successful');
        const record = this.buildRecord(response.user, response.token, 'Invalid refreshed token format');
        await this.storage.saveToken(record);
        if (session !== this.session) return { outcome: 'skipped' };
        this.emit('token_refreshed', { tokenData: record });
        if (this.config.enableAutoRefresh) this.scheduleTokenRefresh(record);
        log.info('[TokenAuth] Token refreshed and saved successfully');
        return { outcome: 'refreshed', record };
      }
      const message = response?.message;
      log.error('[TokenAuth] Token refresh failed:', message);
      const error = new Error(message || 'Refresh failed');
      // Only a refusal of the token ends the session; a server error is tried again.
      const refused = message === REFUSED_REFRESH_MESSAGE;
      this.emit('token_refresh_failed', { error, refused });
      return refused ? { outcome: 'refused' } : { outcome: 'failed', error };
    } catch (error) {
      log.error('[TokenAuth] Token refresh failed:', error);
      if (session !== this.session) return { outcome: 'skipped' };
      this.emit('token_refresh_failed', { error, refused: false });
      return { outcome: 'failed', error };
    }
  }

  /**
   * Refreshes the current token (the stored record's), sharing a refresh
   * that is already running: the one road every refresh of the page takes.
   */
  refreshCurrentToken(): Promise<RefreshOutcome> {
    return this.scheduler.attemptRefreshOutcome();
  }

  async saveAuthenticationResult(user: User, token: string): Promise<void> {
    try {
      const record = this.buildRecord(user, token, 'Invalid token format');
      this.session += 1;
      await this.storage.saveToken(record);
      this.emit('token_saved', { tokenData: record });
      if (this.config.enableAutoRefresh) this.scheduleTokenRefresh(record);
      log.info('[TokenAuth] Authentication result saved successfully');
    } catch (error) {
      log.error('[TokenAuth] Failed to save authentication result:', error);
      throw new TokenAuthException('STORAGE_ERROR', 'Failed to save authentication result', error);
    }
  }

  async clearAuthentication(): Promise<void> {
    try {
      this.session += 1;
      this.cancelTokenRefresh();
      const record = await this.storage.loadToken();
      if (record) getTokenSecurityService().secureTokenCleanup(record);
      await this.storage.clearToken();
      this.emit('token_cleared', {});
      log.info('[TokenAuth] Authentication cleared successfully with secure cleanup');
    } catch (error) {
      log.error('[TokenAuth] Failed to clear authentication:', error);
      throw new TokenAuthException('STORAGE_ERROR', 'Failed to clear authentication', error);
    }
  }

  async attemptAutoLogin(): Promise<AutoLoginResult> {
    try {
      const record = await this.getStoredToken();
      if (!record) return { success: false, error: 'No stored token found' };
      const result = await this.validateToken(record.token);
      if (result.isValid) {
        this.emit('auto_login_success', { tokenData: record });
        if (result.needsRefresh && this.config.enableAutoRefresh) this.scheduleTokenRefresh(record);
        log.info('[TokenAuth] Auto-login successful for user:', record.user?.username);
        return { success: true, user: record.user };
      }
      await this.clearAuthentication();
      const error = result.error || 'Invalid token';
      this.emit('auto_login_failed', { error: new Error(error) });
      return { success: false, error, user: record.user };
    } catch (error) {
      log.error('[TokenAuth] Auto-login failed:', error);
      this.emit('auto_login_failed', { error });
      return { success: false, error: error instanceof Error && error.message ? error.message : 'Auto-login failed' };
    }
  }

  async isAutoLoginAvailable(): Promise<boolean> {
    try {
      if (!(await this.storage.hasToken())) return false;
      return (await this.validateToken()).isValid;
    } catch (error) {
      log.error('[TokenAuth] Failed to check auto-login availability:', error);
      return false;
    }
  }

  async getStoredToken(): Promise<TokenData | null> {
    try {
      const record = await this.storage.loadToken();
      if (record) {
        keepSecret(record.token);
        this.emit('token_loaded', { tokenData: record });
      }
      return record;
    } catch (error) {
      log.error('[TokenAuth] Failed to get stored token:', error);
      return null;
    }
  }

  parseJWTClaims(token: string): JwtClaims | null {
    try {
      const parts = token.split('.');
      if (parts.length !== 3) return null;
      const text = atob(parts[1].replace(/-/g, '+').replace(/_/g, '/'));
      const claims = JSON.parse(text) as unknown;
      // A payload that is JSON but no object carries no claims.
      return typeof claims === 'object' && claims !== null && !Array.isArray(claims) ? (claims as JwtClaims) : null;
    } catch (error) {
      log.error('[TokenAuth] Failed to parse JWT claims:', error);
      return null;
    }
  }

  getTokenExpiration(token: string): Date | null {
    const exp = this.parseJWTClaims(token)?.exp;
    return Number.isFinite(exp) ? new Date((exp as number) * 1000) : null;
  }

  isTokenExpired(token: string): boolean {
    const expiry = this.getTokenExpiration(token);
    if (!expiry) return true;
    return expiry.getTime() / 1000 <= nowSeconds() + this.config.clockSkewToleranceSeconds;
  }

  shouldRefreshToken(data: TokenData): boolean {
    if (!data.refreshThreshold) return false;
    return nowSeconds() >= data.refreshThreshold.getTime() / 1000;
  }

  scheduleTokenRefresh(data: TokenData | null | undefined): void {
    this.cancelTokenRefresh();
    if (!data) {
      log.info('[TokenAuth] No token data provided for refresh scheduling');
      return;
    }
    try {
      this.scheduler.scheduleRefresh(data);
      log.info('[TokenAuth] Token refresh scheduled successfully');
    } catch (error) {
      log.error('[TokenAuth] Failed to schedule token refresh:', error);
    }
  }

  cancelTokenRefresh(): void {
    try {
      this.scheduler.cancelRefresh();
    } catch {
      // Nothing was scheduled.
    }
  }

  addEventListener(event: TokenEventName, listener: TokenEventListener): void {
    const list = this.listeners.get(event) ?? [];
    list.push(listener);
    this.listeners.set(event, list);
  }

  removeEventListener(event: TokenEventName, listener: TokenEventListener): void {
    const list = this.listeners.get(event);
    if (!list) return;
    const at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
  }

  private emit(event: TokenEventName, payload: Record<string, unknown>): void {
    const list = this.listeners.get(event);
    if (!list || list.length === 0) return;
    const data: TokenEvent = { event, timestamp: Date.now(), ...payload };
    for (const listener of [...list]) {
      try {
        listener(data);
      } catch (error) {
        log.error(`[TokenAuth] Event listener error for ${event}:`, error);
      }
    }
  }
}

export class TokenRefreshService {
  private readonly config: TokenAuthConfig;
  private readonly tokens: Pick<TokenAuthService, 'getStoredToken' | 'refreshWithOutcome'>;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private waiters: Array<(outcome: RefreshOutcome) => void> = [];
  private retryMs = REFRESH_RETRY_FIRST_MS;

  constructor(config: TokenAuthConfig, tokens: Pick<TokenAuthService, 'getStoredToken' | 'refreshWithOutcome'>) {
    this.config = config;
    this.tokens = tokens;
  }

  scheduleRefresh(data: TokenData): void {
    this.cancelRefresh();
    this.retryMs = REFRESH_RETRY_FIRST_MS;
    if (!this.config.enableAutoRefresh) return;
    const left = getSecondsUntilExpiry(data.token);
    if (!left) {
      log.info('[TokenRefresh] Token already expired, cannot schedule refresh');
      return;
    }
    const delay = Math.max(0, (left * (100 - this.config.refreshThresholdPercent)) / 100);
    log.info(`[TokenRefresh] Scheduling refresh in ${Math.floor(delay)} seconds`);
    this.startTimer(delay * 1000, () => void this.attemptRefresh());
  }

  private startTimer(ms: number, fire: () => void): void {
    if (ms > MAX_TIMER_MS) {
      this.timer = setTimeout(() => this.startTimer(ms - MAX_TIMER_MS, fire), MAX_TIMER_MS);
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      fire();
    }, ms);
  }

  cancelRefresh(): void {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
    log.info('[TokenRefresh] Scheduled refresh cancelled');
  }

  async attemptRefresh(): Promise<boolean> {
    return (await this.attemptRefreshOutcome()) === 'refreshed';
  }

  /** A refresh of the stored token; callers while one runs share its outcome. */
  async attemptRefreshOutcome(): Promise<RefreshOutcome> {
    if (this.running) return new Promise<RefreshOutcome>((resolve) => this.waiters.push(resolve));
    this.running = true;
    log.info('[TokenRefresh] Attempting token refresh...');
    let outcome: RefreshOutcome = 'skipped';
    try {
      const record = await this.tokens.getStoredToken();
      if (!record) {
        log.info('[TokenRefresh] No token to refresh');
      } else if (!validateTokenClaims(record.token).isValid) {
        log.info('[TokenRefresh] Current token is invalid, cannot refresh');
      } else {
        const result = await this.tokens.refreshWithOutcome(record.token);
        outcome = result.outcome;
        if (result.outcome === 'refreshed' && result.record) {
          log.info('[TokenRefresh] Token refreshed successfully');
          this.retryMs = REFRESH_RETRY_FIRST_MS;
          this.scheduleRefresh(result.record);
        } else if (result.outcome === 'failed') {
          // No answer or a server error: the token still stands; try again later.
          log.info(`[TokenRefresh] Token refresh failed, trying again in ${Math.round(this.retryMs / 1000)} seconds`);
          this.cancelRefresh();
          if (this.config.enableAutoRefresh) this.startTimer(this.retryMs, () => void this.attemptRefresh());
          this.retryMs = Math.min(this.retryMs * 2, REFRESH_RETRY_MAX_MS);
        } else {
          log.info('[TokenRefresh] Token refresh failed');
        }
      }
    } catch (error) {
      log.error('[TokenRefresh] Token refresh failed:', error);
      outcome = 'failed';
    }
    const waiting = this.waiters;
    this.waiters = [];
    for (const resolve of waiting) {
      try {
        resolve(outcome);
      } catch (error) {
        log.error('[TokenRefresh] Error in refresh callback:', error);
      }
    }
    this.running = false;
    return outcome;
  }

  async checkAndRefreshIfNeeded(): Promise<boolean> {
    try {
      const record = await this.tokens.getStoredToken();
      if (!record) return false;
      const check = validateTokenClaims(record.token, { refreshThresholdPercent: this.config.refreshThresholdPercent });
      if (check.isValid && check.needsRefresh) return this.attemptRefresh();
      return true;
    } catch (error) {
      log.error('[TokenRefresh] Error checking token refresh status:', error);
      return false;
    }
  }

  getRefreshStatus(): { isRefreshing: boolean; hasScheduledRefresh: boolean } {
    return { isRefreshing: this.running, hasScheduledRefresh: this.timer !== null };
  }

  destroy(): void {
    this.cancelRefresh();
    this.retryMs = REFRESH_RETRY_FIRST_MS;
    this.waiters = [];
    this.running = false;
  }
}

let tokenService: TokenAuthService | null = null;

/** The page's one token service; the first call's settings stick. */
export function getTokenAuthService(config?: Partial<TokenAuthConfig>): TokenAuthService {
  if (!tokenService) tokenService = new TokenAuthService(config);
  return tokenService;
}

/** The page's one refresh scheduler (that of the token service). */
export function getTokenRefreshService(config?: TokenAuthConfig): TokenRefreshService {
  if (!tokenService && !config) throw new Error('TokenRefreshService requires config on first initialization');
  return getTokenAuthService(config).refreshScheduler;
}
