// Sessions of the shipped launcher as time passes and accounts change, against
// the devserver: a start after the stored token ran out, a backend that
// restarted with a new key, the way out of the connecting face, an
// administrator who signs out before a player signs in, a refresh while the
// backend is away, the sign-in failure texts, and the local account
// passwords kept away from the web engine's processes. Screenshots of each
// end state are kept under the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, descendants, makeHome, realLauncher, until, shoot, fill, sleep } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const ANA = { username: 'ana', email: 'ana@example.test', password: 'ana-Passw0rd!', id: 41 };
const ROOT = { username: 'root', email: 'root@example.test', password: 'root-Passw0rd!', id: 5, role: 'admin' };
const LOCAL_PASSWORD = 'local-Adm1n-pw';
const DEFAULT_PASSWORD = 'default-Adm1n-pw';

let keyDir;
before(() => {
  keyDir = mkdtempSync(join(tmpdir(), 'vyr-sessions-'));
});
after(() => rmSync(keyDir, { recursive: true, force: true }));

const serve = (opts = {}) => startDevServer({ cert: 'none', accounts: [ANA, ROOT], ...opts });

async function launch(home, srv, extraEnv = {}) {
  // Plain http on loopback: the page's own socket then reaches the devserver too.
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpUrl, VYR_CHANGELOG_URL: srv.httpUrl, VYR_PAGE_CONSOLE: '1', ...extraEnv },
  });
  return { app, main: await app.page('/index.html') };
}

const value = async (main, expr) => (await main.eval(expr)).value;
const face = (main) => value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null`);
const faceIs = (main, want, what, limit = 30000) => until(async () => (await face(main)) === want, what, limit);
const click = (main, label) =>
  main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)}).click()`);
const invoke = async (main, cmd, args = {}) =>
  (await main.eval(`window.__VYR__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((v) => ({ v }), (e) => ({ e: String(e) }))`)).value;
const errorText = (main) => value(main, `document.querySelector('[data-testid="login-error"]')?.textContent ?? null`);
const reasonText = (main) => value(main, `document.querySelector('[data-testid="sign-out-reason"]')?.textContent ?? null`);
const typedName = (main) => value(main, `document.querySelector('input[placeholder="Username"]')?.value ?? null`);
const tokenFiles = (home) => {
  const dir = join(home.appData, 'secure_tokens');
  return existsSync(dir) ? readdirSync(dir) : [];
};
const claimsOf = (token) => JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));

async function signIn(main, who) {
  await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
  await fill(main, 'Username', who.username);
  await fill(main, 'Password', who.password);
  await click(main, 'Sign In');
}

test('a start after the stored token ran out is a failed auto-login: the sign-in screen with the name, never the connecting face', async () => {
  const srv = await serve();
  const home = makeHome();
  try {
    // A token that counts as run out (within the five-minute tolerance) 15 seconds after it is issued.
    await srv.control('POST', '/__control/tokens', { lifetime_seconds: 315, iat: null });
    let { app, main } = await launch(home, srv);
    try {
      await signIn(main, ANA);
      await faceIs(main, 'launcher', 'the signed-in launcher');
      await until(() => tokenFiles(home).includes('auth-token-storage.json'), 'the token record');
    } finally {
      await app.stop();
    }
    await sleep(16000);
    ({ app, main } = await launch(home, srv));
    try {
      // Every face the page shows from its first moments on.
      const seen = new Set();
      const end = Date.now() + 4000;
      while (Date.now() < end) {
        seen.add(await face(main));
        await sleep(50);
      }
      assert.deepEqual([...seen].filter((f) => f !== null), ['sign-in']);
      assert.equal(await typedName(main), 'ana');
      assert.equal(await reasonText(main), 'Your session has expired. Please sign in again.');
      await until(() => tokenFiles(home).length === 0, 'the run-out record to go');
      assert.doesNotMatch(app.output, /Syncing auth context for user: ana/);
      await sleep(600);
      await shoot(main, 'sessions-expired-start');
    } finally {
      await app.stop();
    }
  } finally {
    await srv.stop();
    home.remove();
  }
});

test('the backend restarted with a new key: the launcher ends on the sign-in screen with its reason', async () => {
  let srv = await serve();
  const home = makeHome();
  try {
    const { app, main } = await launch(home, srv);
    try {
      await signIn(main, ANA);
      await faceIs(main, 'launcher', 'the signed-in launcher');
      const port = srv.port;
      await srv.stop();
      srv = await serve({ port });
      // The socket comes back within its reconnect schedule and is refused.
      await faceIs(main, 'sign-in', 'the sign-in face after the refusal', 60000);
      assert.match(await reasonText(main), /^The server refused your session \(.+\)\. Please sign in again\.$/);
      assert.equal(await typedName(main), 'ana');
      await until(() => tokenFiles(home).length === 0, 'the token record to go');
      await until(() => app.output.includes('Auth context cleared'), 'the native session to end');
      await sleep(600);
      await shoot(main, 'sessions-key-rotated');
    } finally {
      await app.stop();
    }
  } finally {
    await srv.stop();
    home.remove();
  }
});

test('the connecting face offers Sign out, which ends the session everywhere', async () => {
  const srv = await serve();
  const home = makeHome();
  try {
    // The page's socket is refused its upgrade: the launcher waits on the connecting face.
    await srv.setFaults({ path: '/ws', status: 503, body: 'down' });
    const { app, main } = await launch(home, srv);
    try {
      await signIn(main, ANA);
      await faceIs(main, 'connecting', 'the connecting face');
      await until(async () => value(main, `!!document.querySelector('[data-testid="connection-sign-out"]')`), 'the Sign out button');
      await sleep(800);
      await shoot(main, 'sessions-connecting-sign-out');
      await main.eval(`document.querySelector('[data-testid="connection-sign-out"]').click()`);
      await faceIs(main, 'sign-in', 'the sign-in face');
      await until(() => tokenFiles(home).length === 0, 'the token record to go');
      await until(() => app.output.includes('Auth context cleared'), 'the native session to end');
      // Nothing native still carries the token.
      assert.equal((await invoke(main, 'check_admin_access')).v, false);
      assert.equal(await reasonText(main), null);
      await sleep(600);
      await shoot(main, 'sessions-after-sign-out');
    } finally {
      await app.stop();
    }
  } finally {
    await srv.stop();
    home.remove();
  }
});

test('an administrator signs out and a player signs in: the native commands carry only the player', async () => {
  const srv = await serve();
  const home = makeHome();
  try {
    const { app, main } = await launch(home, srv);
    try {
      await signIn(main, ROOT);
      await faceIs(main, 'launcher', 'the administrator signed in');
      assert.equal((await invoke(main, 'check_admin_access')).v, true);
      // The title bar's sign-out.
      await main.eval(`(() => {
        const el = document.querySelector('[data-testid="launcher"]');
        let fiber = el[Object.keys(el).find((k) => k.startsWith('__reactFiber$'))];
        while (fiber && !(fiber.memoizedProps && typeof fiber.memoizedProps.onLogout === 'function')) fiber = fiber.return;
        fiber.memoizedProps.onLogout();
      })()`);
      await faceIs(main, 'sign-in', 'the sign-in face');
      await until(() => app.output.includes('Auth context cleared'), 'the native session to end');
      await srv.control('DELETE', '/__control/requests');
      await signIn(main, ANA);
      await faceIs(main, 'launcher', 'the player signed in');
      const admin = await invoke(main, 'check_admin_access');
      assert.equal(admin.v, false, JSON.stringify(admin));
      await invoke(main, 'get_friends');
      await sleep(600);
      await shoot(main, 'sessions-player-after-admin');
      const bearers = (await srv.requests())
        .map((r) => r.headers.find(([k]) => k.toLowerCase() === 'authorization')?.[1])
        .filter(Boolean);
      assert.ok(bearers.length >= 2, JSON.stringify(bearers));
      for (const b of bearers) assert.equal(claimsOf(b.replace(/^Bearer /, '')).username, 'ana', b);
    } finally {
      await app.stop();
    }
  } finally {
    await srv.stop();
    home.remove();
  }
});

test('the backend away during a scheduled refresh: still signed in, and the next try succeeds once it is back', async () => {
  const keyFile = join(keyDir, 'refresh.key');
  let srv = await serve({ tokenKeyFile: keyFile });
  const home = makeHome();
  try {
    // The refresh is scheduled after a fifth of the lifetime (92 s); the token stays usable until 160 s.
    await srv.control('POST', '/__control/tokens', { lifetime_seconds: 460, iat: null });
    const { app, main } = await launch(home, srv);
    try {
      await signIn(main, ANA);
      await faceIs(main, 'launcher', 'the signed-in launcher');
      const port = srv.port;
      await srv.stop();
      await until(() => app.output.includes('[TokenRefresh] Token refresh failed, trying again in 15 seconds'), 'the scheduled refresh to fail', 130000);
      assert.ok(['connecting', 'launcher'].includes(await face(main)), 'still signed in');
      assert.deepEqual(tokenFiles(home), ['auth-token-storage.json']);
      srv = await serve({ port, tokenKeyFile: keyFile });
      await until(() => app.output.includes('Token refresh successful for user: ana'), 'the next refresh', 60000);
      const refreshes = (await srv.requests()).filter((r) => r.path === '/api/auth/refresh');
      assert.equal(refreshes.length, 1);
      // The socket comes back with the new token.
      await faceIs(main, 'launcher', 'the launcher again', 90000);
      await sleep(600);
      await shoot(main, 'sessions-refresh-after-outage');
    } finally {
      await app.stop();
    }
  } finally {
    await srv.stop();
    home.remove();
  }
});

test('a wrong password, a stopped backend and a backend that never answers each have their own text', async () => {
  const srv = await serve();
  const home = makeHome();
  try {
    const { app, main } = await launch(home, srv, { LOCAL_ADMIN_PASSWORD: LOCAL_PASSWORD });
    try {
      const attempt = async (what, who, want, shot, limit = 30000) => {
        await signIn(main, who);
        await until(async () => (await errorText(main)) !== null, `the error box (${what})`, limit);
        assert.equal(await errorText(main), want, what);
        assert.equal(await face(main), 'sign-in');
        await sleep(400);
        await shoot(main, shot);
        // Switching the mode twice clears the box for the next attempt.
        await click(main, "Don't have an account? Sign up");
        await click(main, 'Already have an account? Sign in');
      };
      await attempt('wrong password', { username: 'ana', password: 'not-it' }, 'Authentication failed: Invalid username or password', 'sessions-wrong-password');
      await srv.setFaults({ path: '/api/auth/login', hang: true });
      const started = Date.now();
      await attempt('no answer', ANA, 'Authentication failed: The login service did not answer within 30 seconds', 'sessions-no-answer', 45000);
      assert.ok(Date.now() - started >= 29000);
      await srv.stop();
      await attempt('stopped', ANA, 'Authentication failed: The login service could not be reached', 'sessions-unreachable');
      // A local fallback account still signs in while the backend is away.
      await signIn(main, { username: 'admin', password: LOCAL_PASSWORD });
      // The launcher, with social features plainly offline: the backend does not know its token.
      await faceIs(main, 'launcher', 'the local session');
      await until(async () => value(main, `!!document.querySelector('[data-testid="social-offline-notice"]')`), 'the offline notice');
    } finally {
      await app.stop();
    }
  } finally {
    await srv.stop();
    home.remove();
  }
});


test('the local account passwords are read, then kept from the web engine\'s processes', async () => {
  const srv = await serve();
  const home = makeHome();
  try {
    const { app, main } = await launch(home, srv, {
      LOCAL_ADMIN_PASSWORD: LOCAL_PASSWORD,
      DEFAULT_ADMIN_USER: 'ops',
      DEFAULT_ADMIN_PASSWORD: DEFAULT_PASSWORD,
    });
    try {
      // Read once at start: both accounts sign in.
      assert.equal((await invoke(main, 'login', { request: { username: 'admin', password: LOCAL_PASSWORD } })).v.success, true);
      assert.equal((await invoke(main, 'login', { request: { username: 'ops', password: DEFAULT_PASSWORD } })).v.success, true);
      const engine = descendants(app.child.pid).filter((p) => {
        try {
          return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('QtWebEngineProcess');
        } catch {
          return false;
        }
      });
      assert.ok(engine.length >= 2, `web engine processes: ${engine}`);
      for (const p of engine) {
        const env = readFileSync(`/proc/${p}/environ`, 'utf8').split('\0');
        assert.ok(env.includes(`DEFAULT_ADMIN_USER=ops`), `process ${p} has the environment of the launcher`);
        for (const name of ['LOCAL_ADMIN_PASSWORD', 'DEFAULT_ADMIN_PASSWORD'])
          assert.ok(!env.some((e) => e.startsWith(`${name}=`)), `${name} in the environment of ${p}`);
      }
      // The launcher's own start block keeps the names but no longer the values.
      const own = readFileSync(`/proc/${app.child.pid}/environ`, 'utf8');
      assert.ok(!own.includes(LOCAL_PASSWORD) && !own.includes(DEFAULT_PASSWORD));
    } finally {
      await app.stop();
    }
  } finally {
    await srv.stop();
    home.remove();
  }
});
