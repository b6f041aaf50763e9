// The administration panel's users, GM tasks, changelog and settings tabs in
// the shipped launcher, signed in as an administrator against the devserver:
// each tab is reached and one of its actions is carried out, and the
// devserver's own state (or its request log) shows that it arrived, with the
// issuer taken from the token. Backend text (player names, changelog lines)
// stays text. Then the refusals: a GM command and a user change the backend
// refuses are told with its reason where the administrator acted, and a
// backslash in a path of the page's HTTP facility is refused raw or encoded.
// Screenshots go to the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App, makeHome, realLauncher, sleep, until } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const artefacts = resolve(import.meta.dirname, '../..', process.env.BUILD_DIR || 'build', 'test-results');
const ROOT_PASSWORD = 'root-Passw0rd!';
const accounts = [
  { username: 'root', email: 'root@example.test', password: ROOT_PASSWORD, id: 1, role: 'admin' },
  { username: 'dev7', email: 'dev7@example.test', password: 'dev7-Passw0rd!', id: 7, role: 'developer' },
  { username: 'gamemaster', email: 'gm@example.test', password: 'gm-Passw0rd!', id: 8, role: 'gm' },
];
const EVIL = '<img src=x onerror="window.__pwned=1">';
const players = [
  { guid: 11, name: 'Aldric', class: 1, level: 80, online: true },
  { guid: 12, name: 'Abigor', class: 4, level: 72, online: true },
  { guid: 13, name: EVIL, class: 99, level: 1, online: true },
  { guid: 14, name: 'Brynja', class: 5, level: 80, online: false },
  { guid: 15, name: 'Dornak', class: 6, level: 80, online: true },
];

let srv, home, rootToken;
before(async () => {
  home = makeHome();
  // A small build for the CDN to serve, so the manifest test has files to count.
  const build = join(home.dir, 'game-build');
  mkdirSync(join(build, 'Data'), { recursive: true });
  writeFileSync(join(build, 'Brimvale-VyR.exe'), 'stand-in');
  writeFileSync(join(build, 'Data', 'common.MPQ'), 'data');
  srv = await startDevServer({ accounts, buildDir: build });
  assert.equal((await srv.control('PUT', '/__control/game/players', players)).status, 200);
  rootToken = (await api(null, 'POST', '/api/auth/login', { username: 'root', password: ROOT_PASSWORD })).json.data.token;
  // An entry already there, with markup in its text.
  const made = await api(rootToken, 'POST', '/api/admin/changelog', {
    version: '2.4.0', title: 'Version 2.4.0', description: 'update release', type: 'update', priority: 'high',
    changes: [{ category: 'UI', description: '<b>Bold</b> claims' }, 'A plain line'],
  });
  assert.equal(made.status, 201);
});
after(async () => {
  await srv?.stop();
  home?.remove();
});

async function api(token, method, path, body) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const r = await fetch(srv.httpUrl + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, json: await r.json().catch(() => null) };
}

const value = async (main, expr) => (await main.eval(expr)).value;
const exists = (main, sel) => value(main, `!!document.querySelector(${JSON.stringify(sel)})`);
const text = (main, sel) => value(main, `document.querySelector(${JSON.stringify(sel)})?.innerText ?? null`);

async function shoot(main, name) {
  await sleep(400); // let the tab's fade-in finish
  const shot = await main.send('Page.captureScreenshot', { format: 'png' });
  mkdirSync(artefacts, { recursive: true });
  writeFileSync(join(artefacts, `${name}.png`), Buffer.from(shot.data, 'base64'));
}

// Types as a user would, through the input events React listens to.
async function fill(main, sel, textValue) {
  const ok = await value(main, `(() => {
    const el = document.querySelector(${JSON.stringify(sel)});
    if (!el) return false;
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    el.focus();
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, ${JSON.stringify(textValue)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);
  assert.ok(ok, `no field ${sel}`);
}

// Clicks the button (within `scope`) whose text is exactly `label`.
async function click(main, label, scope = 'body') {
  const ok = await value(main, `(() => {
    const b = [...document.querySelector(${JSON.stringify(scope)}).querySelectorAll('button')].find((x) => x.innerText.trim() === ${JSON.stringify(label)});
    if (!b || b.disabled) return false;
    b.click();
    return true;
  })()`);
  assert.ok(ok, `no enabled button "${label}" in ${scope}`);
}
const clickSel = async (main, sel) => assert.ok(await value(main, `(() => { const el = document.querySelector(${JSON.stringify(sel)}); el?.click(); return !!el; })()`), `nothing at ${sel}`);

const notice = (main) => text(main, '[data-testid="admin-notice"]');
const optionNames = (main) =>
  value(main, `[...document.querySelectorAll('[data-testid="player-option"]')].map((o) => o.querySelector('span').innerText)`);

async function openTab(main, id, heading) {
  await clickSel(main, `[data-testid="admin-panel"] [role="tab"][data-tab="${id}"]`);
  await until(async () => (await value(main, `[...document.querySelectorAll('h2')].some((h) => h.innerText === ${JSON.stringify(heading)})`)), `the ${heading} tab`);
}

test('an administrator reaches each tab and each action reaches the backend', async () => {
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpUrl },
  });
  try {
    const main = await app.page('/index.html');
    await until(() => exists(main, '[data-testid="sign-in-form"]'), 'the sign-in form');
    await fill(main, 'input[placeholder="Username"]', 'root');
    await fill(main, 'input[placeholder="Password"]', ROOT_PASSWORD);
    await click(main, 'Sign In');
    await until(() => exists(main, '[data-tab="admin"]'), 'the Admin tab', 40000);
    await until(async () => (await value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face`)) === 'launcher', 'the launcher', 40000);
    await clickSel(main, '[data-tab="admin"]');
    await until(() => exists(main, '[data-testid="admin-panel"]'), 'the administration panel');

    // --- Users: deactivate dev7.
    await openTab(main, 'users', 'User Management');
    await until(() => exists(main, '[data-testid="user-row"][data-user="dev7"]'), 'the user rows');
    await click(main, 'Deactivate', '[data-testid="user-row"][data-user="dev7"]');
    await until(async () => (await notice(main)) === 'User dev7 deactivated successfully!', 'the deactivation notice');
    assert.equal(await text(main, '[data-user="dev7"] [data-testid="user-status"]'), 'Inactive');
    assert.equal((await api(rootToken, 'GET', '/api/admin/users/7')).json.data.is_active, false);
    await shoot(main, 'admin-users');

    // --- GM Tasks: the tool search, then "Add Item" through the online player list.
    await openTab(main, 'gmTasks', 'GM Tasks');
    await fill(main, 'input[placeholder="Search GM tools..."]', 'tp');
    await until(async () => JSON.stringify(await value(main, `[...document.querySelectorAll('[data-testid="gm-tool"]')].map((t) => t.dataset.tool)`)) === '["teleport"]', 'the search for tp');
    await shoot(main, 'admin-gm-search');
    await fill(main, 'input[placeholder="Search GM tools..."]', '');
    await until(async () => (await value(main, `document.querySelectorAll('[data-testid="gm-tool"]').length`)) === 7, 'every tool');
    await shoot(main, 'admin-gm-tools');

    await clickSel(main, '[data-tool="add-item"]');
    await until(async () => (await optionNames(main)).length === 4, 'the online players');
    assert.deepEqual(await optionNames(main), ['Aldric', 'Abigor', EVIL, 'Dornak']);
    assert.equal(await value(main, 'window.__pwned ?? null'), null);
    assert.equal(await value(main, `document.querySelector('[data-testid="player-list"] img')`), null);
    await shoot(main, 'admin-gm-online-players');
    await fill(main, '[data-testid="player-autocomplete"]', 'Al');
    await until(async () => JSON.stringify(await optionNames(main)) === '["Aldric"]', 'the narrowed list');
    await clickSel(main, '[data-testid="player-option"]');
    await fill(main, 'input[name="itemId"]', '6948');
    assert.equal(await value(main, `document.querySelector('input[name="quantity"]').value`), '1');
    await shoot(main, 'admin-gm-add-item');
    await click(main, 'Execute', '[data-testid="gm-dialog"]');
    await until(async () => !(await exists(main, '[data-testid="gm-dialog"]')), 'the dialog to close');
    const game = (await srv.control('GET', '/__control/game')).json;
    const issued = game.commands.at(-1);
    assert.equal(issued.command, 'add_item');
    // The untouched quantity is not sent; the issuer is the signed-in administrator.
    assert.deepEqual(issued.args, { itemId: '6948', playerName: 'Aldric' });
    assert.equal(issued.issued_by, 'root');

    // The ban form's player field searches the backend from two characters on.
    await srv.control('DELETE', '/__control/requests');
    await clickSel(main, '[data-tool="ban"]');
    await until(() => exists(main, '[data-testid="player-autocomplete"]'), 'the ban form');
    await fill(main, '[data-testid="player-autocomplete"]', 'A');
    await until(async () => (await text(main, '[data-testid="player-list"]')) === 'No players found', 'the empty list');
    await fill(main, '[data-testid="player-autocomplete"]', 'Ab');
    await until(async () => JSON.stringify(await optionNames(main)) === '["Abigor"]', 'the search result');
    const searches = (await srv.requests()).filter((r) => r.path === '/api/admin/players/search');
    assert.deepEqual(searches.map((r) => r.query), ['q=Ab']);
    await shoot(main, 'admin-gm-player-search');
    await click(main, 'Cancel', '[data-testid="gm-dialog"]');

    // --- Changelog: the entry already there shows its markup as text; create one.
    await openTab(main, 'changelog', 'Changelog Management');
    await until(() => exists(main, '[data-testid="changelog-card"]'), 'the changelog card');
    assert.deepEqual(await value(main, `[...document.querySelectorAll('[data-testid="changelog-change"]')].map((l) => l.textContent)`),
      ['•UI: <b>Bold</b> claims', '•A plain line']);
    assert.equal(await value(main, `document.querySelector('[data-testid="changelog-card"] b')`), null);
    await click(main, 'Add Entry');
    await fill(main, '[data-testid="entry-dialog"] input[name="version"]', '2.5.0');
    await click(main, 'Hotfix', '[data-testid="entry-dialog"]');
    await click(main, 'Add First Change', '[data-testid="entry-dialog"]');
    await click(main, 'Performance', '[data-testid="change-dialog"]');
    await fill(main, '[data-testid="change-dialog"] textarea', '   ');
    assert.equal(await value(main, `[...document.querySelectorAll('[data-testid="change-dialog"] button')].find((b) => b.innerText.trim() === 'Add Change').disabled`), true);
    await fill(main, '[data-testid="change-dialog"] textarea', 'Faster loading screens');
    await click(main, 'Add Change', '[data-testid="change-dialog"]');
    await until(() => exists(main, '[data-testid="change-row"]'), 'the change row');
    await shoot(main, 'admin-changelog-entry');
    await click(main, 'Create Changelog', '[data-testid="entry-dialog"]');
    await until(async () => (await value(main, `document.querySelectorAll('[data-testid="changelog-card"]').length`)) === 2, 'the new card');
    const entries = (await api(rootToken, 'GET', '/api/admin/changelog')).json.data;
    const made = entries.find((e) => e.version === '2.5.0');
    assert.ok(made, 'the entry is on the backend');
    assert.deepEqual(
      { title: made.title, description: made.description, type: made.type, priority: made.priority, changes: made.changes, created_by: made.created_by },
      { title: 'Version 2.5.0', description: 'hotfix release', type: 'hotfix', priority: 'medium', changes: [{ category: 'Performance', description: 'Faster loading screens' }], created_by: 'root' },
    );
    await shoot(main, 'admin-changelog');

    // --- Settings: the backend's status, a CDN test, and the purge after its question.
    await openTab(main, 'settings', 'System Settings');
    await until(async () => (await value(main, `document.querySelector('[data-testid="health"]')?.dataset.status`)) === 'online', 'the backend online');
    assert.equal(await text(main, '[data-testid="health-version"]'), 'vdevserver');
    await click(main, 'Test manifest.json');
    await until(() => exists(main, '[data-testid="cdn-test-manifest"]'), 'the manifest test');
    assert.match(await text(main, '[data-testid="cdn-test-manifest"]'), /Success[\s\S]*Downloaded successfully • 2 files in manifest/);
    await srv.control('DELETE', '/__control/requests');
    await click(main, 'Purge all cache');
    await until(() => exists(main, '[data-testid="purge-confirm"]'), 'the purge question');
    await shoot(main, 'admin-settings-purge-question');
    await click(main, 'Cancel', '[data-testid="purge-confirm"]');
    await click(main, 'Purge all cache');
    await until(() => exists(main, '[data-testid="purge-confirm"]'), 'the purge question again');
    await click(main, 'Purge', '[data-testid="purge-confirm"]');
    await until(async () => (await notice(main)) === '✅ CDN cache purged successfully!', 'the purge notice');
    const purges = (await srv.requests()).filter((r) => r.path.startsWith('/api/admin/cdn/purge'));
    assert.deepEqual(purges.map((r) => `${r.method} ${r.path}`), ['POST /api/admin/cdn/purge']);
    await shoot(main, 'admin-settings');

    // --- Refusals: told where the administrator acted, in the backend's words.
    // A kick of a player who is not online is answered 409.
    await openTab(main, 'gmTasks', 'GM Tasks');
    await clickSel(main, '[data-tool="kick"]');
    await until(() => exists(main, '[data-testid="player-autocomplete"]'), 'the kick form');
    await fill(main, '[data-testid="player-autocomplete"]', 'Brynja');
    // Pressed as a mouse would: the press outside the player field closes its list.
    assert.ok(await value(main, `(() => {
      const b = [...document.querySelectorAll('[data-testid="gm-dialog"] button')].find((x) => x.innerText.trim() === 'Execute');
      b.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      b.click();
      return true;
    })()`));
    await until(async () => (await text(main, '[data-testid="gm-error"]')) === 'Kick Player failed: Brynja is not online', 'the refusal in the dialog');
    assert.equal(await value(main, `document.querySelector('[data-testid="player-autocomplete"]').value`), 'Brynja');
    assert.equal((await srv.control('GET', '/__control/game')).json.commands.at(-1).command, 'add_item');
    await shoot(main, 'admin-gm-refused');
    await click(main, 'Cancel', '[data-testid="gm-dialog"]');

    // The signed-in administrator taking away their own rights: refused with 400.
    await openTab(main, 'users', 'User Management');
    await clickSel(main, '[data-testid="user-row"][data-user="root"] [aria-label="Edit user"]');
    await until(() => exists(main, '[data-testid="edit-user-dialog"]'), 'the edit dialog');
    assert.ok(await value(main, `(() => {
      const el = document.querySelector('[data-testid="edit-user-dialog"] select[name="role"]');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, 'developer');
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return el.value === 'developer';
    })()`));
    await click(main, 'Update User', '[data-testid="edit-user-dialog"]');
    await until(async () => (await notice(main)) === 'Failed to update user: You cannot remove your own administrator rights', 'the refusal notice');
    assert.equal(await value(main, `document.querySelector('[data-testid="admin-notice"]').dataset.type`), 'error');
    assert.ok(await exists(main, '[data-testid="edit-user-dialog"]'));
    assert.equal((await api(rootToken, 'GET', '/api/admin/users/1')).json.data.role, 'admin');
    await shoot(main, 'admin-users-refused');
    await click(main, 'Cancel', '[data-testid="edit-user-dialog"]');

    // The page's HTTP facility: a backslash in the path, raw or encoded, is
    // refused alike, before anything is sent.
    await srv.control('DELETE', '/__control/requests');
    const tries = [`${srv.httpUrl}/api/admin\\builds`, `${srv.httpUrl}/api/admin%5Cbuilds`, `${srv.httpUrl}/api/admin%5cbuilds`];
    const answers = await value(main, `Promise.all(${JSON.stringify(tries)}.map((u) =>
      window.__VYR__.http.fetch(u).then((r) => 'answered ' + r.status, (e) => e.message)))`);
    assert.equal(answers.length, 3);
    assert.match(answers[0], /the address holds a \\ in its path/);
    assert.deepEqual(new Set(answers).size, 1, JSON.stringify(answers));
    assert.deepEqual((await srv.requests()).filter((r) => r.path.startsWith('/api/admin')), []);
  } finally {
    await app.stop();
  }
});

// The panel opened while builds, changelog and users are each refused: every
// tab says where its list would be which list failed and the server's words
// (or the status when it gave none), with a way to try again; once the
// backend answers, "Try again" fills each list and the failure goes.
test('lists that fail to load say so in their own tabs until a try again fills them', async () => {
  assert.equal((await api(rootToken, 'POST', '/api/admin/builds', { version: '3.0.0', description: 'Spring build', source_path: '/builds/3.0.0' })).status, 201);
  const refusals = {
    builds: { path: '/api/admin/builds', status: 503, body: JSON.stringify({ success: false, error: 'Build store is down for maintenance' }) },
    changelog: { path: '/api/admin/changelog', status: 503, body: 'busy' },
    users: { path: '/api/admin/users', status: 503, body: JSON.stringify({ success: false, message: 'User directory unavailable' }) },
  };
  await srv.setFaults(Object.values(refusals));
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpUrl },
  });
  try {
    const main = await app.page('/index.html');
    // The first test's session may still be kept; otherwise sign in again.
    const face = async () => (await value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face`)) === 'launcher';
    await until(async () => (await exists(main, '[data-testid="sign-in-form"]')) || (await face()), 'the sign-in form or the launcher', 40000);
    if (!(await face())) {
      await fill(main, 'input[placeholder="Username"]', 'root');
      await fill(main, 'input[placeholder="Password"]', ROOT_PASSWORD);
      await click(main, 'Sign In');
    }
    await until(face, 'the launcher', 40000);
    await until(() => exists(main, '[data-tab="admin"]'), 'the Admin tab', 40000);
    await clickSel(main, '[data-tab="admin"]');
    await until(() => exists(main, '[data-testid="admin-panel"]'), 'the administration panel');
    await until(async () => /^Failed to load admin data: /.test((await notice(main)) ?? ''), 'the notice');
    assert.equal(await notice(main),
      'Failed to load admin data: builds: Build store is down for maintenance; changelog entries: HTTP 503; users: User directory unavailable. Each tab offers to try again.');

    const failure = (list) => `[data-testid="list-load-failure"][data-list="${list}"]`;
    const tabs = [
      { id: 'builds', heading: 'Build Management', what: 'builds', words: 'Build store is down for maintenance', row: '[data-testid="build-card"]' },
      { id: 'changelog', heading: 'Changelog Management', what: 'changelog entries', words: 'HTTP 503', row: '[data-testid="changelog-card"]' },
      { id: 'users', heading: 'User Management', what: 'users', words: 'User directory unavailable', row: '[data-testid="user-row"]' },
    ];
    for (const t of tabs) {
      await openTab(main, t.id, t.heading);
      await until(() => exists(main, failure(t.id)), `the ${t.id} failure`);
      assert.equal(await text(main, `${failure(t.id)} p`), `Could not load the ${t.what}`);
      assert.equal(await text(main, `${failure(t.id)} [data-testid="list-load-message"]`), t.words);
      assert.equal(await value(main, `document.querySelectorAll('${t.row}').length`), 0);
      await shoot(main, `admin-load-failed-${t.id}`);
    }
    // Still refused: a try stays a failure, and says so again.
    const before = (await srv.requests()).filter((r) => r.path === '/api/admin/users').length;
    await click(main, 'Try again', failure('users'));
    await until(async () => (await srv.requests()).filter((r) => r.path === '/api/admin/users').length === before + 1, 'the second request');
    await until(async () => (await text(main, `${failure('users')} button`))?.trim() === 'Try again', 'the try to end');
    assert.equal(await text(main, `${failure('users')} [data-testid="list-load-message"]`), 'User directory unavailable');

    // The backend answers again: each tab's try fills its list.
    await srv.control('DELETE', '/__control/faults');
    for (const t of [...tabs].reverse()) {
      await openTab(main, t.id, t.heading);
      await click(main, 'Try again', failure(t.id));
      await until(async () => (await value(main, `document.querySelectorAll('${t.row}').length`)) > 0, `the ${t.id} list`);
      assert.equal(await exists(main, failure(t.id)), false);
      await shoot(main, `admin-load-retried-${t.id}`);
    }
    assert.deepEqual(await value(main, `[...document.querySelectorAll('[data-testid="build-card"] p')].map((p) => p.innerText)`), ['Spring build']);
  } finally {
    await srv.control('DELETE', '/__control/faults');
    await app.stop();
  }
});
