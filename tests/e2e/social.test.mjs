// The launcher's own socket to the backend, as a player meets it against the
// devserver: after sign-in the connection overlay goes through its states to
// the launcher; when the backend drops the socket the launcher stays with a
// reconnecting notice and recovers by itself; a message another account sends
// through the backend's API arrives live and is counted unread in the title
// bar, and the count is still there after a restart. A server close with
// 1000 offers Retry, a devserver restart is recovered from, and the friends
// list follows the other side's acceptance and block. Screenshots go to the
// build folder's test-results.
import { test, before, after } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { App, makeHome, realLauncher, until, shoot } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const accounts = [
  { username: 'ana', email: 'ana@example.test', password: 'ana-Passw0rd!', id: 41 },
  { username: 'bo', email: 'bo@example.test', password: 'bo-Passw0rd!', id: 42 },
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

const launch = async () => {
  // Plain http on loopback: the web engine's own socket does not trust the test CA.
  const app = await App.start(home, { binary: realLauncher, extraEnv: { VYR_BACKEND_URL: srv.httpUrl } });
  return { app, main: await app.page('/index.html') };
};
const value = async (main, expr) => (await main.eval(expr)).value;
const face = (main) => value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null`);
const overlay = (main) =>
  value(main, `(() => { const el = document.querySelector('[data-testid="connection-status"]');
    return el ? { state: el.dataset.state, text: el.innerText } : null; })()`);
// The card's state and colours once no transition runs on it; null before.
const settledTint = (main) =>
  value(main, `(() => {
    const el = document.querySelector('[data-testid="connection-status"]');
    const card = el?.querySelector('.glass');
    if (!card || card.getAnimations().length > 0) return null;
    const cs = getComputedStyle(card);
    return { state: el.dataset.state, background: cs.backgroundColor, border: cs.borderTopColor };
  })()`);
const badge = (main) => value(main, `document.querySelector('[data-testid="unread-badge"]')?.textContent ?? null`);

async function api(token, method, path, body) {
  const r = await fetch(srv.httpUrl + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, json: await r.json().catch(() => null) };
}
const tokenOf = async (username, password) =>
  (await (await fetch(srv.httpUrl + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username, password }) })).json()).data.token;

async function signIn(main) {
  await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
  for (const [placeholder, text] of [['Username', 'ana'], ['Password', accounts[0].password]]) {
    await main.eval(`(() => {
      const el = document.querySelector('input[placeholder=${JSON.stringify(placeholder)}]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(text)});
      el.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);
  }
  await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
}

test('the overlay leads to the launcher, a dropped socket reconnects, and a friend message is counted unread', async () => {
  // The two are friends, through the backend's own routes.
  const boToken = await tokenOf('bo', accounts[1].password);
  const anaToken = await tokenOf('ana', accounts[0].password);
  const request = await api(boToken, 'POST', '/api/friends/requests', { to_username: 'ana' });
  assert.equal(request.status, 201);
  const requestId = request.json.data.id;
  assert.equal((await api(anaToken, 'POST', `/api/friends/request/${requestId}/respond`, { action: 'Accept' })).status, 200);

  let { app, main } = await launch();
  try {
    // The backend refuses the socket at first: the overlay counts its attempts.
    await srv.setFaults({ path: '/ws', status: 503 });
    await signIn(main);
    await until(async () => (await overlay(main))?.state === 'connecting', 'the connecting overlay');
    await until(async () => /Reconnecting\.\.\. \(Attempt 1\/10\)/.test((await overlay(main))?.text ?? ''), 'the attempt count');
    assert.equal(await face(main), 'connecting');
    assert.deepEqual(await until(() => settledTint(main), 'the card at rest'),
      { state: 'connecting', background: 'rgba(59, 130, 246, 0.1)', border: 'rgba(59, 130, 246, 0.2)' });
    await shoot(main, 'social-overlay-reconnecting');
    await srv.control('DELETE', '/__control/faults');
    await until(async () => (await face(main)) === 'launcher', 'the launcher after the socket authenticated', 30000);
    assert.equal(await overlay(main), null);
    await shoot(main, 'social-launcher');

    // The backend drops the connection without a close frame (1006).
    await srv.setFaults({ path: '/ws', status: 503 });
    assert.equal((await srv.control('POST', '/__control/ws', { close: 1006, username: 'ana' })).json.closed, 1);
    // A short drop keeps the launcher, with a small notice that counts the attempts.
    const notice = () => value(main, `document.querySelector('[data-testid="reconnecting-notice"]')?.innerText ?? null`);
    await until(async () => /Reconnecting \(attempt \d+\/10\)/.test((await notice()) ?? ''), 'a reconnect attempt in the notice', 20000);
    assert.equal(await face(main), 'launcher');
    assert.equal(await overlay(main), null);
    await shoot(main, 'social-dropped-reconnecting');
    await srv.control('DELETE', '/__control/faults');
    await until(async () => (await face(main)) === 'launcher', 'the launcher after reconnecting', 40000);

    // A message from bo, sent through the backend's API with bo's token,
    // once the socket has subscribed (200 ms after it authenticated).
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await badge(main), null);
    const sent = await api(boToken, 'POST', '/api/messages/send', { recipient_id: 41, content: 'gg <b>ana</b>', message_type: 'text' });
    assert.equal(sent.status, 201);
    await until(async () => (await badge(main)) === '1', 'the unread badge');
    const stored = JSON.parse(await value(main, `localStorage.getItem('unread-messages-storage:41')`));
    assert.deepEqual(stored.state.unreadCounts, { 42: 1 });
    // The chat store holds it, as text.
    assert.equal(await value(main, `document.body.innerHTML.includes('<b>ana</b>')`), false);
    await new Promise((r) => setTimeout(r, 800));
    await shoot(main, 'social-unread');
  } finally {
    await app.stop();
  }

  // After a restart the count is still there.
  ({ app, main } = await launch());
  try {
    await until(async () => (await face(main)) === 'launcher', 'the restored launcher', 40000);
    await until(async () => (await badge(main)) === '1', 'the unread badge after the restart');
  } finally {
    await app.stop();
  }
});

test('a close with 1000 offers Retry, a devserver restart is recovered from, and the friends list follows the other side', async () => {
  const people = [
    { username: 'eli', email: 'eli@example.test', password: 'eli-Passw0rd!', id: 51 },
    { username: 'cy', email: 'cy@example.test', password: 'cy-Passw0rd!', id: 52 },
  ];
  // Its own devserver, whose tokens outlive a restart on the same port.
  const keyDir = mkdtempSync(join(tmpdir(), 'vyr-social-key-'));
  const tokenKeyFile = join(keyDir, 'key');
  let own = await startDevServer({ accounts: people, tokenKeyFile });
  const ownApi = async (token, method, path, body) => {
    const r = await fetch(own.httpUrl + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, json: await r.json().catch(() => null) };
  };
  const ownToken = async (p) =>
    (await (await fetch(own.httpUrl + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: p.username, password: p.password }) })).json()).data.token;
  const ownHome = makeHome();
  const app = await App.start(ownHome, { binary: realLauncher, extraEnv: { VYR_BACKEND_URL: own.httpUrl } });
  const main = await app.page('/index.html');
  const rows = () => value(main, `[...document.querySelectorAll('[data-testid="friend-row"]')].map((r) => r.dataset.friendId)`);
  const clickButton = (text) => main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(${JSON.stringify(text)}))?.click() ?? null`);
  const hasRetry = async () => value(main, `[...document.querySelectorAll('[data-testid="connection-status"] button')].some((b) => b.textContent.includes('Retry Connection'))`);
  try {
    {
      await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
      // Every state the connection dialog takes from the sign-in on, in order.
      await main.eval(`(() => {
        window.__dialogStates = [];
        const note = () => {
          const s = document.querySelector('[data-testid="connection-status"]')?.dataset.state ?? null;
          if (window.__dialogStates[window.__dialogStates.length - 1] !== s) window.__dialogStates.push(s);
        };
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
      })()`);
      for (const [placeholder, text] of [['Username', 'eli'], ['Password', people[0].password]]) {
        await main.eval(`(() => {
          const el = document.querySelector('input[placeholder=${JSON.stringify(placeholder)}]');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(text)});
          el.dispatchEvent(new Event('input', { bubbles: true }));
        })()`);
      }
      await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    }
    await until(async () => (await face(main)) === 'launcher', 'the launcher', 30000);
    // No flash of "Connection Lost" on the way: the dialog starts as connecting.
    const states = await value(main, `window.__dialogStates`);
    assert.equal(states.includes('lost'), false, JSON.stringify(states));
    assert.equal(states.filter((x) => x !== null)[0], 'connecting', JSON.stringify(states));
    // The title bar is a chunk of its own: its button is there once the chunk drew.
    await until(async () => value(main, `!!document.querySelector('[data-testid="friends-button"]')`), 'the friends button');
    await main.eval(`document.querySelector('[data-testid="friends-button"]').click()`);
    await until(async () => value(main, `!!document.querySelector('[data-testid="social-hub"]')`), 'the friends panel');
    assert.deepEqual(await rows(), []);

    // eli asks, cy accepts on the backend: the list follows without a refresh.
    const eliToken = await ownToken(people[0]);
    const cyToken = await ownToken(people[1]);
    const asked = await ownApi(eliToken, 'POST', '/api/friends/requests', { to_username: 'cy' });
    assert.equal(asked.status, 201);
    assert.equal((await ownApi(cyToken, 'POST', `/api/friends/request/${asked.json.data.id}/respond`, { action: 'Accept' })).status, 200);
    await until(async () => JSON.stringify(await rows()) === '["52"]', 'cy in the friends list after the acceptance');
    await shoot(main, 'social-friend-accepted');

    // cy writes, then blocks eli: the row and its unread count go, the title bar's too.
    await main.eval(`document.querySelector('[data-testid="social-hub"] [aria-label="Close"]').click()`);
    assert.equal((await ownApi(cyToken, 'POST', '/api/messages/send', { recipient_id: 51, content: 'bye', message_type: 'text' })).status, 201);
    await until(async () => (await badge(main)) === '1', 'the unread badge of cy');
    assert.equal((await ownApi(cyToken, 'POST', '/api/friends/block/eli')).status, 200);
    await until(async () => (await badge(main)) === null, 'the badge gone with the friend');
    await main.eval(`document.querySelector('[data-testid="friends-button"]').click()`);
    await until(async () => JSON.stringify(await rows()) === '[]', 'cy gone from the list');
    await shoot(main, 'social-friend-removed');

    // The server ends the socket with 1000: nothing retries, Retry is offered and works.
    assert.equal((await own.control('POST', '/__control/ws', { close: 1000, username: 'eli' })).json.closed, 1);
    await until(async () => (await overlay(main))?.state === 'lost' && (await hasRetry()), 'Connection Lost with Retry');
    assert.match((await overlay(main)).text, /The server closed the connection/);
    await shoot(main, 'social-closed-1000-retry');
    await clickButton('Retry Connection');
    await until(async () => (await face(main)) === 'launcher', 'the launcher after Retry', 30000);

    // A devserver restart on the same port: recovered by itself, or through Retry where it ended the chain.
    await own.stop();
    // The notice of a short drop, or the connection face where the close ended the chain.
    await until(
      async () => (await face(main)) === 'connecting' || (await value(main, `!!document.querySelector('[data-testid="reconnecting-notice"]')`)),
      'the drop shown while the devserver is down',
    );
    own = await startDevServer({ accounts: people, tokenKeyFile, port: own.port });
    await until(async () => {
      if ((await face(main)) === 'launcher') return true;
      if ((await overlay(main))?.state === 'lost' && (await hasRetry())) await clickButton('Retry Connection');
      return false;
    }, 'the launcher after the restart', 60000);
    await shoot(main, 'social-after-restart');
  } finally {
    await app.stop();
    await own.stop();
    ownHome.remove();
    rmSync(keyDir, { recursive: true, force: true });
  }
});
