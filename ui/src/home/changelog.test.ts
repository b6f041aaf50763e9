import { CHANGELOG_CACHE_KEY, demoChangelog, formatCardDate, loadChangelog, LOAD_ERROR, type ChangelogSources } from './changelog';
import { itInTimeZones } from '../test/timeZones';
import type { ChangelogData } from './types';

const NOW = Date.UTC(2026, 11, 16, 10, 0, 0);
const doc = (version: string): ChangelogData => ({ version, lastUpdated: '2026-12-01T12:00:00Z', entries: [] });

function sources(over: Partial<ChangelogSources> = {}) {
  const store = new Map<string, string>();
  const calls = { native: 0, static: 0 };
  const src: ChangelogSources = {
    fetchNative: async () => (calls.native++, JSON.stringify(doc('native'))),
    readStatic: async () => (calls.static++, { ok: true, status: 200, text: JSON.stringify(doc('local')) }),
    now: () => NOW,
    storage: {
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
      removeItem: (k) => void store.delete(k),
    },
    ...over,
  };
  return { src, store, calls };
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the changelog sources', () => {
  it.each([
    [299_999, 'cached', 0],
    [300_000, 'native', 1],
  ])('a cache stored %i ms ago gives the %s document', async (age, version, nativeCalls) => {
    const { src, store, calls } = sources();
    store.set(CHANGELOG_CACHE_KEY, JSON.stringify({ data: doc('cached'), timestamp: NOW - age }));
    const out = await loadChangelog(src);
    expect(out.data.version).toBe(version);
    expect(calls.native).toBe(nativeCalls);
    expect(JSON.parse(store.get(CHANGELOG_CACHE_KEY)!).data.version).toBe(version);
  });

  it('drops a cache that does not parse and asks the native side', async () => {
    const { src, store } = sources();
    store.set(CHANGELOG_CACHE_KEY, '{not json');
    const out = await loadChangelog(src);
    expect(out).toEqual({ data: doc('native'), error: null });
    expect(console.warn).toHaveBeenCalledWith('Failed to parse cached changelog:', expect.anything());
    expect(JSON.parse(store.get(CHANGELOG_CACHE_KEY)!)).toEqual({ data: doc('native'), timestamp: NOW });
  });

  it.each([
    ['rejects', async () => Promise.reject('CDN returned status: 404 Not Found')],
    ['answers text that is not JSON', async () => '<html>'],
  ])('takes the static file, cached like a native one, when the command %s', async (_n, fetchNative) => {
    const { src, store, calls } = sources({ fetchNative });
    const out = await loadChangelog(src);
    expect(out).toEqual({ data: doc('local'), error: null });
    expect(calls.static).toBe(1);
    expect(JSON.parse(store.get(CHANGELOG_CACHE_KEY)!).data.version).toBe('local');
  });

  it.each([
    ['answers 404', async () => ({ ok: false, status: 404, text: '' }), 'All fetch methods failed. Last error: 404'],
    ['is not JSON', async () => ({ ok: true, status: 200, text: 'nope' }), undefined],
  ])('falls back to the demonstration, uncached, when the static file %s', async (_n, readStatic, message) => {
    const { src, store } = sources({ fetchNative: () => Promise.reject('down'), readStatic });
    const out = await loadChangelog(src);
    expect(out.error).toBe(LOAD_ERROR);
    expect(out.data.entries.map((e) => e.title)).toEqual(['Server Update 2.1', 'Hotfix 2.0.5']);
    expect(out.data.entries[0].date).toBe('2026-12-16');
    expect(store.has(CHANGELOG_CACHE_KEY)).toBe(false);
    if (message) expect(console.error).toHaveBeenCalledWith('Failed to fetch changelog:', new Error(message));
  });

  it('falls back to the demonstration when the cache cannot be written', async () => {
    const { src } = sources();
    src.storage.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    expect((await loadChangelog(src)).error).toBe(LOAD_ERROR);
  });
});

itInTimeZones('writes a bare date as that calendar day', () => {
  expect(formatCardDate('2024-11-05')).toBe('Nov 5, 2024');
  expect(demoChangelog(new Date(2026, 0, 2)).entries[0].date).toBe('2026-01-02');
});
