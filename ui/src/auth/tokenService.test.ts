import { mockToken } from '../lib/mock-accounts';
import { log, MASK } from '../lib/log';
import { validateTokenClaims } from './tokenClaims';
import { TokenAuthService } from './tokenService';
import type { TokenStorage } from './tokenStorage';
import { TokenAuthException, type AuthResponse, type TokenData, type User } from './types';

const NOW = Date.UTC(2026, 0, 1, 12, 0, 0);
const now = NOW / 1000;
const ana: User = { id: 7, username: 'ana', email: 'ana@example.org' };

class MemoryStorage implements TokenStorage {
  record: TokenData | null = null;
  saves = 0;
  failClear = false;
  async saveToken(d: TokenData) {
    this.saves++;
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

interface Rig {
  service: TokenAuthService;
  storage: MemoryStorage;
  refreshCalls: string[];
  /** What the next refresh answers; a function may hold it open. */
  answer: (token: string) => Promise<AuthResponse>;
  logs: string[];
}

function rig(): Rig {
  const storage = new MemoryStorage();
  const r: Rig = {
    storage,
    refreshCalls: [],
    logs: [],
    answer: async () => ({ success: true, message: 'Token refreshed successfully', user: ana, token: mockToken(7, 'ana', 3600) }),
    service: undefined as unknown as TokenAuthService,
  };
  r.service = new TokenAuthService(
    {},
    {
      storage,
      refresh: (token) => {
        r.refreshCalls.push(token);
        return r.answer(token);
      },
    },
  );
  return r;
}

let logs: string[];
beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...a: unknown[]) => void logs.push(a.map(String).join(' ')));
  }
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const record = (token: string, user: User = ana): TokenData => ({
  token,
  user,
  expiresAt: new Date((now + 3600) * 1000),
  issuedAt: new Date(now * 1000),
});

describe('saving a sign-in and the three refresh rules', () => {
  it('a one-hour token: threshold 2880 s after iat, refresh scheduled in 720 s, windows at 720 s and 2880 s', async () => {
    const r = rig();
    const token = mockToken(7, 'ana', 3600, now);
    await r.service.saveAuthenticationResult(ana, token);
    const saved = r.storage.record!;
    expect(saved.issuedAt.getTime()).toBe(NOW);
    expect(saved.expiresAt.getTime()).toBe(NOW + 3600_000);
    expect(saved.refreshThreshold!.getTime()).toBe(NOW + 2880_000);
    expect(logs).toContain('[TokenRefresh] Scheduling refresh in 720 seconds');
    expect(r.service.refreshScheduler.getRefreshStatus().hasScheduledRefresh).toBe(true);

    // The token service's window opens at 720 s, the claims check's at 2880 s.
    vi.setSystemTime(NOW + 719_000);
    expect((await r.service.validateToken(token)).needsRefresh).toBe(false);
    vi.setSystemTime(NOW + 720_000);
    expect((await r.service.validateToken(token)).needsRefresh).toBe(true);
    expect(validateTokenClaims(token).needsRefresh).toBe(false);
    vi.setSystemTime(NOW + 2880_000);
    expect(validateTokenClaims(token).needsRefresh).toBe(true);
  });

  it('the scheduled refresh fires after 720 s, renews the record and schedules the next one from the new token', async () => {
    const r = rig();
    await r.service.saveAuthenticationResult(ana, mockToken(7, 'ana', 3600, now));
    await vi.advanceTimersByTimeAsync(719_000);
    expect(r.refreshCalls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(r.refreshCalls).toHaveLength(1);
    // The new token was issued at 720 s and runs one hour: 20 % of it is left-to-run 720 s again.
    expect(r.storage.record!.issuedAt.getTime()).toBe(NOW + 720_000);
    expect(logs.filter((l) => l === '[TokenRefresh] Scheduling refresh in 720 seconds')).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(720_000);
    expect(r.refreshCalls).toHaveLength(2);
  });

  it('a token that is no JSON Web Token is not saved and throws STORAGE_ERROR', async () => {
    const r = rig();
    const error = await r.service.saveAuthenticationResult(ana, 'abcdefghijk').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TokenAuthException);
    expect(error).toMatchObject({ type: 'STORAGE_ERROR', message: 'Failed to save authentication result', name: 'TokenAuthException' });
    expect(r.storage.saves).toBe(0);
  });
});

describe('validateToken', () => {
  it.each([
    ['nothing stored and no token', undefined, 'No token available', false],
    ['a token without three parts', 'a.b', 'Invalid token format', false],
    ['a JWT-shaped token with no exp', `a.${btoa(JSON.stringify({ sub: '1' }))}.c`, 'Invalid token format', false],
    ['within 300 s of exp', mockToken(7, 'ana', 3600, now - 3400), 'Token has expired', true],
  ])('%s', async (_n, token, error, expired) => {
    const r = rig();
    const check = await r.service.validateToken(token);
    expect(check).toMatchObject({ isValid: false, isExpired: expired, needsRefresh: false, error });
  });

  it('without an argument the stored token is checked', async () => {
    const r = rig();
    r.storage.record = record(mockToken(7, 'ana', 3600, now));
    expect(await r.service.validateToken()).toEqual({ isValid: true, isExpired: false, needsRefresh: false, expiresIn: 3600 });
  });
});

describe('auto-login', () => {
  it('less than 20 % of the lifetime used: signed in, nothing scheduled', async () => {
    const r = rig();
    r.storage.record = record(mockToken(7, 'ana', 3600, now - 600));
    expect(await r.service.attemptAutoLogin()).toEqual({ success: true, user: ana });
    expect(r.service.refreshScheduler.getRefreshStatus().hasScheduledRefresh).toBe(false);
  });

  it('past 20 %: a refresh after 20 % of the remaining time', async () => {
    const r = rig();
    r.storage.record = record(mockToken(7, 'ana', 3600, now - 1000));
    expect((await r.service.attemptAutoLogin()).success).toBe(true);
    // 2600 s remain; 20 % of that is 520 s.
    expect(logs).toContain('[TokenRefresh] Scheduling refresh in 520 seconds');
    await vi.advanceTimersByTimeAsync(519_000);
    expect(r.refreshCalls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(r.refreshCalls).toHaveLength(1);
  });

  it('an expired token deletes the record and says why', async () => {
    const r = rig();
    r.storage.record = record(mockToken(7, 'ana', 3600, now - 7200));
    expect(await r.service.attemptAutoLogin()).toEqual({ success: false, error: 'Token has expired', user: ana });
    expect(r.storage.record).toBeNull();
  });

  it('no record, or a record that cannot be cleared', async () => {
    const r = rig();
    expect(await r.service.attemptAutoLogin()).toEqual({ success: false, error: 'No stored token found' });
    r.storage.record = record('abcdefghijk');
    r.storage.failClear = true;
    expect(await r.service.attemptAutoLogin()).toEqual({ success: false, error: 'Failed to clear authentication' });
  });
});

describe('refreshing', () => {
  it('two callers joining a running refresh share its one request and its flag', async () => {
    const r = rig();
    r.storage.record = record(mockToken(7, 'ana', 3600, now));
    let release!: () => void;
    r.answer = () =>
      new Promise((ok) => {
        release = () => ok({ success: true, message: '', user: ana, token: mockToken(7, 'ana', 3600) });
      });
    const scheduler = r.service.refreshScheduler;
    const first = scheduler.attemptRefresh();
    await vi.advanceTimersByTimeAsync(0);
    const second = scheduler.attemptRefresh();
    const third = scheduler.attemptRefresh();
    expect(scheduler.getRefreshStatus().isRefreshing).toBe(true);
    release();
    expect(await Promise.all([first, second, third])).toEqual([true, true, true]);
    expect(r.refreshCalls).toHaveLength(1);
    expect(scheduler.getRefreshStatus().isRefreshing).toBe(false);
  });

  it('shared failure: every caller gets false', async () => {
    const r = rig();
    r.storage.record = record(mockToken(7, 'ana', 3600, now));
    let release!: () => void;
    r.answer = () => new Promise((_ok, fail) => (release = () => fail('Failed to call refresh endpoint: timeout')));
    const s = r.service.refreshScheduler;
    const all = [s.attemptRefresh()];
    await vi.advanceTimersByTimeAsync(0);
    all.push(s.attemptRefresh(), s.attemptRefresh());
    release();
    expect(await Promise.all(all)).toEqual([false, false, false]);
    expect(r.refreshCalls).toHaveLength(1);
  });

  it('a refusal gives null, keeps the record and schedules nothing', async () => {
    const r = rig();
    const old = record(mockToken(7, 'ana', 3600, now));
    r.storage.record = old;
    r.answer = async () => ({ success: false, message: 'Token refresh failed: Invalid or expired token', user: null, token: null });
    expect(await r.service.refreshToken(old.token)).toBeNull();
    expect(r.storage.record).toEqual(old);
    expect(r.service.refreshScheduler.getRefreshStatus().hasScheduledRefresh).toBe(false);
  });

  it('a refreshed token that is no JWT throws REFRESH_FAILED and leaves the record as it was', async () => {
    const r = rig();
    const old = record(mockToken(7, 'ana', 3600, now));
    r.storage.record = old;
    r.answer = async () => ({ success: true, message: '', user: ana, token: 'abcdefghijk' });
    const error = await r.service.refreshToken(old.token).catch((e: unknown) => e);
    expect(error).toMatchObject({ type: 'REFRESH_FAILED', message: 'Failed to refresh token' });
    expect(((error as TokenAuthException).originalError as Error).message).toBe('Invalid refreshed token format');
    expect(r.storage.record).toEqual(old);
  });

  it('the scheduler refuses a token within 300 s of exp and sends nothing', async () => {
    const r = rig();
    r.storage.record = record(mockToken(7, 'ana', 3600, now - 3400));
    expect(await r.service.refreshScheduler.attemptRefresh()).toBe(false);
    expect(logs).toContain('[TokenRefresh] Current token is invalid, cannot refresh');
    expect(r.refreshCalls).toHaveLength(0);
  });

  it('no schedule for an expired or undecodable token; a new schedule replaces the old timer', async () => {
    const r = rig();
    const s = r.service.refreshScheduler;
    s.scheduleRefresh(record(mockToken(7, 'ana', 100, now - 200)));
    s.scheduleRefresh(record('abcdefghijk'));
    expect(logs.filter((l) => l === '[TokenRefresh] Token already expired, cannot schedule refresh')).toHaveLength(2);
    expect(s.getRefreshStatus().hasScheduledRefresh).toBe(false);
    r.storage.record = record(mockToken(7, 'ana', 3600, now));
    s.scheduleRefresh(record(mockToken(7, 'ana', 1000, now)));
    s.scheduleRefresh(record(mockToken(7, 'ana', 3600, now)));
    await vi.advanceTimersByTimeAsync(300_000);
    expect(r.refreshCalls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(420_000);
    expect(r.refreshCalls).toHaveLength(1);
  });

  it('a very long wait is taken in steps and still fires on time', async () => {
    const r = rig();
    const year = 365 * 24 * 3600;
    const token = mockToken(7, 'ana', year, now);
    r.storage.record = record(token);
    r.service.refreshScheduler.scheduleRefresh(record(token));
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.refreshCalls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(year * 200 - 1000);
    expect(r.refreshCalls).toHaveLength(1);
  });

  it('clearing cancels the schedule', async () => {
    const r = rig();
    await r.service.saveAuthenticationResult(ana, mockToken(7, 'ana', 3600, now));
    await r.service.clearAuthentication();
    expect(r.storage.record).toBeNull();
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(r.refreshCalls).toHaveLength(0);
  });
});

describe('events', () => {
  it('a throwing listener is logged and the others still run; removal takes the first registration', async () => {
    const r = rig();
    const seen: string[] = [];
    const bad = () => {
      throw new Error('boom');
    };
    const good = (e: { event: string }) => void seen.push(e.event);
    r.service.addEventListener('token_saved', bad);
    r.service.addEventListener('token_saved', good);
    r.service.addEventListener('token_saved', good);
    await r.service.saveAuthenticationResult(ana, mockToken(7, 'ana', 3600, now));
    expect(seen).toEqual(['token_saved', 'token_saved']);
    expect(logs.some((l) => l.startsWith('[TokenAuth] Event listener error for token_saved:'))).toBe(true);
    r.service.removeEventListener('token_saved', good);
    await r.service.saveAuthenticationResult(ana, mockToken(7, 'ana', 3600, now));
    expect(seen).toHaveLength(3);
  });
});

describe('tokens in log lines', () => {
  it('the tokens of a sign-in, a refresh and a restored record show as the mask in every later line', async () => {
    const r = rig();
    const signedIn = mockToken(7, 'ana', 3600);
    const refreshed = mockToken(7, 'ana', 7200);
    const restored = mockToken(8, 'bob', 3600);
    r.answer = async () => ({ success: true, message: 'Token refreshed successfully', user: ana, token: refreshed });
    await r.service.saveAuthenticationResult(ana, signedIn);
    await r.service.refreshToken(signedIn);
    const other = rig();
    other.storage.record = record(restored);
    await other.service.getStoredToken();
    log.error('[Test] failed for', signedIn, `Bearer ${refreshed}`, new Error(`refused ${restored}`));
    expect(logs[logs.length - 1]).toBe(`[Test] failed for ${MASK} Bearer ${MASK} Error: refused ${MASK}`);
  });
});
