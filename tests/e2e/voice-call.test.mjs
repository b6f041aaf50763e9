// Voice calls between the shipped launcher and a Chromium peer through the
// devserver's /ws relay, both on fake microphones (the engine's flags
// variable, set for this test only), the two accounts friends: the launcher
// calls (its own dialog asks for the microphone first) and the peer accepts,
// the call outlives a dropped socket with its hang-up in view, then the peer
// calls and the launcher's call card accepts; each time both reach a
// connected peer connection that carries sound.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, realLauncher, sleep, until, shoot, fill } from './harness.mjs';
import { ANA, BOB, LAUNCHER_MEDIA, callBobScript, peerCall, startVoicePeer } from './voicePeer.mjs';

let voice, srv, home;
before(async () => {
  voice = await startVoicePeer();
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
