// Voice calls between the shipped launcher and a Chromium peer through the
// devserver's /ws relay, both on fake microphones (the engine's flags
// variable, set for this test only), the two accounts friends: the launcher
// calls (its own dialog asks for the microphone first) and the peer accepts,
// the call outlives a dropped socket with its hang-up in view, then the peer
// calls and the launcher's call card accepts; each time both reach a
// connected peer connection that carries sound.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { App, makeHome, realLauncher, sleep, until, shoot, fill } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const root = resolve(import.meta.dirname, '../..');
const uiDir = join(root, 'ui');
const distE2e = join(uiDir, 'dist-e2e');
const { chromium } = await import(join(uiDir, 'node_modules/playwright-core/index.mjs'));

// The launcher gets fake devices only, so its own permission handler still
// decides on the microphone; the peer's browser answers its prompt itself.
const LAUNCHER_MEDIA = '--use-fake-device-for-media-stream';
const PEER_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
const ANA = { username: 'ana', email: 'ana@example.test', password: 'ana-Passw0rd!', id: 41 };
const BOB = { username: 'bob', email: 'bob@example.test', password: 'bob-Passw0rd!', id: 42 };

// The test pages, served on loopback for the Chromium peer.
function serveTestPages() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(distE2e, path));
    if (!(file + sep).startsWith(distE2e + sep) || !existsSync(file) || !statSync(file).isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

let srv, home, pages, browser;
const tokens = {};

async function signIn(who) {
  const r = await fetch(`${srv.httpUrl}/api/auth/login`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: who.username, password: who.password }),
  });
  return (await r.json()).data.token;
}

async function api(who, method, path, body) {
  const r = await fetch(`${srv.httpUrl}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens[who.username]}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return r.json();
}
before(async () => {
  if (!existsSync(join(distE2e, 'e2e/voice/voice.html'))) {
    const r = spawnSync('npm', ['run', '--silent', 'build:e2e'], { cwd: uiDir, stdio: 'inherit' });
    assert.equal(r.status, 0, 'the test pages build');
  }
  srv = await startDevServer({ accounts: [ANA, BOB] });
  // Only friends may ring each other.
  for (const who of [ANA, BOB]) tokens[who.username] = await signIn(who);
  await api(ANA, 'POST', '/api/friends/requests', { to_username: BOB.username });
  const pending = (await api(BOB, 'GET', '/api/friends/requests')).data;
  await api(BOB, 'POST', `/api/friends/request/${pending[0].request.id}/respond`, { action: 'Accept' });
  home = makeHome();
  pages = await serveTestPages();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', ...PEER_MEDIA, '--autoplay-policy=no-user-gesture-required'],
  });
});
after(async () => {
  await browser?.close();
  pages?.close();
  await srv?.stop();
  home?.remove();
});

const value = async (page, expr) => (await page.eval(expr)).value;

// The peer's call record, and whether its connection carries sound in.
const peerState = (peer) => peer.evaluate(async () => {
  const s = window.__VOICE__.useVoiceStore.getState();
  let energy = 0;
  if (s.peerConnection) {
    (await s.peerConnection.getStats()).forEach((r) => {
      if (r.type === 'inbound-rtp' && r.kind === 'audio') energy += r.totalAudioEnergy ?? 0;
    });
  }
  return { status: s.currentCall?.status ?? null, connection: s.peerConnection?.connectionState ?? null, energy };
});

const connectedWithSound = async (peer) => {
  for (let i = 0; i < 150; i++) {
    const st = await peerState(peer);
    if (st.status === 'connected' && st.connection === 'connected' && st.energy > 0) return st;
    await sleep(200);
  }
  throw new Error(`the peer's call: ${JSON.stringify(await peerState(peer))}`);
};

const establishedCount = (app) => app.output.split('✅ Call WebRTC connection established').length - 1;

test('the launcher places a call to a Chromium peer, and answers one, each reaching "connected"', async () => {
  const app = await App.start(home, {
    binary: realLauncher,
    // Plain http on loopback: the engine's own socket does not use the test CA.
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_PAGE_CONSOLE: '1', QTWEBENGINE_CHROMIUM_FLAGS: LAUNCHER_MEDIA },
  });
  try {
    const main = await app.page('/index.html');
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', ANA.username);
    await fill(main, 'Password', ANA.password);
    await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await until(async () => (await value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face`)) === 'launcher',
      'the launcher face (signed in, socket authenticated)', 60000).catch((e) => {
      throw new Error(`${e.message}\n${app.output.slice(-3000)}`);
    });

    // The peer signs in against the same devserver; its friends list comes from there through the test.
    const login = { data: { token: tokens[BOB.username] } };
    const peer = await browser.newPage();
    await peer.exposeFunction('__readFriends', async () => (await api(BOB, 'GET', '/api/friends')).data.map((f) => ({ id: f.profile.account_id })));
    await peer.goto(`${pages.origin}/e2e/voice/voice.html`);
    await peer.waitForFunction(() => !!window.__VOICE_TEST__);
    await peer.evaluate(({ user, token, wsUrl }) => window.__VOICE_TEST__.signIn(user, token, wsUrl),
      { user: { id: BOB.id, username: BOB.username }, token: login.data.token, wsUrl: `${srv.wsUrl}/ws` });
    await peer.waitForFunction(() => window.__VOICE_TEST__.socket.getState().isAuthenticated, null, { timeout: 30000 });

    // 1. The launcher calls, through the handler the root gives the friends panel's call button.
    await main.eval(`(() => {
      const el = document.querySelector('[data-testid="launcher"]');
      let fiber = el[Object.keys(el).find((k) => k.startsWith('__reactFiber$'))];
      while (fiber && !(fiber.memoizedProps && typeof fiber.memoizedProps.onVoiceChat === 'function')) fiber = fiber.return;
      fiber.memoizedProps.onVoiceChat({ id: '${BOB.id}', username: 'bob', isInGame: false });
    })()`);
    await until(async () => (await value(main, `document.querySelector('[data-testid="call-status"]')?.textContent`)) === 'Calling...',
      'the launcher calling');
    // Nothing opened the microphone before: the launcher's own dialog asks first, and the shell grants only after Allow.
    await until(async () => value(main, `!!document.querySelector('[data-testid="permission-dialog"]')`), 'the permission dialog');
    assert.ok(!app.output.includes('[Shell] microphone granted'), 'no capture granted before the dialog was answered');
    await sleep(1200);
    await shoot(main, 'voice-permission-dialog');
    await main.eval(`[...document.querySelectorAll('[data-testid="permission-dialog"] button')].find((b) => b.textContent.includes('Allow Access')).click()`);
    await until(() => app.output.includes("[Shell] microphone granted after the user's consent"), 'the shell granting the microphone', 30000);
    await peer.getByLabel('Accept call').waitFor({ timeout: 30000 });
    assert.equal(await peer.locator('[data-testid="call-friend"]').textContent(), 'ana');
    await peer.getByLabel('Accept call').click();
    await peer.locator('[data-testid="permission-dialog"]').getByText('Allow Access', { exact: true }).click();
    // The launcher's fake microphone reaches the peer over the engine's own connection.
    await connectedWithSound(peer);
    await until(() => establishedCount(app) >= 1, 'the launcher\'s connection', 30000);
    assert.match(await value(main, `document.querySelector('[data-testid="call-status"]').textContent`), /^\d\d:\d\d$/);
    await shoot(main, 'voice-call-connected');

    // The socket drops: the reconnecting notice comes, the call goes on and its hang-up stays in view.
    await fetch(`${srv.httpUrl}/__control/ws`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ close: 1006, username: ANA.username }),
    });
    await until(async () => value(main, `!!document.querySelector('[data-testid="reconnecting-notice"]')`), 'the reconnecting notice after the drop', 15000);
    assert.ok(await value(main, `!!document.querySelector('[data-testid="call-card"] [aria-label="End call"]')`), 'the hang-up during the drop');
    await shoot(main, 'voice-call-socket-dropped');
    await until(async () => (await value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face`)) === 'launcher',
      'the launcher face again once the socket is back', 60000);
    assert.equal((await peerState(peer)).status, 'connected');
    await main.eval(`document.querySelector('[aria-label="End call"]').click()`);
    await peer.locator('[data-testid="call-card"]').waitFor({ state: 'detached', timeout: 15000 });
    await until(async () => value(main, `!document.querySelector('[data-testid="call-card"]')`), 'the launcher\'s card to go', 15000);

    // 2. The peer calls; the launcher's call card accepts.
    await peer.evaluate((id) => window.__VOICE__.useVoiceStore.getState().startCallWithFriend(id, 'ana'), String(ANA.id));
    await until(async () => value(main, `!!document.querySelector('[aria-label="Accept call"]')`), 'the incoming call on the launcher', 30000);
    assert.equal(await value(main, `document.querySelector('[data-testid="call-friend"]').textContent`), 'bob');
    await shoot(main, 'voice-call-incoming');
    await main.eval(`document.querySelector('[aria-label="Accept call"]').click()`);
    await connectedWithSound(peer);
    await until(() => establishedCount(app) >= 2, 'the launcher\'s second connection', 30000);
    await peer.getByLabel('End call').click();
    await until(async () => value(main, `!document.querySelector('[data-testid="call-card"]')`), 'the launcher\'s card to go', 15000);

    // The signalling log lines name frames and targets, never a description or the token.
    assert.ok(!/a=fingerprint|a=ice-ufrag/.test(app.output), 'no SDP text in the launcher output');
    assert.ok(!app.output.includes(login.data.token), 'no token in the launcher output');
    await peer.close();
  } finally {
    await app.stop();
  }
});
