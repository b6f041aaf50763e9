// Drops of the launcher's own socket, as a player meets them against the
// devserver, in one launcher run (ana) with the backend's API for the other
// accounts: a short drop keeps the home page and the open chat readable
// under a small reconnecting notice; what friends sent meanwhile is in the
// open chat once each and in order after the reconnect, a message to a
// closed conversation raises its unread count, and friendships that changed
// meanwhile show in the list, as does one accepted in another session of
// the account. When the backend answers 500 on the conversation and
// friends routes after a reconnect, the open chat says it could not load new
// messages, and the catch-up is tried again until it brings them. A drop longer than the threshold (shortened
// for the test through the page's session storage) brings the connection
// face with Retry and Sign out. A local fallback sign-in reaches the
// launcher with social features plainly offline and a way back to the
// sign-in. Screenshots go to the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, realLauncher, shoot, sleep, until } from './harness.mjs';
import { startDevServer } from './devserver.mjs';
import { backendClient } from './backend.mjs';

const accounts = [
  { username: 'ana', email: 'ana@example.test', password: 'ana-Passw0rd!', id: 61 },
  { username: 'bo', email: 'bo@example.test', password: 'bo-Passw0rd!', id: 62 },
  { username: 'cy', email: 'cy@example.test', password: 'cy-Passw0rd!', id: 63 },
  { username: 'dee', email: 'dee@example.test', password: 'dee-Passw0rd!', id: 64 },
  { username: 'eve', email: 'eve@example.test', password: 'eve-Passw0rd!', id: 65 },
  { username: 'fay', email: 'fay@example.test', password: 'fay-Passw0rd!', id: 66 },
];
const [ana, bo, cy, dee, eve, fay] = accounts;
// The environment's administrator password: the local fallback account "admin".
const LOCAL_PASSWORD = 'local-Admin-Passw0rd';

let srv, home, backend;
before(async () => {
  srv = await startDevServer({ accounts });
  home = makeHome();
  backend = backendClient(srv.httpUrl);
});
after(async () => {
  await srv?.stop();
  home?.remove();
});

const json = (v) => JSON.stringify(v);
async function value(main, expr) {
  const r = await main.eval(expr);
  if (r && 'error' in r) throw new Error(r.error);
  return r.value;
}
const count = (main, selector) => value(main, `document.querySelectorAll(${json(selector)}).length`);
const text = (main, selector) => value(main, `document.querySelector(${json(selector)})?.textContent ?? null`);
const click = (main, selector) =>
  value(main, `(() => { const el = document.querySelector(${json(selector)}); if (!el) throw new Error('nothing at ' + ${json(selector)}); el.click(); })()`);
const face = (main) => value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null`);
const friendRow = (id) => `[data-testid="friend-row"][data-friend-id="${id}"]`;
const rows = (main) => value(main, `[...document.querySelectorAll('[data-testid="friend-row"]')].map((r) => Number(r.dataset.friendId))`);
const theirs = (main, chatId) =>
  value(main, `[...document.querySelectorAll('[data-testid="chat-window"][data-chat-id="${chatId}"] [data-testid="chat-message"][data-own="false"] [data-part="bubble"]')].map((b) => b.textContent)`);

const api = (...args) => backend.api(...args);
const befriend = (tokens, a, b) => backend.befriend({ ...a, token: tokens[a.username] }, { ...b, token: tokens[b.username] });
const say = async (tokens, from, to, content) =>
  assert.equal((await api(tokens[from.username], 'POST', '/api/messages/send', { recipient_id: to.id, content, message_type: 'text' })).status, 201);

async function signIn(main, username, password) {
  await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
  for (const [placeholder, t] of [['Username', username], ['Password', password]]) {
    await main.eval(`(() => {
      const el = document.querySelector('input[placeholder=${json(placeholder)}]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${json(t)});
      el.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);
  }
  await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
}

// The backend refuses new sockets and drops ana's open one without a close frame.
async function dropSocket() {
  await srv.setFaults({ path: '/ws', status: 503 });
  assert.equal((await srv.control('POST', '/__control/ws', { close: 1006, username: 'ana' })).json.closed, 1);
}
const restoreSocket = () => srv.control('DELETE', '/__control/faults');

test('short and long drops, the catch-up after them, and a local fallback sign-in', async () => {
  const tokens = {};
  for (const a of accounts) tokens[a.username] = await backend.tokenOf(a);
  await befriend(tokens, bo, ana);
  await befriend(tokens, cy, ana);
  await befriend(tokens, eve, ana);
  // ana asked dee before; dee answers while ana's socket is down.
  const toDee = await api(tokens.ana, 'POST', '/api/friends/requests', { to_username: 'dee' });
  assert.equal(toDee.status, 201);

  const app = await App.start(home, { binary: realLauncher, extraEnv: { VYR_BACKEND_URL: srv.httpUrl, DEFAULT_ADMIN_PASSWORD: LOCAL_PASSWORD } });
  try {
    const main = await app.page('/index.html');
    // Every face the launcher takes from now on, in order.
    await value(main, `(() => {
      window.__faces = [];
      const note = () => {
        const f = document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null;
        if (window.__faces[window.__faces.length - 1] !== f) window.__faces.push(f);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
    })()`);
    await signIn(main, 'ana', ana.password);
    await until(async () => (await face(main)) === 'launcher', 'the launcher', 40000);
    await until(async () => (await count(main, '[data-testid="friends-button"]')) === 1, 'the title bar');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => json((await rows(main)).sort()) === json([bo.id, cy.id, eve.id]), 'the three friends');
    await click(main, `${friendRow(bo.id)} button[title="Chat"]`);
    await until(async () => (await count(main, `[data-testid="chat-window"][data-chat-id="chat-${bo.id}"]`)) === 1, "bo's chat window");
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"]')) === 0, 'the panel closed');
    await say(tokens, bo, ana, 'before the drop');
    await until(async () => json(await theirs(main, `chat-${bo.id}`)) === json(['before the drop']), 'the live message');
    await value(main, `window.__faces = ['launcher']`);

    // --- a short drop (about 3 s): the launcher stays readable, with a notice.
    const dropped = Date.now();
    await dropSocket();
    await until(async () => (await count(main, '[data-testid="reconnecting-notice"]')) === 1, 'the reconnecting notice');
    // Meanwhile: bo writes three times to the open chat, cy once to a closed
    // one; dee accepts ana's request, eve ends the friendship.
    for (const m of ['one', 'two', 'three']) await say(tokens, bo, ana, m);
    await say(tokens, cy, ana, 'from cy while you were away');
    assert.equal((await api(tokens.dee, 'POST', `/api/friends/request/${toDee.json.data.id}/respond`, { action: 'Accept' })).status, 200);
    assert.equal((await api(tokens.eve, 'DELETE', `/api/friends/${ana.id}`)).status, 200);
    assert.equal(await face(main), 'launcher');
    assert.equal(await count(main, '[data-testid="connection-status"]'), 0);
    assert.match(await text(main, '[data-testid="reconnecting-notice"]'), /Connection lost\. Reconnecting.*Chat and calls wait until it is back\./);
    assert.match(await text(main, `[data-testid="chat-window"][data-chat-id="chat-${bo.id}"] [data-part="chat-waiting"]`), /Waiting for the connection/);
    // The home page under it is the live one, not a placeholder.
    assert.equal(await count(main, '[data-testid="launcher-main-placeholder"]'), 0);
    assert.ok((await value(main, `document.body.innerText`)).includes('before the drop'));
    await sleep(Math.max(0, 3000 - (Date.now() - dropped)));
    await shoot(main, 'reconnect-short-drop');
    await restoreSocket();

    await until(async () => (await count(main, '[data-testid="reconnecting-notice"]')) === 0, 'the notice gone after the reconnect', 20000);
    await until(async () => json(await theirs(main, `chat-${bo.id}`)) === json(['before the drop', 'one', 'two', 'three']), 'the three missed messages in the open chat, once each, in order');
    // The closed conversation's count: the title bar counts cy's message (bo's clear in the open window).
    await until(async () => (await text(main, '[data-testid="unread-badge"]')) === '1', "cy's message counted unread", 10000);
    await click(main, '[data-testid="friends-button"]');
    await until(async () => json((await rows(main)).sort()) === json([bo.id, cy.id, dee.id]), 'dee in the list and eve gone');
    assert.equal(await text(main, `${friendRow(cy.id)} [data-part="unread"]`), '1');
    assert.deepEqual(await value(main, 'window.__faces'), ['launcher']);
    // Nothing of it twice, after the catch-up settled.
    await sleep(1500);
    assert.deepEqual(await theirs(main, `chat-${bo.id}`), ['before the drop', 'one', 'two', 'three']);
    assert.equal(await text(main, '[data-testid="unread-badge"]'), '1');
    await shoot(main, 'reconnect-caught-up');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"]')) === 0, 'the panel closed');
    await sleep(400);
    await shoot(main, 'reconnect-chat-caught-up');

    // ana accepts fay in another session of the account: this launcher only hears fay's status, and reads the list again.
    await befriend(tokens, fay, ana);
    await click(main, '[data-testid="friends-button"]');
    await until(async () => json((await rows(main)).sort()) === json([bo.id, cy.id, dee.id, fay.id]), 'fay in the list after the other session accepted');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"]')) === 0, 'the panel closed');

    // --- a long drop: past the threshold the connection face, with Retry and Sign out.
    await value(main, `sessionStorage.setItem('vyr-long-outage-ms', '4000')`);
    await sleep(500);
    await dropSocket();
    await until(async () => (await count(main, '[data-testid="reconnecting-notice"]')) === 1, 'the notice first');
    await until(async () => (await face(main)) === 'connecting', 'the connection face after the threshold', 10000);
    await until(async () => ['connecting', 'lost'].includes(await value(main, `document.querySelector('[data-testid="connection-status"]')?.dataset.state ?? null`)), 'the connection dialog');
    assert.equal(await count(main, '[data-testid="connection-sign-out"]'), 1);
    assert.equal(await count(main, '[data-testid="reconnecting-notice"]'), 0);
    await sleep(1200);
    await shoot(main, 'reconnect-long-outage');
    await value(main, `sessionStorage.removeItem('vyr-long-outage-ms')`);
    await restoreSocket();
    await until(async () => (await face(main)) === 'launcher', 'the launcher after the long drop', 40000);

    // --- a drop whose catch-up meets backend errors: the conversation and
    // friends routes answer 500 from the drop until 10 s after the reconnect.
    if ((await count(main, `[data-testid="chat-window"][data-chat-id="chat-${bo.id}"]`)) === 0) {
      await click(main, '[data-testid="friends-button"]');
      await until(async () => (await count(main, friendRow(bo.id))) === 1, "bo's row");
      await click(main, `${friendRow(bo.id)} button[title="Chat"]`);
      await click(main, '[data-testid="friends-button"]');
    }
    await until(async () => (await count(main, `[data-testid="chat-window"][data-chat-id="chat-${bo.id}"]`)) === 1, "bo's chat window open");
    const shown = await theirs(main, `chat-${bo.id}`);
    const failing = [`/api/messages/conversation/${bo.id}`, '/api/friends'];
    await dropSocket();
    await srv.setFaults(failing.map((path) => ({ path, status: 500, body: '{"success":false,"error":"backend trouble"}' })));
    await until(async () => (await count(main, '[data-testid="reconnecting-notice"]')) === 1, 'the notice of the third drop');
    for (const m of ['late one', 'late two', 'late three']) await say(tokens, bo, ana, m);
    // Only the socket comes back; the two routes still fail.
    await srv.setFaults({ path: '/ws' });
    await until(async () => (await count(main, '[data-testid="reconnecting-notice"]')) === 0, 'the socket back', 20000);
    const back = Date.now();
    const stale = `[data-testid="chat-window"][data-chat-id="chat-${bo.id}"] [data-part="chat-stale"]`;
    await until(async () => (await count(main, stale)) === 1, 'the chat saying it could not load new messages', 8000);
    assert.match(await text(main, stale), /^Could not load new messages; trying again\.Try now$/);
    assert.deepEqual(await theirs(main, `chat-${bo.id}`), shown);
    // The catch-up's reads are tried again meanwhile, not once.
    const reads = async () => (await srv.requests()).filter((r) => r.path === failing[0]).length;
    await until(async () => (await reads()) >= 3, 'the conversation read tried again', 9000);
    await sleep(Math.max(0, 8000 - (Date.now() - back)));
    assert.equal(await count(main, stale), 1, 'the notice stands while the errors last');
    await shoot(main, 'reconnect-catch-up-failing');
    await sleep(Math.max(0, 10000 - (Date.now() - back)));
    await srv.setFaults(failing.map((path) => ({ path })));
    const recovered = Date.now();
    const all = [...shown, 'late one', 'late two', 'late three'];
    await until(async () => json(await theirs(main, `chat-${bo.id}`)) === json(all), 'the three messages in the open chat, once each, in order', 15000);
    assert.ok(Date.now() - recovered <= 15000);
    await until(async () => (await count(main, stale)) === 0, 'the notice gone once caught up', 5000);
    await sleep(1500);
    assert.deepEqual(await theirs(main, `chat-${bo.id}`), all, 'nothing of it twice');
    await shoot(main, 'reconnect-catch-up-recovered');
    // Seen in the open chat, they count as read after its 2 s; cy's stays.
    await until(async () => (await text(main, '[data-testid="unread-badge"]')) === '1', 'the open chat read', 8000);

    // --- a local fallback sign-in: the launcher, social features plainly offline.
    await until(async () => (await count(main, '[data-testid="sign-out"]')) === 1, 'the title bar again');
    await click(main, '[data-testid="sign-out"]');
    await signIn(main, 'admin', LOCAL_PASSWORD);
    await until(async () => (await face(main)) === 'launcher', 'the launcher of the local account', 20000);
    await until(async () => (await count(main, '[data-testid="social-offline-notice"]')) === 1, 'the offline notice');
    assert.match(await text(main, '[data-testid="social-offline-notice"]'), /local account\. Social features are offline/);
    assert.equal(await count(main, '[data-testid="connection-status"]'), 0);
    await until(async () => (await count(main, '[data-testid="launcher-main-placeholder"]')) === 0, 'the home page');
    // Nothing social to press in vain: no friends button, no presence selector; Settings works.
    await until(async () => (await count(main, '[data-testid="sign-out"]')) === 1, 'the title bar of the local account');
    assert.equal(await count(main, '[data-testid="friends-button"]'), 0);
    assert.equal(await count(main, '[data-testid="status-selector"]'), 0);
    // It stays so: no socket is tried, so no connection face follows.
    await sleep(3000);
    assert.equal(await face(main), 'launcher');
    await shoot(main, 'local-fallback-offline');
    await value(main, `[...document.querySelectorAll('[data-testid="social-offline-notice"] button')].find((b) => b.textContent.includes('Sign out')).click()`);
    await until(async () => (await face(main)) === 'sign-in', 'the sign-in face');
  } finally {
    await app.stop();
  }
});
