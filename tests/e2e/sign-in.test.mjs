// The sign-in screen of the shipped launcher against the devserver, as a
// player meets it: a wrong password, a sign-in, a restart that comes back
// signed in without typing, a sign-out that leaves no token behind, and a
// local fallback account while the backend is down. Screenshots of the
// screen in both themes are kept under the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, realLauncher, until, shoot, fill } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const PASSWORD = 'ana-Passw0rd!';
const LOCAL_PASSWORD = 'local-Adm1n-pw';
const JWT = /[\w-]{10,}\.[\w-]{10,}\.[\w-]{10,}/;

let srv, home;
before(async () => {
  srv = await startDevServer({ accounts: [{ username: 'ana', email: 'ana@example.test', password: PASSWORD, id: 41 }] });
  home = makeHome();
});
after(async () => {
  await srv?.stop();
  home?.remove();
});

async function launch(settings) {
  if (settings) {
    mkdirSync(home.appData, { recursive: true });
    writeFileSync(join(home.appData, 'settings.json'), JSON.stringify(settings, null, 2));
  }
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile, LOCAL_ADMIN_PASSWORD: LOCAL_PASSWORD },
  });
  const main = await app.page('/index.html');
  return { app, main };
}

const value = async (main, expr) => (await main.eval(expr)).value;
const face = (main) => value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null`);
const faceIs = (main, want, what) => until(async () => (await face(main)) === want, what, 30000);
// Signed in: the launcher once the page's socket is authenticated, connecting
// until then (the web engine does not trust the test CA, so over https the
// socket stays on the connecting face).
const signedInFace = (main, what) => until(async () => ['connecting', 'launcher'].includes(await face(main)), what, 30000);

// Types as a user would, through the input events React listens to.
const click = (main, label) =>
  main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);

async function signIn(main, username, password) {
  await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
  await fill(main, 'Username', username);
  await fill(main, 'Password', password);
  await click(main, 'Sign In');
}

const errorText = (main) => value(main, `document.querySelector('[data-testid="login-error"]')?.textContent ?? null`);
const localStorageText = (main) => value(main, 'JSON.stringify({ ...localStorage })');
const tokenFiles = () => {
  const dir = join(home.appData, 'secure_tokens');
  return existsSync(dir) ? readdirSync(dir) : [];
};

// Signing in needs the native account commands: a launcher without them
// fails the test, saying so.
let accountsChecked = false;
async function accountsInBuild(main) {
  if (!accountsChecked) {
    const r = await main.eval(`window.__VYR__.core.invoke('has_auth_token', { storageKey: 'probe' }).then(() => 'ok', (e) => String(e))`);
    assert.doesNotMatch(r.value, /Command has_auth_token not found/, 'the native account commands are missing from this launcher');
    accountsChecked = true;
  }
}

test('the screen in both themes, and a wrong password shows the sign-in failure text', async () => {
  for (const theme of ['light', 'dark']) {
    const { app, main } = await launch({ theme });
    try {
      await faceIs(main, 'sign-in', 'the sign-in face');
      await until(async () => value(main, `document.documentElement.classList.contains(${JSON.stringify(theme)})`), `the ${theme} theme`);
      await new Promise((r) => setTimeout(r, 600));
      await shoot(main, `sign-in-${theme}`);
      await click(main, "Don't have an account? Sign up");
      await click(main, 'Create Account');
      await until(async () => value(main, `!!document.querySelector('[data-field-error]')`), 'the rule texts');
      await shoot(main, `register-${theme}`);
      await click(main, 'Already have an account? Sign in');
      if (theme === 'dark') {
        await accountsInBuild(main);
        await signIn(main, 'ana', 'not-the-password');
        await until(async () => (await errorText(main)) !== null, 'the error box');
        // The backend refuses, in its own words: no local account of that name speaks instead.
        assert.equal(await errorText(main), 'Authentication failed: Invalid username or password');
        await shoot(main, 'sign-in-wrong-password-dark');
        assert.equal(await face(main), 'sign-in');
        assert.deepEqual(tokenFiles(), []);
      }
    } finally {
      await app.stop();
    }
  }
});

test('a sign-in is remembered across a restart without the token in local storage, and sign-out removes it all', async () => {
  let { app, main } = await launch();
  try {
    await faceIs(main, 'sign-in', 'the sign-in face');
    await accountsInBuild(main);
    await signIn(main, 'ana', PASSWORD);
    await signedInFace(main, 'the signed-in face');
    await shoot(main, 'signed-in-connecting');
    await until(() => tokenFiles().includes('auth-token-storage.json'), 'the token record');
    const stored = await localStorageText(main);
    const entry = JSON.parse(JSON.parse(stored)['auth-storage']);
    assert.equal(entry.state.isAuthenticated, true);
    assert.equal(entry.state.user.username, 'ana');
    assert.ok(!('token' in entry.state), stored);
    assert.doesNotMatch(stored, JWT);
    assert.doesNotMatch(app.output, new RegExp(PASSWORD.replace(/[!]/g, '\\$&')));
  } finally {
    await app.stop();
  }

  ({ app, main } = await launch());
  try {
    // Back without typing: the restored user and the record's token go to the native side.
    await signedInFace(main, 'the restored sign-in');
    await until(() => app.output.includes('Auth context synced successfully for user: ana'), 'the native session');
    assert.equal(await value(main, `document.querySelector('[data-testid="sign-in-form"]') === null`), true);
    assert.doesNotMatch(await localStorageText(main), JWT);

    // A saved-credentials file is removed by the sign-out as well.
    writeFileSync(join(home.appData, 'credentials.json'), '{"username":"ana","encrypted_password":"eA=="}');
    // Call the handler the root hands to the title bar's sign-out.
    await main.eval(`(() => {
      const el = document.querySelector('[data-testid="launcher"]');
      let fiber = el[Object.keys(el).find((k) => k.startsWith('__reactFiber$'))];
      while (fiber && !(fiber.memoizedProps && typeof fiber.memoizedProps.onLogout === 'function')) fiber = fiber.return;
      fiber.memoizedProps.onLogout();
    })()`);
    await faceIs(main, 'sign-in', 'the sign-in face after sign-out');
    await until(() => tokenFiles().length === 0, 'the token record to go');
    await until(() => !existsSync(join(home.appData, 'credentials.json')), 'credentials.json to go');
    const entry = JSON.parse(JSON.parse(await localStorageText(main))['auth-storage']);
    assert.deepEqual(entry.state, { user: null, isAuthenticated: false, tokenExpiration: null });
  } finally {
    await app.stop();
  }

  ({ app, main } = await launch());
  try {
    await faceIs(main, 'sign-in', 'the sign-in face after a restart');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await face(main), 'sign-in');
  } finally {
    await app.stop();
  }
});

test('with the backend down, a configured local account still signs in', async () => {
  await srv.stop();
  const { app, main } = await launch();
  try {
    await faceIs(main, 'sign-in', 'the sign-in face');
    await accountsInBuild(main);
    await signIn(main, 'admin', LOCAL_PASSWORD);
    await faceIs(main, 'launcher', 'the signed-in face');
    // Its token is no JSON Web Token: no record is kept for it.
    assert.deepEqual(tokenFiles(), []);
    assert.doesNotMatch(app.output, new RegExp(LOCAL_PASSWORD));
  } finally {
    await app.stop();
  }
  srv = null;
});
