import { describe, expect, it } from 'vitest';
import { LONG_OUTAGE_KEY, LONG_OUTAGE_MS, longOutageMs, msUntilLong, outagePhase, type OutageView } from './outage';

const T0 = 1_000_000;
const base: OutageView = { isAuthenticated: false, isConnected: false, isConnecting: true, authenticationError: null, lostAt: T0 };

describe('a notice for a short drop, the connection face for a long one', () => {
  it.each<[string, Partial<OutageView>, number, string]>([
    ['authenticated', { isAuthenticated: true, isConnected: true, isConnecting: false }, 0, 'none'],
    ['never authenticated since sign-in', { lostAt: null }, 0, 'long'],
    ['3 s into a drop, reconnecting', {}, 3000, 'short'],
    ['open again, not yet accepted', { isConnected: true, isConnecting: false }, 3000, 'short'],
    ['just under the threshold', {}, LONG_OUTAGE_MS - 1, 'short'],
    ['at the threshold', {}, LONG_OUTAGE_MS, 'long'],
    ['two minutes', {}, 120_000, 'long'],
    ['reconnecting gave up (or the server closed with 1000)', { isConnecting: false }, 3000, 'long'],
    ['the backend refused the session', { isConnected: true, isConnecting: false, authenticationError: 'Invalid token' }, 1000, 'long'],
  ])('%s', (_what, change, elapsed, phase) => {
    expect(outagePhase({ ...base, ...change }, T0 + elapsed, LONG_OUTAGE_MS)).toBe(phase);
  });

  it('says how long a short outage has left, and nothing once the phase cannot change by time', () => {
    expect(msUntilLong(base, T0 + 3000, 20_000)).toBe(17_000);
    expect(msUntilLong(base, T0 + 20_000, 20_000)).toBeNull();
    expect(msUntilLong({ ...base, isConnecting: false }, T0, 20_000)).toBeNull();
  });

  it('reads the threshold from session storage only when it is a whole number', () => {
    const storage = (v: string | null) => ({ getItem: (k: string) => (k === LONG_OUTAGE_KEY ? v : null) });
    expect(longOutageMs(storage('4000'))).toBe(4000);
    expect(longOutageMs(storage(' 250 '))).toBe(250);
    expect(longOutageMs(storage('-1'))).toBe(LONG_OUTAGE_MS);
    expect(longOutageMs(storage('soon'))).toBe(LONG_OUTAGE_MS);
    expect(longOutageMs(storage(null))).toBe(LONG_OUTAGE_MS);
    expect(
      longOutageMs({
        getItem: () => {
          throw new Error('denied');
        },
      }),
    ).toBe(LONG_OUTAGE_MS);
  });
});
