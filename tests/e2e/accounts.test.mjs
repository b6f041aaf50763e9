// The account commands on the shipped launcher against the devserver: each
// one answers (none is unknown to the dispatcher), the session and the files
// are what the calls made, and nothing the launcher printed holds the
// password or a token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, realLauncher } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const PASSWORD = 'e2e-Passw0rd!';
const LOCAL_PASSWORD = 'local-e2e-Adm1n';
const invoke = (page, cmd, args) =>
  page.eval(`window.__VYR__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})`);

let srv, home, app, main;
before(async () => {
  srv = await startDevServer({ accounts: [{ username: 'erin', email: 'erin@example.test', password: PASSWORD, id: 77 }] });
  home = makeHome();
  app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile, LOCAL_ADMIN_PASSWORD: LOCAL_PASSWORD },
  });
  main = await app.page('/index.html');
});
after(async () => {
  await app?.stop();
  await srv?.stop();
  home?.remove();
});

test('every account command answers, as the page reaches it', async () => {
  const answers = {};
  const call = async (cmd, args) => (answers[cmd] = await invoke(main, cmd, args));

  const login = (await call('login', { request: { username: 'erin', password: PASSWORD } })).value;
  assert.equal(login.success, true, JSON.stringify(login));
  assert.equal(login.user.id, 77);
  const refreshed = (await call('refresh_token', { token: login.token })).value;
  assert.equal(refreshed.success, true, JSON.stringify(refreshed));
  assert.deepEqual(await call('sync_auth_context', { user: refreshed.user, token: refreshed.token }), { value: null });

  const local = (await invoke(main, 'login', { request: { username: 'admin', password: LOCAL_PASSWORD } })).value;
  assert.equal(local.success, true);
  assert.equal(local.token.split('.').length, 1);  // no JWT the page could decode
  const wrong = (await invoke(main, 'login', { request: { username: 'admin', password: 'nope' } })).value;
  assert.deepEqual(wrong, { success: false, message: 'Authentication failed: Invalid password', user: null, token: null });

  const reg = (await call('register', { request: { username: 'fred', email: 'fred@example.test', password: 'fred-Passw0rd' } })).value;
  assert.equal(reg.success, true, JSON.stringify(reg));
  assert.equal(reg.user.email, 'fred@example.test');
  assert.deepEqual(await call('update_battletag', { request: { account_id: 77, new_battle_tag: 'Erin#77' } }),
    { value: 'Battle tag updated successfully' });

  assert.deepEqual(await call('save_credentials', { username: 'erin', password: PASSWORD }), { value: null });
  assert.deepEqual(await call('load_credentials'), { value: { username: 'erin', encrypted_password: PASSWORD } });
  const credFile = join(home.appData, 'credentials.json');
  assert.equal(statSync(credFile).mode & 0o777, 0o600);
  assert.ok(!readFileSync(credFile, 'utf8').includes(PASSWORD));
  assert.deepEqual(await call('clear_credentials'), { value: null });
  assert.ok(!existsSync(credFile));

  const record = JSON.stringify({ token: refreshed.token, user_data: JSON.stringify(refreshed.user),
    expires_at: '2030-01-01T00:00:00.000Z', issued_at: '2029-12-31T00:00:00.000Z' });
  const storageKey = 'auth-token-storage';
  assert.deepEqual(await call('save_auth_token', { tokenData: record, storageKey }), { value: null });
  const tokenFile = join(home.appData, 'secure_tokens', `${storageKey}.json`);
  assert.ok(!readFileSync(tokenFile, 'utf8').includes(refreshed.token));
  assert.deepEqual(await call('has_auth_token', { storageKey }), { value: true });
  assert.deepEqual(await call('load_auth_token', { storageKey }), { value: record });
  assert.deepEqual(await call('clear_auth_token', { storageKey }), { value: null });
  assert.deepEqual(await invoke(main, 'has_auth_token', { storageKey }), { value: false });
  assert.match((await invoke(main, 'load_auth_token', { storageKey: '../credentials' })).error, /^Invalid storage key: /);

  assert.match((await call('get_token_storage_stats')).error, /^Stats functionality temporarily disabled during /);
  assert.match((await call('migrate_old_credentials')).error, /^Migration functionality temporarily disabled during /);

  const all = ['login', 'register', 'refresh_token', 'sync_auth_context', 'save_credentials', 'load_credentials',
    'clear_credentials', 'save_auth_token', 'load_auth_token', 'clear_auth_token', 'has_auth_token',
    'update_battletag', 'get_token_storage_stats', 'migrate_old_credentials'];
  assert.deepEqual(Object.keys(answers).sort(), [...all].sort());
  for (const [cmd, answer] of Object.entries(answers))
    assert.ok(!/not found/.test(answer.error ?? ''), `${cmd}: ${answer.error}`);

  // What the launcher printed: the lines of the calls, no secret.
  assert.match(app.output, /Login attempt for user: erin/);
  assert.match(app.output, /Token refresh successful for user: erin/);
  for (const secret of [PASSWORD, LOCAL_PASSWORD, login.token, refreshed.token, reg.token, local.token])
    assert.ok(!app.output.includes(secret), `a secret in the output: ${secret.slice(0, 6)}...`);
});
