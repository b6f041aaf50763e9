// The sign-in and registration screen of the shipped page on the mock shell,
// whose backend holds one account: validation and error texts, busy states,
// registration, and a sign-in that survives a reload without the token
// landing in local storage.
import type { Page } from 'playwright-core';
import { mockToken } from '../src/lib/mock-accounts';
import { serializeTokenData } from '../src/auth/tokenStorage';
import { compareWithReference, DIST, recordConsole, servedBrowser } from './harness';

const served = servedBrowser(DIST);

interface OpenOptions {
  theme?: 'dark' | 'light';
  /** Command answers that are held until the test releases them. */
  hold?: string[];
  /** Commands answered with this response instead of the mock backend's. */
  respond?: Record<string, unknown>;
  /** Commands that reject with this text. */
  reject?: Record<string, string>;
  /** Token records stored before the start. */
  records?: Record<string, string>;
  /** The "auth-storage" entry before the start. */
  authStorage?: string;
  /** What to wait for after loading (default: the sign-in screen). */
  waitFor?: string;
}

async function open(opts: OpenOptions = {}) {
  const page = await served.browser.context.newPage();
  const logs = recordConsole(page);
  await page.addInitScript((o: OpenOptions) => {
    const w = window as unknown as { __release: Record<string, () => void> };
    w.__release = {};
    const handlers: Record<string, () => unknown> = {};
    for (const cmd of o.hold ?? []) {
      handlers[cmd] = () =>
        new Promise((resolve) => {
          w.__release[cmd] = () => resolve({ success: false, message: 'Held and refused', user: null, token: null });
        });
    }
    for (const [cmd, value] of Object.entries(o.respond ?? {})) handlers[cmd] = () => value;
    for (const [cmd, text] of Object.entries(o.reject ?? {})) {
      handlers[cmd] = () => {
        throw text;
      };
    }
    // A reload is a restart: the token records outlive the page in session storage.
    const records = JSON.parse(sessionStorage.getItem('mock-token-records') ?? JSON.stringify(o.records ?? {})) as Record<string, string>;
    if (o.authStorage && !sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('auth-storage', o.authStorage);
    }
    window.__VYR_MOCK_INIT__ = {
      label: 'main',
      settings: { theme: o.theme ?? 'dark' },
      accounts: [{ username: 'ana', password: 'secret-pw', email: 'ana@example.org', id: 7 }],
      tokenRecords: records,
      handlers,
    };
    addEventListener('pagehide', () => {
      const mock = (window as unknown as { __VYR_MOCK__?: { auth: { tokenRecords: Record<string, string> } } }).__VYR_MOCK__;
      if (mock) sessionStorage.setItem('mock-token-records', JSON.stringify(mock.auth.tokenRecords));
    });
  }, opts);
  await page.goto(`${served.server.origin}/index.html?mock-shell`);
  await page.waitForSelector(opts.waitFor ?? '[data-testid="login-screen"]');
  return { page, logs };
}

const face = (page: Page) => page.getAttribute('[data-testid="launcher"]', 'data-face');
const errorBox = (page: Page) => page.locator('[data-testid="login-error"]');
const fieldErrors = (page: Page) => page.locator('[data-field-error]').allTextContents();
const calls = (page: Page, cmd: string) => page.evaluate((c) => window.__VYR_MOCK__!.callsOf(c).map((x) => x.args), cmd);
const byPlaceholder = (page: Page, text: string) => page.getByPlaceholder(text, { exact: true });

async function fillSignIn(page: Page, username: string, password: string) {
  await byPlaceholder(page, 'Username').fill(username);
  await byPlaceholder(page, 'Password').fill(password);
}

describe('sign-in', () => {
  it('an empty form shows both rule texts and sends nothing; the texts follow the typing after that', async () => {
    const { page } = await open();
    expect(await page.locator('h3').textContent()).toBe('Welcome Back');
    expect(await page.getByText('Sign in to access your account').count()).toBe(1);
    expect(await page.getByText('Your login will be automatically remembered for future sessions').count()).toBe(1);
    expect(await page.getByAltText('Brimvale Logo').getAttribute('src')).toBe('/images/logo.png');
    await page.getByRole('button', { name: 'Sign In' }).click();
    expect(await fieldErrors(page)).toEqual(['Username is required', 'Password is required']);
    expect(await calls(page, 'login')).toEqual([]);
    await byPlaceholder(page, 'Username').fill('ana');
    expect(await fieldErrors(page)).toEqual(['Password is required']);
    await page.close();
  });

  it.each([
    ['a wrong password shows the native text', {}, 'ana', 'nope', 'Authentication failed: Invalid password'],
    ['an unknown name', {}, 'nobody', 'x', 'Authentication failed: Account not found'],
    ['a refusal with an empty message', { respond: { login: { success: false, message: '', user: null, token: null } } }, 'ana', 'x', 'Login failed'],
    ['a rejected call', { reject: { login: 'Command login not found' } }, 'ana', 'x', 'An error occurred during login'],
  ])('%s', async (_n, opts: OpenOptions, username, password, text) => {
    const { page, logs } = await open(opts);
    await fillSignIn(page, username, password);
    await page.getByRole('button', { name: 'Sign In' }).click();
    await errorBox(page).waitFor();
    expect(await errorBox(page).textContent()).toBe(text);
    // The form stays as typed, every control usable again.
    expect(await byPlaceholder(page, 'Username').inputValue()).toBe(username);
    expect(await byPlaceholder(page, 'Password').isEnabled()).toBe(true);
    expect(await face(page)).toBe('sign-in');
    expect(logs.some((l) => l.includes(password) && password.length > 1)).toBe(false);
    await page.close();
  });

  it('while the request runs every control is disabled and the button says "Signing In..."', async () => {
    const { page } = await open({ hold: ['login'] });
    await fillSignIn(page, 'ana', 'secret-pw');
    await page.getByRole('button', { name: 'Sign In' }).click();
    const busy = page.getByRole('button', { name: 'Signing In...' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    for (const name of ['Username', 'Password']) expect(await byPlaceholder(page, name).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: "Don't have an account? Sign up" }).isDisabled()).toBe(true);
    expect(await page.getByTestId('toggle-password').isDisabled()).toBe(true);
    await page.evaluate(() => (window as unknown as { __release: Record<string, () => void> }).__release.login());
    await errorBox(page).waitFor();
    expect(await page.getByRole('button', { name: 'Sign In' }).isEnabled()).toBe(true);
    await page.close();
  });

  it('a sign-in is kept in the token record, not in local storage, and comes back after a reload without typing', async () => {
    const { page, logs } = await open();
    await fillSignIn(page, 'ana', 'secret-pw');
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="launcher"]')?.getAttribute('data-face') !== 'sign-in');
    // Signed in; the socket to the backend is not there yet, so the launcher waits for it.
    expect(await face(page)).toBe('connecting');
    const [login] = await calls(page, 'login');
    expect(login).toEqual({ request: { username: 'ana', password: 'secret-pw' } });
    const token = await page.evaluate(() => JSON.parse(window.__VYR__ ? window.__VYR_MOCK__!.auth.tokenRecords['auth-token-storage'] : '{}').token as string);
    expect(token.split('.')).toHaveLength(3);
    const stored = await page.evaluate(() => ({ ...localStorage }));
    expect(Object.keys(stored)).toContain('auth-storage');
    expect(JSON.stringify(stored)).not.toContain(token);
    expect(JSON.parse(stored['auth-storage']).state).toMatchObject({ isAuthenticated: true, user: { username: 'ana' } });
    expect(logs.some((l) => l.includes(token) || l.includes('secret-pw'))).toBe(false);
    expect(await calls(page, 'broadcast_login_status')).toHaveLength(1);

    await page.reload();
    await page.waitForSelector('[data-testid="launcher"]');
    expect(await face(page)).toBe('connecting');
    // The restored sign-in is handed to the native side with the record's token.
    await page.waitForFunction(() => window.__VYR_MOCK__!.callsOf('sync_auth_context').length > 0);
    const [sync] = await calls(page, 'sync_auth_context');
    expect(sync).toMatchObject({ user: { username: 'ana' }, token });
    expect(await calls(page, 'login')).toEqual([]);
    await page.evaluate(() => sessionStorage.clear());
    await page.close();
  });
});

describe('registration', () => {
  async function toRegistration(page: Page) {
    await page.getByRole('button', { name: "Don't have an account? Sign up" }).click();
    await page.waitForSelector('[data-testid="register-form"]');
  }
  async function fillRegistration(page: Page, v: { username?: string; email?: string; password?: string; confirm?: string }) {
    if (v.username !== undefined) await byPlaceholder(page, 'Username').fill(v.username);
    if (v.email !== undefined) await byPlaceholder(page, 'Email').fill(v.email);
    if (v.password !== undefined) await byPlaceholder(page, 'Password').fill(v.password);
    if (v.confirm !== undefined) await byPlaceholder(page, 'Confirm Password').fill(v.confirm);
  }
  const create = (page: Page) => page.getByRole('button', { name: 'Create Account' }).click();

  it('rule texts of an empty form, a one-letter ending, a short password; an upper-case two-letter ending passes', async () => {
    const { page } = await open();
    await toRegistration(page);
    expect(await page.locator('h3').textContent()).toBe('Join Brimvale');
    expect(await page.getByText('Create your account to start playing').count()).toBe(1);
    await create(page);
    expect(await fieldErrors(page)).toEqual(['Username is required', 'Email is required', 'Password is required', 'Please confirm your password']);
    await fillRegistration(page, { username: 'newbie', email: 'new@example.c', password: '12345', confirm: '12345' });
    expect(await fieldErrors(page)).toEqual(['Invalid email address', 'Password must be at least 6 characters']);
    await fillRegistration(page, { email: 'NEW@EXAMPLE.DE', password: '123456' });
    expect(await fieldErrors(page)).toEqual([]);
    expect(await calls(page, 'register')).toEqual([]);
    await page.close();
  });

  it('different passwords: "Passwords do not match", nothing sent, every control enabled', async () => {
    const { page } = await open();
    await toRegistration(page);
    await fillRegistration(page, { username: 'newbie', email: 'new@example.org', password: 'abcdef', confirm: 'abcdeg' });
    await create(page);
    expect(await errorBox(page).textContent()).toBe('Passwords do not match');
    expect(await calls(page, 'register')).toEqual([]);
    expect(await page.getByRole('button', { name: 'Create Account' }).isEnabled()).toBe(true);
    expect(await byPlaceholder(page, 'Email').isEnabled()).toBe(true);
    await page.close();
  });

  it('a taken name shows the native text; the busy button says "Creating Account..."', async () => {
    const { page } = await open({ hold: ['register'] });
    await toRegistration(page);
    await fillRegistration(page, { username: 'ana', email: 'ana@example.org', password: 'abcdef', confirm: 'abcdef' });
    await create(page);
    const busy = page.getByRole('button', { name: 'Creating Account...' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    expect(await byPlaceholder(page, 'Confirm Password').isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Already have an account? Sign in' }).isDisabled()).toBe(true);
    await page.close();

    const second = await open();
    await toRegistration(second.page);
    await fillRegistration(second.page, { username: 'ana', email: 'ana@example.org', password: 'abcdef', confirm: 'abcdef' });
    await create(second.page);
    await errorBox(second.page).waitFor();
    expect(await errorBox(second.page).textContent()).toBe('Username already exists');
    await second.page.close();
  });

  it.each([
    ['an empty message', { respond: { register: { success: false, message: '', user: null, token: null } } }, 'Registration failed'],
    ['a rejected call', { reject: { register: 'Command register not found' } }, 'An error occurred during registration'],
  ])('%s', async (_n, opts: OpenOptions, text) => {
    const { page } = await open(opts);
    await toRegistration(page);
    await fillRegistration(page, { username: 'x1', email: 'x1@example.org', password: 'abcdef', confirm: 'abcdef' });
    await create(page);
    await errorBox(page).waitFor();
    expect(await errorBox(page).textContent()).toBe(text);
    await page.close();
  });

  it('a new account is signed in at once with exactly the typed values', async () => {
    const { page } = await open();
    await toRegistration(page);
    await fillRegistration(page, { username: ' spaced ', email: 'sp@example.org', password: 'abcdef', confirm: 'abcdef' });
    await create(page);
    await page.waitForFunction(() => document.querySelector('[data-testid="launcher"]')?.getAttribute('data-face') === 'connecting');
    expect(await calls(page, 'register')).toEqual([{ request: { username: ' spaced ', email: 'sp@example.org', password: 'abcdef' } }]);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('auth-storage')!).state.user.username)).toBe(' spaced ');
    await page.evaluate(() => sessionStorage.clear());
    await page.close();
  });
});

describe('mode switch and show password', () => {
  it('switching clears the error and every typed value; show password stays on for both password fields', async () => {
    const { page } = await open();
    await fillSignIn(page, 'ana', 'nope');
    await page.getByRole('button', { name: 'Sign In' }).click();
    await errorBox(page).waitFor();
    await page.getByTestId('toggle-password').click();
    expect(await byPlaceholder(page, 'Password').getAttribute('type')).toBe('text');
    expect(await page.locator('[data-icon="eye-off"]').count()).toBe(1);
    await page.getByRole('button', { name: "Don't have an account? Sign up" }).click();
    expect(await errorBox(page).count()).toBe(0);
    expect(await byPlaceholder(page, 'Username').inputValue()).toBe('');
    expect(await byPlaceholder(page, 'Password').getAttribute('type')).toBe('text');
    expect(await byPlaceholder(page, 'Confirm Password').getAttribute('type')).toBe('text');
    // Only the password field carries the switch.
    expect(await page.getByTestId('toggle-password').count()).toBe(1);
    await fillRegistration(page, { username: 'typed' });
    await page.getByRole('button', { name: 'Already have an account? Sign in' }).click();
    await page.getByRole('button', { name: "Don't have an account? Sign up" }).click();
    expect(await byPlaceholder(page, 'Username').inputValue()).toBe('');
    await page.getByTestId('toggle-password').click();
    expect(await byPlaceholder(page, 'Confirm Password').getAttribute('type')).toBe('password');
    expect(await page.locator('[data-icon="eye"]').count()).toBe(1);
    await page.close();

    async function fillRegistration(p: Page, v: { username: string }) {
      await byPlaceholder(p, 'Username').fill(v.username);
    }
  });
});

describe('start with a stored sign-in', () => {
  const ana = { id: 7, username: 'ana', email: 'ana@example.org' };
  const recordOf = (token: string, issued: number, lifetime: number) =>
    serializeTokenData({
      token,
      user: ana,
      issuedAt: new Date(issued * 1000),
      expiresAt: new Date((issued + lifetime) * 1000),
      refreshThreshold: new Date((issued + lifetime * 0.8) * 1000),
    });
  const entry = JSON.stringify({ state: { user: ana, isAuthenticated: true, tokenExpiration: null }, version: 0 });

  it('signed out in local storage but a valid token record: signed in by auto-login, context synced', async () => {
    const now = Math.floor(Date.now() / 1000);
    const token = mockToken(7, 'ana', 3600, now - 60);
    const page = await served.browser.context.newPage();
    await page.addInitScript(
      (rec) => {
        window.__VYR_MOCK_INIT__ = { label: 'main', tokenRecords: { 'auth-token-storage': rec } };
      },
      recordOf(token, now - 60, 3600),
    );
    await page.goto(`${served.server.origin}/index.html?mock-shell`);
    await page.waitForFunction(() => document.querySelector('[data-testid="launcher"]')?.getAttribute('data-face') === 'connecting');
    expect(await calls(page, 'sync_auth_context')).toEqual([{ user: ana, token }]);
    expect(await page.evaluate(() => localStorage.getItem('auth-storage'))).not.toContain(token);
    await page.close();
  });

  it('a restored sign-in whose token has expired is a failed auto-login: the sign-in screen, the name kept, the record gone', async () => {
    const now = Math.floor(Date.now() / 1000);
    const token = mockToken(7, 'ana', 3600, now - 7200);
    const { page } = await open({
      records: { 'auth-token-storage': recordOf(token, now - 7200, 3600) },
      authStorage: entry,
    });
    expect(await face(page)).toBe('sign-in');
    expect(await byPlaceholder(page, 'Username').inputValue()).toBe('ana');
    expect(await page.textContent('[data-testid="sign-out-reason"]')).toBe('Your session has expired. Please sign in again.');
    await page.waitForFunction(() => !('auth-token-storage' in window.__VYR_MOCK__!.auth.tokenRecords));
    expect(await page.evaluate(() => window.__VYR_MOCK__!.auth.authContext)).toBeNull();
    expect(await calls(page, 'sync_auth_context')).toEqual([]);
    expect(await calls(page, 'refresh_token')).toEqual([]);
    // Signing in again from there clears the notice.
    await byPlaceholder(page, 'Password').fill('secret-pw');
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="launcher"]')?.getAttribute('data-face') === 'connecting');
    await page.evaluate(() => sessionStorage.clear());
    await page.close();
  });

  it('the connecting face offers Sign out: it ends the session natively too and goes back to the sign-in screen', async () => {
    const now = Math.floor(Date.now() / 1000);
    const token = mockToken(7, 'ana', 3600, now - 60);
    const { page } = await open({ records: { 'auth-token-storage': recordOf(token, now - 60, 3600) }, waitFor: '[data-testid="connection-status"]' });
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForSelector('[data-testid="login-screen"]');
    expect(await calls(page, 'clear_auth_context')).toEqual([{}]);
    expect(await page.evaluate(() => window.__VYR_MOCK__!.auth.tokenRecords)).toEqual({});
    await page.evaluate(() => sessionStorage.clear());
    await page.close();
  });
});

describe('how the screen looks', () => {
  it.each([['dark'], ['light']] as const)('sign-in and registration, %s', async (theme) => {
    const { page } = await open({ theme });
    await page.waitForFunction((t) => document.documentElement.classList.contains(t), theme);
    await page.waitForTimeout(400);
    compareWithReference(`login-sign-in-${theme}`, await page.screenshot({ animations: 'disabled' }));
    await page.getByRole('button', { name: "Don't have an account? Sign up" }).click();
    await page.getByRole('button', { name: 'Create Account' }).click();
    await page.waitForSelector('[data-field-error]');
    compareWithReference(`login-register-${theme}`, await page.screenshot({ animations: 'disabled' }));
    await page.close();
  });
});
