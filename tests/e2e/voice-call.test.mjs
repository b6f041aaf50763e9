// Voice calls between the shipped launcher and a Chromium peer through the
// devserver's /ws relay, both on fake microphones (the engine's flags
// variable, set for this test only), the two accounts friends: the launcher
// calls (its own dialog asks for the microphone first) and the peer accepts,
// the call outlives a dropped socket with its hang-up in view, then the peer
// calls and the launcher's call card accepts; each time both reach a
// connected peer connection that carries sound. One account on two
// launchers: the answer on one stops the other's ring with "Answered on
// another device", and a decline pressed on a ring gone stale ends no call;
// a call from a blocked friend reaches nothing of the blocker.
import { test, before, after } from 'node:test';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { App, artefacts, makeHome, realLauncher, sleep, until, shoot, fill } from './harness.mjs';
import { ANA, BOB, LAUNCHER_MEDIA, callBobScript, launcherCallScript, peerCall, startVoicePeer } from './voicePeer.mjs';

let voice, srv, home;
before(async () => {
  // The peer runs the voice code of this tree (it is the caller of the two-launcher test).
  voice = await startVoicePeer({ rebuildPages: true });
  srv = voice.srv;
  home = makeHome();
});
after(async () => {
  await voice?.stop();
  home?.remove();
});

const value = async (page, expr) => (await page.eval(expr)).value;

const connectedWithSound = async (peer) => {
  for (let i = 0; i < 150; i++) {
    const st = await peerCall(peer);
    if (st.status === 'connected' && st.connection === 'connected' && st.energy > 0) return st;
    await sleep(200);
  }
  throw new Error(`the peer's call: ${JSON.stringify(await peerCall(peer))}`);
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

    // The peer signs in against the same devserver.
    const peer = await voice.openPeerPage();

    // 1. The launcher calls, through the handler the root gives the friends panel's call button.
    await main.eval(callBobScript);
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
    // A short drop keeps the launcher face, so the socket's return is read
    // from the notice going away: the hang-up below must travel on it.
    await until(async () => value(main, `!document.querySelector('[data-testid="reconnecting-notice"]')`),
      'the reconnecting notice gone once the socket is back', 60000);
    assert.equal(await value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face`), 'launcher');
    assert.equal((await peerCall(peer)).status, 'connected');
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
    assert.ok(!app.output.includes(voice.tokens[BOB.username]), 'no token in the launcher output');
    await peer.close();
  } finally {
    await app.stop();
  }
});

const signInAna = async (app) => {
  const main = await app.page('/index.html');
  await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
  await fill(main, 'Username', ANA.username);
  await fill(main, 'Password', ANA.password);
  await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
  await until(async () => (await value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face`)) === 'launcher', 'the launcher face', 60000);
  return main;
};
const cardStatus = (main) => value(main, `document.querySelector('[data-testid="call-status"]')?.textContent ?? null`);
const has = (main, selector) => value(main, `!!document.querySelector(${JSON.stringify(selector)})`);
// The launcher asks for its microphone at the first call of a home: allowed here.
const allowIfAsked = async (main) => {
  for (let i = 0; i < 20; i++) {
    if (await has(main, '[data-testid="permission-dialog"]')) {
      await main.eval(`[...document.querySelectorAll('[data-testid="permission-dialog"] button')].find((b) => b.textContent.includes('Allow Access')).click()`);
      return;
    }
    await sleep(100);
  }
};
const withSound = (c) => c && c.status === 'connected' && c.connection === 'connected' && c.energy > 0;
const peerShot = async (peer, name) => {
  mkdirSync(artefacts, { recursive: true });
  await peer.screenshot({ path: join(artefacts, `${name}.png`) });
};
const calls = (body) => srv.control('POST', '/__control/calls', body);

test('one account on two launchers: an answer stops the other ring, a stale decline ends no call; a blocked friend reaches nothing', async () => {
  const homes = [makeHome(), makeHome()];
  const env = { VYR_BACKEND_URL: srv.httpUrl, VYR_PAGE_CONSOLE: '1', QTWEBENGINE_CHROMIUM_FLAGS: LAUNCHER_MEDIA };
  const [l1, l2] = await Promise.all(homes.map((h) => App.start(h, { binary: realLauncher, extraEnv: env })));
  let peer;
  const peerLog = [];
  try {
    const [m1, m2] = await Promise.all([signInAna(l1), signInAna(l2)]);
    // The sockets subscribe shortly after they authenticated.
    await sleep(800);
    peer = await voice.openPeerPage(async (page) => page.on('console', (m) => peerLog.push(m.text())));
    const bobCalls = async () => {
      await peer.evaluate((id) => window.__VOICE__.useVoiceStore.getState().startCallWithFriend(id, 'ana'), String(ANA.id));
      // A new page asks for its microphone at its first call.
      const allow = peer.locator('[data-testid="permission-dialog"]').getByText('Allow Access', { exact: true });
      await allow.click({ timeout: 3000 }).catch(() => undefined);
    };
    const bothRing = async () => {
      for (const m of [m1, m2]) await until(async () => has(m, '[aria-label="Accept call"]'), 'both launchers ringing', 30000);
    };
    const bothWithSound = async () => {
      let both;
      await until(async () => {
        both = [await value(m1, launcherCallScript), await peerCall(peer)];
        return withSound(both[0]) && withSound(both[1]);
      }, "one call with sound both ways, the peer and the first launcher", 45000).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(both)}`);
      });
      return both;
    };

    // --- 1. L1 accepts: L2 stops ringing within 2 s and says the call was answered elsewhere.
    await bobCalls();
    await bothRing();
    await shoot(m2, 'two-launchers-both-ringing');
    await m1.eval(`document.querySelector('[aria-label="Accept call"]').click()`);
    const accepted = Date.now();
    await until(async () => (await cardStatus(m2)) === 'Answered on another device', 'the second launcher told', 2000);
    assert.ok(Date.now() - accepted <= 2000, `the ring stopped ${Date.now() - accepted} ms after the answer`);
    assert.equal(await has(m2, '[aria-label="Accept call"]'), false, 'no Accept on the stale ring');
    await shoot(m2, 'two-launchers-answered-elsewhere');
    // Until the connection is up, the answering launcher shows no running time.
    const early = await cardStatus(m1);
    assert.ok(early === 'Connecting...' || early === '00:00' || early === null, `the first launcher's card said ${early}`);
    await allowIfAsked(m1);
    await bothWithSound();
    assert.match(await cardStatus(m1), /^\d\d:\d\d$/);
    await until(async () => !(await has(m2, '[data-testid="call-card"]')), "the second launcher's card gone", 10000);
    await shoot(m1, 'two-launchers-first-connected');
    await peer.getByLabel('End call').click();
    await until(async () => !(await has(m1, '[data-testid="call-card"]')), "the first launcher's card gone", 15000);

    // --- 2. The notice held back: Decline pressed on the stale ring leaves the call connected.
    assert.equal((await calls({ answered_elsewhere_delay_ms: 20000 })).json.answered_elsewhere_delay_ms, 20000);
    await bobCalls();
    await bothRing();
    await m1.eval(`document.querySelector('[aria-label="Accept call"]').click()`);
    await allowIfAsked(m1);
    await until(async () => (await peerCall(peer)).status === 'connected', 'the caller connected with the first launcher', 15000);
    assert.equal(await cardStatus(m2), 'Incoming call...', 'the ring is stale on the second launcher');
    await shoot(m2, 'two-launchers-stale-ring');
    await m2.eval(`document.querySelector('[aria-label="Decline call"]').click()`);
    const declined = Date.now();
    await until(() => peerLog.some((l) => l.includes('Ignoring call_decline: the call is connected')), 'the caller ignoring the stale decline', 10000);
    const [first] = await bothWithSound();
    await sleep(Math.max(0, 10000 - (Date.now() - declined)));
    const a = [await value(m1, launcherCallScript), await peerCall(peer)];
    await sleep(1000);
    const b = [await value(m1, launcherCallScript), await peerCall(peer)];
    assert.deepEqual([b[0].id, b[0].status, b[0].connection, b[1].id, b[1].status, b[1].connection], [first.id, 'connected', 'connected', first.id, 'connected', 'connected']);
    assert.ok(b[0].energy > a[0].energy && b[1].energy > a[1].energy, `sound still flowing 10 s after the decline: ${JSON.stringify([a, b])}`);
    await shoot(m1, 'two-launchers-stale-decline-still-connected');
    await peerShot(peer, 'two-launchers-stale-decline-caller');
    await calls({ answered_elsewhere_delay_ms: 0 });
    await peer.getByLabel('End call').click();
    await until(async () => !(await has(m1, '[data-testid="call-card"]')), "the first launcher's card gone", 15000);
    await peer.close();

    // --- 3. bob blocks ana, and ana calls him: no call frame reaches bob's socket.
    const reached = [];
    peer = await voice.openPeerPage(async (page) => {
      await page.routeWebSocket(/\/ws(\?|$)/, (ws) => {
        const server = ws.connectToServer();
        server.onMessage((m) => {
          reached.push(String(m));
          ws.send(m);
        });
      });
    });
    assert.equal((await voice.api(BOB, 'POST', '/api/friends/block/ana')).status, 200);
    const droppedBefore = (await srv.control('GET', '/__control/calls')).json.dropped_blocked;
    await l2.stop();
    await m1.eval(callBobScript);
    await allowIfAsked(m1);
    await until(async () => (await srv.control('GET', '/__control/calls')).json.dropped_blocked > droppedBefore, 'the devserver dropping the call', 10000);
    await sleep(4000);
    // As for a friend who is offline: the call just rings.
    assert.equal(await cardStatus(m1), 'Calling...');
    const callFrames = reached.filter((t) => /"event_type":"call_/.test(t));
    assert.deepEqual(callFrames, [], 'nothing of the call reached the blocker');
    assert.equal(await peer.getByLabel('Accept call').count(), 0);
    await shoot(m1, 'blocked-friend-call-rings-unanswered');
    await m1.eval(`document.querySelector('[aria-label="End call"]').click()`);
    await sleep(500);
    assert.deepEqual(reached.filter((t) => /"event_type":"call_/.test(t)), [], 'nor its hang-up');
    assert.ok(reached.length > 0, 'the trace saw the socket');
  } catch (e) {
    const tail = (t) => t.split('\n').filter((l) => /call|Call|📞|WebSocket|answered/.test(l)).slice(-40).join('\n');
    throw new Error(`${e.message}\n--- first launcher ---\n${tail(l1.output)}\n--- second launcher ---\n${tail(l2.output)}\n--- peer ---\n${tail(peerLog.join('\n'))}`);
  } finally {
    await peer?.close().catch(() => undefined);
    await Promise.all([l1.stop(), l2.stop()].map((p) => p.catch(() => undefined)));
    for (const h of homes) h.remove();
  }
});
