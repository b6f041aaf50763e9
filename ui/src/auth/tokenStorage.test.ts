import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { mockToken } from '../lib/mock-accounts';
import { createTokenStorage, deserializeTokenData, LocalTokenStorage, NativeTokenStorage, serializeTokenData } from './tokenStorage';
import type { TokenData } from './types';

const KEY = 'auth-token-storage';
const data: TokenData = {
  token: mockToken(7, 'ana', 3600, 1_767_000_000),
  user: { id: 7, username: 'ana', email: 'ana@example.org', expansion: null, last_login: null, online: null, role: 'user', battle_tag: null },
  expiresAt: new Date('2025-01-03T18:15:00.000Z'),
  issuedAt: new Date('2025-01-03T17:15:00.000Z'),
  refreshThreshold: new Date('2025-01-03T18:03:00.000Z'),
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  uninstallMockShell();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('the stored form', () => {
  it('keys in order, dates in UTC with milliseconds, the user as JSON text; reads back the same', () => {
    const text = serializeTokenData(data);
    expect(Object.keys(JSON.parse(text))).toEqual(['token', 'user_data', 'expires_at', 'issued_at', 'refresh_threshold']);
    expect(JSON.parse(text).expires_at).toBe('2025-01-03T18:15:00.000Z');
    expect(typeof JSON.parse(text).user_data).toBe('string');
    expect(deserializeTokenData(text)).toEqual(data);
  });

  it.each([
    ['absent', (r: Record<string, unknown>) => delete r.refresh_threshold],
    ['null', (r: Record<string, unknown>) => (r.refresh_threshold = null)],
    ['empty', (r: Record<string, unknown>) => (r.refresh_threshold = '')],
  ])('a record with refresh_threshold %s reads back without one', (_n, change) => {
    const r = JSON.parse(serializeTokenData(data)) as Record<string, unknown>;
    change(r);
    expect(deserializeTokenData(JSON.stringify(r)).refreshThreshold).toBeUndefined();
  });

  it('no threshold: the key is left out', () => {
    expect(serializeTokenData({ ...data, refreshThreshold: undefined })).not.toContain('refresh_threshold');
  });
});

describe('native token storage over the shell commands', () => {
  let mock: MockShell;
  beforeEach(() => {
    mock = installMockShell({ label: 'main' });
  });

  it('is chosen when the shell is there; nothing stored gives null without throwing', async () => {
    const storage = createTokenStorage();
    expect(storage).toBeInstanceOf(NativeTokenStorage);
    expect(await storage.loadToken()).toBeNull();
    expect(await storage.hasToken()).toBe(false);
  });

  it('saves under the key and loads it back; clear removes it', async () => {
    const storage = new NativeTokenStorage();
    await storage.saveToken(data);
    expect(mock.callsOf('save_auth_token')[0].args).toEqual({ tokenData: serializeTokenData(data), storageKey: KEY });
    expect(await storage.loadToken()).toEqual(data);
    await storage.clearToken();
    expect(mock.auth.tokenRecords[KEY]).toBeUndefined();
    expect(mock.callsOf('clear_auth_token')[0].args).toEqual({ storageKey: KEY });
  });

  it.each([
    [
      'another rejection',
      () => {
        throw 'Corrupted token data: bad';
      },
      'Failed to load authentication token',
    ],
    ['text that does not parse', () => '{"token":', 'Failed to load authentication token'],
  ])('load: %s throws STORAGE_ERROR', async (_n, handler, message) => {
    mock.handle('load_auth_token', handler);
    const storage = new NativeTokenStorage();
    await expect(storage.loadToken()).rejects.toMatchObject({ type: 'STORAGE_ERROR', message });
    expect(await storage.hasToken()).toBe(false);
  });

  it('save and clear failures throw STORAGE_ERROR with the cause kept', async () => {
    mock.handle('save_auth_token', () => {
      throw 'Failed to save token: disk full';
    });
    mock.handle('clear_auth_token', () => {
      throw 'Failed to clear token: busy';
    });
    const storage = new NativeTokenStorage();
    await expect(storage.saveToken(data)).rejects.toMatchObject({
      type: 'STORAGE_ERROR',
      message: 'Failed to save authentication token',
      originalError: 'Failed to save token: disk full',
    });
    await expect(storage.clearToken()).rejects.toMatchObject({ message: 'Failed to clear authentication token' });
  });
});

describe('local storage outside the shell', () => {
  it('is chosen without the shell and keeps the record under the key', async () => {
    const storage = createTokenStorage();
    expect(storage).toBeInstanceOf(LocalTokenStorage);
    await storage.saveToken(data);
    expect(localStorage.getItem(KEY)).toBe(serializeTokenData(data));
    expect(await storage.loadToken()).toEqual(data);
    await storage.clearToken();
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('an unreadable entry loads as null but still counts as present', async () => {
    localStorage.setItem(KEY, 'garbage');
    const storage = new LocalTokenStorage();
    expect(await storage.loadToken()).toBeNull();
    expect(await storage.hasToken()).toBe(true);
  });
});
