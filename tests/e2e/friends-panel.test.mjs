// The friends panel, the status selector and the chat tray of the shipped
// launcher against the devserver, with one launcher (ana) and the backend's
// API for the other accounts: requests pushed to ana are answered in the
// panel and both lists reload; ana's own request goes out through the form;
// chat runs both ways through the tray with the title bar's unread badge;
// status changes reach the other side both ways; a hostile user name stays
// text; Block asks first and takes the friend off the list; a request
// accepted while the friends route fails shows the failure, and the friend
// once the route answers. Screenshots go
// to the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App, makeHome, realLauncher, sleep, until } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const artefacts = resolve(import.meta.dirname, '../..', process.env.BUILD_DIR || 'build', 'test-results');
const EVIL = '<img src=x onerror=alert(1)>';
const accounts = [
  { username: 'ana', email: 'ana@example.test', password: 'ana-Passw0rd!', id: 41 },
  { username: 'bo', email: 'bo@example.test', password: 'bo-Passw0rd!', id: 42 },
  { username: 'cy', email: 'cy@example.test', password: 'cy-Passw0rd!', id: 43 },
  { username: EVIL, email: 'evil@example.test', password: 'evil-Passw0rd!', id: 44 },
  { username: 'dot', email: 'dot@example.test', password: 'dot-Passw0rd!', id: 45 },
];

let srv, home;
before(async () => {
  srv = await startDevServer({ accounts });
  home = makeHome();
});
after(async () => {
  await srv?.stop();
  home?.remove();
});

// Runs a script in the page; a thrown error fails the test.
async function value(main, expr) {
  const r = await main.eval(expr);
  if (r && 'error' in r) throw new Error(r.error);
  return r.value;
}
const json = (v) => JSON.stringify(v);

async function shoot(main, name) {
  const shot = await main.send('Page.captureScreenshot', { format: 'png' });
  mkdirSync(artefacts, { recursive: true });
  writeFileSync(join(artefacts, `${name}.png`), Buffer.from(shot.data, 'base64'));
}

async function api(token, method, path, body) {
  const r = await fetch(srv.httpUrl + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, json: await r.json().catch(() => null) };
}
async function tokenOf(account) {
  const r = await fetch(srv.httpUrl + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: account.username, password: account.password }),
  });
  return (await r.json()).data.token;
}
const friendsOf = async (token) => (await api(token, 'GET', '/api/friends')).json.data.map((i) => i.profile);

// Sets an input's value the way typing does, so the page's state follows.
const typeInto = (main, selector, text) =>
  value(main, `(() => {
    const el = document.querySelector(${json(selector)});
    el.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${json(text)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
  })()`);
const clickText = (main, scope, text) =>
  value(main, `(() => {
    const b = [...document.querySelectorAll(${json(scope + ' button')})].find((x) => x.textContent.trim() === ${json(text)});
    if (!b) throw new Error('no button ' + ${json(text)});
    b.click();
  })()`);
const click = (main, selector) =>
  value(main, `(() => { const el = document.querySelector(${json(selector)}); if (!el) throw new Error('nothing at ' + ${json(selector)}); el.click(); })()`);
const count = (main, selector) => value(main, `document.querySelectorAll(${json(selector)}).length`);
const text = (main, selector) => value(main, `document.querySelector(${json(selector)})?.textContent ?? null`);
const badge = (main) => text(main, '[data-testid="unread-badge"]');
const friendRow = (id) => `[data-testid="friend-row"][data-friend-id="${id}"]`;

async function signIn(main) {
  await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
  await typeInto(main, 'input[placeholder="Username"]', 'ana');
  await typeInto(main, 'input[placeholder="Password"]', accounts[0].password);
  await clickText(main, '', 'Sign In');
}

test('friend requests, chat through the tray, status both ways, and a hostile name as text', async () => {
  const [ana, bo, cy, evil, dot] = accounts;
  const tokens = { bo: await tokenOf(bo), cy: await tokenOf(cy), evil: await tokenOf(evil), dot: await tokenOf(dot) };
  const app = await App.start(home, { binary: realLauncher, extraEnv: { VYR_BACKEND_URL: srv.httpUrl } });
  try {
    const main = await app.page('/index.html');
    // Any script that an injected name managed to run would call this.
    await value(main, `(() => { window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m)); })()`);
    await signIn(main);
    await until(async () => (await value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face`)) === 'launcher', 'the launcher', 40000);
    await until(async () => (await value(main, `document.querySelector('[data-testid="status-selector"]')?.dataset.status`)) === 'online', 'the status selector');
    // The socket subscribes 200 ms after it authenticated.
    await sleep(800);

    // --- requests pushed to ana, answered in the panel
    assert.equal((await api(tokens.bo, 'POST', '/api/friends/requests', { to_username: 'ana', message: 'duo tonight?' })).status, 201);
    assert.equal((await api(tokens.evil, 'POST', '/api/friends/requests', { to_username: 'ana', message: '<b>hi</b>' })).status, 201);
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="request-row"]')) === 2, 'the two pushed requests');
    assert.match(await text(main, '[data-testid="pending-requests"] h3'), /^PENDING REQUESTS \(2\)$/);
    assert.deepEqual(
      await value(main, `[...document.querySelectorAll('[data-part="request-from"]')].map((e) => e.textContent)`),
      ['bo', EVIL],
    );
    assert.equal(await text(main, '[data-testid="friends-section"] [data-part="no-friends"] div'), 'No friends found');
    await sleep(400);
    await shoot(main, 'friends-panel-requests');

    await value(main, `[...document.querySelectorAll('[data-testid="request-row"]')][0].querySelector('button').click()`);
    await until(async () => (await count(main, '[data-testid="request-row"]')) === 1, 'the pending list reloaded');
    await until(async () => (await count(main, friendRow(bo.id))) === 1, 'bo in the reloaded friends list');
    assert.deepEqual((await friendsOf(tokens.bo)).map((p) => p.username), ['ana']);

    await value(main, `[...document.querySelectorAll('[data-testid="request-row"]')][0].querySelector('button').click()`);
    await until(async () => (await count(main, friendRow(evil.id))) === 1, 'the hostile name in the friends list');
    assert.equal(await count(main, '[data-testid="pending-requests"]'), 0);
    assert.equal(await text(main, `${friendRow(evil.id)} [data-part="friend-name"]`), `${EVIL}#${1000 + evil.id}`);
    assert.equal(await count(main, 'img[src="x"]'), 0);
    assert.deepEqual(await value(main, 'window.__alerts'), []);

    // --- ana's own request through the form, typed with blanks around it
    await clickText(main, '[data-testid="social-hub"]', 'Add Friend');
    await until(async () => (await count(main, '[data-testid="add-friend-form"]')) === 1, 'the add-friend form');
    assert.equal(await value(main, `document.activeElement?.placeholder`), 'Username or BattleTag');
    await typeInto(main, 'input[placeholder="Username or BattleTag"]', '   cy   ');
    await typeInto(main, 'input[placeholder="Optional message"]', '  gg last night  ');
    await sleep(300);
    await shoot(main, 'friends-panel-add-friend');
    await clickText(main, '[data-testid="add-friend-form"]', 'Send Request');
    await until(async () => (await text(main, '[data-part="form-success"]')) === 'Friend request sent!', 'the success line');
    await until(async () => (await count(main, '[data-testid="add-friend-form"]')) === 0, 'the form closing by itself');
    const cyRequests = (await api(tokens.cy, 'GET', '/api/friends/requests')).json.data;
    assert.equal(cyRequests.length, 1);
    assert.equal(cyRequests[0].from_profile.username, 'ana');
    assert.equal(cyRequests[0].request.message, 'gg last night');
    // An unknown name: the command's text is shown and the form stays.
    await clickText(main, '[data-testid="social-hub"]', 'Add Friend');
    await typeInto(main, 'input[placeholder="Username or BattleTag"]', 'nobody-here');
    await clickText(main, '[data-testid="add-friend-form"]', 'Send Request');
    await until(async () => (await text(main, '[data-part="form-error"]')) !== null, 'the error line');
    await shoot(main, 'friends-panel-add-friend-error');
    await clickText(main, '[data-testid="add-friend-form"]', 'Cancel');
    await until(async () => (await count(main, '[data-testid="add-friend-form"]')) === 0, 'the form closed');

    // --- status: bo's change shows in ana's panel
    assert.equal((await api(tokens.bo, 'PUT', '/api/friends/status', { status: 'away' })).status, 200);
    await until(async () => (await text(main, `${friendRow(bo.id)} [data-part="friend-status"]`)) === 'away', "bo's new status in the panel");
    assert.equal(await value(main, `document.querySelector(${json(friendRow(bo.id) + ' [data-part="status-dot"]')}).dataset.status`), 'away');
    // The call button says why it is off: the hostile account has no socket, so it is offline.
    const callButton = (id) =>
      value(main, `(() => { const b = document.querySelectorAll(${json(friendRow(id) + ' button')})[1]; return [b.title, b.disabled]; })()`);
    assert.deepEqual(await callButton(bo.id), ['Call', false]);
    assert.deepEqual(await callButton(evil.id), ['Friend offline', true]);
    await clickText(main, '[data-part="filter-bar"]', 'Online');
    assert.equal(await count(main, friendRow(bo.id)), 0);
    await clickText(main, '[data-part="filter-bar"]', 'All');
    await sleep(300);
    await shoot(main, 'friends-panel-friends');

    // --- chat from the panel's Chat button, through the tray
    await click(main, `${friendRow(bo.id)} button[title="Chat"]`);
    await until(async () => (await count(main, '[data-testid="chat-window"][data-chat-id="chat-42"]')) === 1, "bo's chat window");
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"]')) === 0, 'the panel closed');
    assert.match(await text(main, '[data-testid="chat-window"] [data-part="chat-empty"]'), /Say hello to bo#1042!/);
    await typeInto(main, '[data-testid="chat-window"] input', '  see you at <b>eight</b>  ');
    await value(main, `document.querySelector('[data-testid="chat-window"] input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))`);
    await until(async () => (await count(main, '[data-testid="chat-message"][data-own="true"]')) === 1, 'the own message in the tray');
    assert.equal(await value(main, `document.querySelector('[data-testid="chat-window"] input').value`), '');
    const conversation = (await api(tokens.bo, 'GET', `/api/messages/conversation/${ana.id}`)).json;
    assert.deepEqual(conversation.map((m) => [m.sender_id, m.content]), [[ana.id, 'see you at <b>eight</b>']]);

    // The answer arrives while the window is open: it shows, and the count clears by itself.
    assert.equal((await api(tokens.bo, 'POST', '/api/messages/send', { recipient_id: ana.id, content: 'deal', message_type: 'text' })).status, 201);
    await until(async () => (await count(main, '[data-testid="chat-message"][data-own="false"]')) === 1, "bo's answer in the tray");
    await until(async () => (await badge(main)) === null, 'the count cleared in an open window', 8000);
    await sleep(300);
    await shoot(main, 'chat-tray-open');

    // Minimised: the message is counted on the tab and in the title bar until the tab is opened.
    await click(main, '[data-testid="chat-window"] button[title="Minimize"]');
    await until(async () => (await count(main, '[data-testid="chat-tab"]')) === 1, 'the minimised tab');
    assert.equal((await api(tokens.bo, 'POST', '/api/messages/send', { recipient_id: ana.id, content: 'you there?', message_type: 'text' })).status, 201);
    await until(async () => (await badge(main)) === '1', 'the unread badge in the title bar');
    assert.equal(await text(main, '[data-testid="chat-tab"] [data-part="tab-unread"]'), '1');
    await sleep(2500);
    assert.equal(await badge(main), '1', 'a minimised window keeps its count');
    await shoot(main, 'chat-tray-unread');
    await click(main, '[data-testid="chat-tab"]');
    await until(async () => (await badge(main)) === null, 'the badge cleared');
    await until(async () => (await count(main, '[data-testid="chat-message"]')) === 3, 'the three messages');
    assert.equal(await count(main, 'b'), 0);

    // --- ana's status reaches bo
    await click(main, '[data-testid="status-selector"] button');
    await until(async () => (await count(main, '[role="menuitem"]')) === 4, 'the status menu');
    await sleep(200);
    await shoot(main, 'status-selector-menu');
    await click(main, '[role="menuitem"][data-status="dnd"]');
    await until(async () => (await friendsOf(tokens.bo)).find((p) => p.username === 'ana')?.status === 'DoNotDisturb', 'ana seen as busy by bo');
    assert.match(await text(main, '[data-testid="status-selector"] button'), /Do Not Disturb/);

    // --- Block asks first, then takes the friend off both lists
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, friendRow(evil.id))) === 1, 'the panel again');
    // A second chat window stands left of the first; the hostile name stays text in its header.
    await click(main, `${friendRow(evil.id)} button[title="Chat"]`);
    await until(async () => (await count(main, '[data-testid="chat-window"]')) === 2, 'the second chat window');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"]')) === 0, 'the panel closed again');
    assert.deepEqual(
      await value(main, `[...document.querySelectorAll('[data-testid="chat-window"]')].map((w) => [w.dataset.chatId, w.style.right])`),
      [['chat-42', '16px'], ['chat-44', '352px']],
    );
    assert.equal(await count(main, 'img[src="x"]'), 0);
    await sleep(400);
    await shoot(main, 'chat-tray-two-windows');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, friendRow(evil.id))) === 1, 'the panel once more');
    await click(main, `${friendRow(evil.id)} button[title="Block"]`);
    await until(async () => (await count(main, '[data-testid="block-confirm"]')) === 1, 'the block confirmation');
    await sleep(300);
    await shoot(main, 'friends-panel-block-confirm');
    await clickText(main, '[data-testid="block-confirm"]', 'Block');
    await until(async () => (await count(main, friendRow(evil.id))) === 0, 'the blocked friend gone');
    // Its chat window goes with it: the tray draws only friends in the list.
    await until(async () => (await count(main, '[data-testid="chat-window"]')) === 1, 'the blocked friend\'s chat gone');
    await sleep(400);
    await shoot(main, 'friends-panel-after-block');
    assert.deepEqual((await friendsOf(tokens.evil)).map((p) => p.username), []);
    assert.equal((await api(tokens.evil, 'POST', '/api/friends/requests', { to_username: 'ana' })).status, 403);
    assert.deepEqual(await value(main, 'window.__alerts'), []);

    // The panel and the tray take the light palette too.
    await click(main, '[data-testid="theme-toggle"] button');
    await until(async () => value(main, `document.documentElement.classList.contains('light')`), 'the light theme');
    await sleep(500);
    await shoot(main, 'friends-panel-light');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"]')) === 0, 'the panel closed in the light theme');
    await sleep(400);
    await shoot(main, 'chat-tray-light');
    // Back to dark: the cycle goes light, auto, dark.
    for (let i = 0; i < 2; i++) {
      await click(main, '[data-testid="theme-toggle"] button');
      await sleep(300);
    }
    await until(async () => !(await value(main, `document.documentElement.classList.contains('light')`)), 'the dark theme again');

    // --- a request accepted while the friends route answers 500: the panel
    // says the list could not be read, and lists the friend once it can be.
    assert.equal((await api(tokens.dot, 'POST', '/api/friends/requests', { to_username: 'ana', message: 'hi' })).status, 201);
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="request-row"]')) === 1, "dot's pushed request");
    await srv.setFaults({ path: '/api/friends', status: 500, body: '{"success":false,"error":"backend trouble"}' });
    await value(main, `[...document.querySelectorAll('[data-testid="request-row"]')][0].querySelector('button').click()`);
    await until(async () => (await count(main, '[data-testid="request-row"]')) === 0, 'the request answered');
    await until(async () => (await count(main, '[data-part="friends-error"]')) === 1, 'the failed read shown in the panel', 10000);
    assert.match(await text(main, '[data-part="friends-error"]'), /^Could not load the friends list; trying again\.(API returned status: 500 Internal Server Error|Failed to fetch friends)Try now$/);
    assert.equal(await count(main, friendRow(dot.id)), 0);
    await sleep(3000);
    assert.equal(await count(main, '[data-part="friends-error"]'), 1, 'the failure stays shown while the route fails');
    await shoot(main, 'friends-panel-list-failing');
    await srv.setFaults({ path: '/api/friends' });
    const recovered = Date.now();
    // The answer itself went through while the list could not be read.
    assert.deepEqual((await friendsOf(tokens.dot)).map((p) => p.username), ['ana']);
    await until(async () => (await count(main, friendRow(dot.id))) === 1, 'dot listed once the route answers', 15000);
    assert.ok(Date.now() - recovered <= 15000);
    assert.equal(await count(main, '[data-part="friends-error"]'), 0);
    await sleep(400);
    await shoot(main, 'friends-panel-list-recovered');
  } catch (e) {
    throw new Error(`${e.message}\n--- launcher output (tail) ---\n${app.output.slice(-4000)}`);
  } finally {
    await app.stop();
  }
});
