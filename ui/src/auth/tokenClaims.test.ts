import { mockToken } from '../lib/mock-accounts';
import { getSecondsUntilExpiry, isPastRefreshThreshold, parseTokenClaims, validateTokenClaims } from './tokenClaims';
import { TokenSecurityService } from './tokenSecurity';

const NOW = Date.UTC(2026, 0, 1, 12, 0, 0);
const now = NOW / 1000;
const b64 = (o: unknown) => btoa(JSON.stringify(o)).replace(/=+$/, '');

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('claims of odd tokens', () => {
  it.each([
    ['not a text', 42],
    ['empty', ''],
    ['no dots (a local fallback placeholder)', 'abcdefghijk'],
    ['two parts', `${b64({ alg: 'HS256' })}.${b64({ sub: '1', exp: now + 60, iat: now })}`],
    ['four parts', `a.${b64({ sub: '1', exp: now + 60, iat: now })}.c.d`],
    ['bad Base64 in the payload', 'a.%%%%.c'],
    ['a payload that is no JSON', `a.${btoa('not json')}.c`],
    ['no exp', `a.${b64({ sub: '1', iat: now })}.c`],
    ['no iat', `a.${b64({ sub: '1', exp: now + 600 })}.c`],
    ['no sub', `a.${b64({ exp: now + 600, iat: now })}.c`],
    ['exp zero', `a.${b64({ sub: '1', exp: 0, iat: now })}.c`],
    ['exp as text', `a.${b64({ sub: '1', exp: 'soon', iat: now })}.c`],
    ['a JSON array payload', `a.${b64([1, 2])}.c`],
  ])('%s: no claims, and the check says "Invalid token format"', (_name, token) => {
    expect(parseTokenClaims(token)).toBeNull();
    expect(getSecondsUntilExpiry(token as string)).toBeNull();
    expect(isPastRefreshThreshold(token as string)).toBe(false);
    const check = validateTokenClaims(token);
    expect(check.isValid).toBe(false);
    expect(check.isExpired).toBe(false);
    expect(check.error).toBe(typeof token === 'string' && token !== '' ? 'Invalid token format' : 'No token provided');
  });

  it('reads a padded or unpadded URL-safe payload', () => {
    // "?>" encodes to "Pz4" in Base64url, so the mapping of "-" and "_" matters.
    const payload = btoa(JSON.stringify({ sub: '?>?>', exp: now + 900, iat: now }))
      .replace(/\+/g, '-')
      .replace(/\//g, '_');
    expect(parseTokenClaims(`h.${payload}.s`)?.sub).toBe('?>?>');
    expect(parseTokenClaims(`h.${payload.replace(/=+$/, '')}.s`)?.sub).toBe('?>?>');
  });

  it('"Token parsing failed" when the format is not required', () => {
    expect(validateTokenClaims('x.y', { requireValidFormat: false }).error).toBe('Token parsing failed');
  });
});

describe('expiry with clock-skew tolerance', () => {
  it.each([
    // seconds until exp, expired?, error
    [200, true, 'Token expired -200 seconds ago'],
    [300, true, 'Token expired -300 seconds ago'],
    [301, false, undefined],
    [400, false, undefined],
    [-50, true, 'Token expired 50 seconds ago'],
  ])('exp %i s ahead: expired %s', (ahead, expired, error) => {
    const token = mockToken(1, 'ana', ahead + 3600, now - 3600);
    const check = validateTokenClaims(token);
    expect(check.isExpired).toBe(expired);
    expect(check.isValid).toBe(!expired);
    expect(check.error).toBe(error);
    expect(check.expiresIn).toBe(expired ? 0 : ahead);
  });

  it('a tolerance of its own moves the line', () => {
    const token = mockToken(1, 'ana', 200, now);
    expect(validateTokenClaims(token, { clockSkewToleranceSeconds: 100 }).isValid).toBe(true);
  });

  it('seconds until expiry never go below zero', () => {
    expect(getSecondsUntilExpiry(mockToken(1, 'ana', 100, now - 500))).toBe(0);
    expect(getSecondsUntilExpiry(mockToken(1, 'ana', 1000, now))).toBe(1000);
  });
});

describe('refresh due by the share of the lifetime used', () => {
  it('issued now and valid 1000 s: due only from 800 s on', () => {
    const token = mockToken(1, 'ana', 1000, now);
    expect(validateTokenClaims(token).needsRefresh).toBe(false);
    vi.setSystemTime(NOW + 799_000);
    expect(validateTokenClaims(token, { clockSkewToleranceSeconds: 0 }).needsRefresh).toBe(false);
    vi.setSystemTime(NOW + 800_000);
    expect(validateTokenClaims(token, { clockSkewToleranceSeconds: 0 }).needsRefresh).toBe(true);
  });

  it('a percent of its own', () => {
    const token = mockToken(1, 'ana', 1000, now - 500);
    expect(isPastRefreshThreshold(token, 50)).toBe(true);
    expect(isPastRefreshThreshold(token, 51)).toBe(false);
  });
});

describe('token security checks', () => {
  const record = (token: string) => ({
    token,
    user: { id: 1, username: 'ana', email: 'a@b.cd' },
    expiresAt: new Date(),
    issuedAt: new Date(),
  });

  it('a token issued 30 hours ago: one age warning naming 30 hours, not secure', () => {
    const service = new TokenSecurityService();
    const check = service.validateTokenSecurity(record(mockToken(1, 'ana', 40 * 3600, now - 30 * 3600)));
    expect(check).toEqual({
      isSecure: false,
      warnings: ['Token age (30 hours) exceeds maximum allowed age'],
      recommendations: ['Force user re-authentication'],
    });
    expect(service.getSecuritySummary().recommendations).toEqual(['Consider reducing token lifetime']);
  });

  it('a fresh well-formed token is secure; a short signature fails the structure check', () => {
    const service = new TokenSecurityService();
    const good = mockToken(1, 'ana', 3600, now);
    expect(service.validateTokenSecurity(record(good)).isSecure).toBe(true);
    const short = good.slice(0, good.lastIndexOf('.') + 1) + 's'.repeat(31);
    expect(service.validateTokenStructure(short)).toBe(false);
    expect(service.validateTokenSecurity(record(short))).toMatchObject({ isSecure: false, warnings: ['Token structure validation failed'] });
    expect(service.validateTokenSecurity(record('abcdefghijk')).warnings).toEqual(['Invalid token format']);
  });

  it('keeps at most the newest 100 security events', () => {
    const service = new TokenSecurityService();
    for (let i = 0; i < 130; i++) service.logSecurityEvent('unusual_login_pattern', { i });
    const recent = service.getRecentSecurityEvents(60_000);
    expect(recent).toHaveLength(100);
    expect(recent[0].details.i).toBe(30);
  });

  it('the clean-up overwrites the token with as many characters and nulls the user', () => {
    const service = new TokenSecurityService();
    const data = record(mockToken(1, 'ana', 3600, now));
    const before = data.token;
    service.secureTokenCleanup(data);
    expect(data.token).toHaveLength(before.length);
    expect(data.token).not.toBe(before);
    expect(data.user).toEqual({ id: null, username: null, email: null });
  });
});
