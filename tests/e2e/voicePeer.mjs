// The second player of the real-app voice tests: two friends on the
// devserver (ana for the launcher, bob for the peer), the test pages served
// on loopback, and a headless Chromium whose page runs the same voice code
// as the launcher, with fake media devices.
//
//   const peer = await startVoicePeer({ accounts: [ANA, BOB] });
//   const page = await peer.openPeerPage();        // bob, signed in on /ws
//   await peer.api(ANA, 'GET', '/api/friends');
//   await peer.stop();
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { startDevServer } from './devserver.mjs';

const root = resolve(import.meta.dirname, '../..');
const uiDir = join(root, 'ui');
const distE2e = join(uiDir, 'dist-e2e');

// The launcher gets fake devices only, so its own permission handler still
// decides on the microphone; the peer's browser answers its prompt itself.
export const LAUNCHER_MEDIA = '--use-fake-device-for-media-stream';
const PEER_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
export const ANA = { username: 'ana', email: 'ana@example.test', password: 'ana-Passw0rd!', id: 41 };
export const BOB = { username: 'bob', email: 'bob@example.test', password: 'bob-Passw0rd!', id: 42 };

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

/**
 * Starts the devserver with ana and bob as friends, and the peer's browser.
 * `rebuildPages` builds the test pages even when they are there (the peer
 * then runs the voice code of this tree).
 */
export async function startVoicePeer({ rebuildPages = false } = {}) {
  if (rebuildPages || !existsSync(join(distE2e, 'e2e/voice/voice.html'))) {
    const r = spawnSync('npm', ['run', '--silent', 'build:e2e'], { cwd: uiDir, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`the test pages do not build:\n${r.stdout}\n${r.stderr}`);
  }
  const { chromium } = await import(join(uiDir, 'node_modules/playwright-core/index.mjs'));
  const srv = await startDevServer({ accounts: [ANA, BOB] });
  const tokens = {};
  const api = async (who, method, path, body) => {
    const r = await fetch(`${srv.httpUrl}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens[who.username]}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, json: await r.json().catch(() => null) };
  };
  for (const who of [ANA, BOB]) {
    const r = await fetch(`${srv.httpUrl}/api/auth/login`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: who.username, password: who.password }),
    });
    tokens[who.username] = (await r.json()).data.token;
  }
  // Only friends may ring each other.
  await api(ANA, 'POST', '/api/friends/requests', { to_username: BOB.username });
  const pending = (await api(BOB, 'GET', '/api/friends/requests')).json.data;
  await api(BOB, 'POST', `/api/friends/request/${pending[0].request.id}/respond`, { action: 'Accept' });
  const pages = await serveTestPages();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', ...PEER_MEDIA, '--autoplay-policy=no-user-gesture-required'],
  });

  return {
    srv,
    tokens,
    api,
    /** Bob's page, signed in on the devserver's /ws; `prepare` runs on the page before it loads. */
    async openPeerPage(prepare = async () => {}) {
      const peer = await browser.newPage();
      await prepare(peer);
      // The friends list comes from the devserver through the test (the page may not reach it itself).
      await peer.exposeFunction('__readFriends', async () => (await api(BOB, 'GET', '/api/friends')).json.data.map((f) => ({ id: f.profile.account_id })));
      await peer.goto(`${pages.origin}/e2e/voice/voice.html`);
      await peer.waitForFunction(() => !!window.__VOICE_TEST__);
      await peer.evaluate(({ user, token, wsUrl }) => window.__VOICE_TEST__.signIn(user, token, wsUrl),
        { user: { id: BOB.id, username: BOB.username }, token: tokens[BOB.username], wsUrl: `${srv.wsUrl}/ws` });
      await peer.waitForFunction(() => window.__VOICE_TEST__.socket.getState().isAuthenticated, null, { timeout: 30000 });
      return peer;
    },
    async stop() {
      await browser.close();
      pages.close();
      await srv.stop();
    },
  };
}

/** The peer's call record, and the sound that came in over its connection. */
export const peerCall = (peer) => peer.evaluate(async () => {
  const s = window.__VOICE__.useVoiceStore.getState();
  let energy = 0;
  if (s.peerConnection) {
    (await s.peerConnection.getStats()).forEach((r) => {
      if (r.type === 'inbound-rtp' && r.kind === 'audio') energy += r.totalAudioEnergy ?? 0;
    });
  }
  return { id: s.currentCall?.id ?? null, status: s.currentCall?.status ?? null, connection: s.peerConnection?.connectionState ?? null, energy };
});

/**
 * The script that calls bob as the friends panel's call button does (useFriends' call: the voice
 * step of the social services the frame hands the launcher, with the id's text and the name); it
 * gives the page's clock.
 */
export const callBobScript = `(() => {
  const el = document.querySelector('[data-testid="launcher"]');
  let fiber = el[Object.keys(el).find((k) => k.startsWith('__reactFiber$'))];
  const social = (f) => f.memoizedProps && f.memoizedProps.services && f.memoizedProps.services.friends && f.memoizedProps.services.voice;
  while (fiber && !social(fiber)) fiber = fiber.return;
  fiber.memoizedProps.services.voice.getState().startCallWithFriend(String(${BOB.id}), 'bob');
  return Date.now();
})()`;

/** A script for the launcher's page: its call as the call card's store holds it, with the sound that came in (null without a card). */
export const launcherCallScript = `(async () => {
  const el = document.querySelector('[data-testid="call-card"]');
  if (!el) return null;
  let f = el[Object.keys(el).find((k) => k.startsWith('__reactFiber$'))];
  while (f && !(f.memoizedProps && f.memoizedProps.store && typeof f.memoizedProps.store.getState === 'function')) f = f.return;
  const s = f.memoizedProps.store.getState();
  let energy = 0;
  if (s.peerConnection) (await s.peerConnection.getStats()).forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio') energy += r.totalAudioEnergy ?? 0; });
  return { id: s.currentCall?.id ?? null, status: s.currentCall?.status ?? null, connection: s.peerConnection?.connectionState ?? null, energy };
})()`;
