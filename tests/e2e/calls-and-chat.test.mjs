// The shipped launcher (ana) against the devserver, with a Chromium peer
// page (bob, the same voice code, signed in through the devserver) and the
// backend's API for bob's messages, in one start of the launcher:
//  - a chat opened from the friends panel stands beside the panel, topmost
//    at its centre, and its unread count clears only once it can be seen
//    (not while a dialog covers it);
//  - Deny in the launcher's microphone dialog: the call goes on, and both
//    cards say that ana has no microphone;
//  - both press Call within 50 ms: one call connects, with sound both ways;
//    the open friends panel moves the call card beside it.
// Both sides use the engine's fake media devices.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { App, artefacts, makeHome, realLauncher, sleep, until, shoot, fill } from './harness.mjs';
import { ANA, BOB, LAUNCHER_MEDIA, callBobScript, launcherCallScript, peerCall, startVoicePeer } from './voicePeer.mjs';

let voice, home;
before(async () => {
  // The peer runs the voice code of this tree.
  voice = await startVoicePeer({ rebuildPages: true });
  home = makeHome();
});
after(async () => {
  await voice?.stop();
  home?.remove();
});
const api = (...a) => voice.api(...a);

async function value(page, expr) {
  const r = await page.eval(expr);
  if (r && 'error' in r) throw new Error(r.error);
  return r.value;
}
const json = (v) => JSON.stringify(v);
const count = (main, selector) => value(main, `document.querySelectorAll(${json(selector)}).length`);
const text = (main, selector) => value(main, `document.querySelector(${json(selector)})?.textContent ?? null`);
const click = (main, selector) =>
  value(main, `(() => { const el = document.querySelector(${json(selector)}); if (!el) throw new Error('nothing at ' + ${json(selector)}); el.click(); })()`);
const friendRow = (id) => `[data-testid="friend-row"][data-friend-id="${id}"]`;
const peerShot = async (peer, name) => {
  mkdirSync(artefacts, { recursive: true });
  await peer.screenshot({ path: join(artefacts, `${name}.png`) });
};

// Where bob's chat window stands, whether it is the topmost thing at its
// centre, and the unread counts shown for bob (title bar, panel row).
const chatSample = (main) => value(main, `(() => {
  const w = document.querySelector('[data-testid="chat-window"][data-chat-id="chat-${BOB.id}"]');
  const r = w?.getBoundingClientRect();
  const top = r ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
  const panel = document.querySelector('[data-testid="social-hub"]')?.getBoundingClientRect() ?? null;
  return {
    shown: !!w,
    topmost: !!(w && top && w.contains(top)),
    overlapsPanel: !!(r && panel && r.right > panel.left && r.left < panel.right && r.bottom > panel.top && r.top < panel.bottom),
    titleBadge: document.querySelector('[data-testid="unread-badge"]')?.textContent ?? null,
    rowBadge: document.querySelector(${json(friendRow(BOB.id) + ' [data-part="unread"]')})?.textContent ?? null,
  };
})()`);

// The launcher's call as its call card's store holds it, with the sound that came in.
const launcherCall = (main) => value(main, launcherCallScript);
const withSound = (c) => c && c.status === 'connected' && c.connection === 'connected' && c.energy > 0;

const launcherCalls = (main) => value(main, callBobScript);
const dialogButton = (main, label) =>
  value(main, `(() => {
    const b = [...document.querySelectorAll('[data-testid="permission-dialog"] button')].find((x) => x.textContent.includes(${json(label)}));
    if (!b) throw new Error('no dialog button ' + ${json(label)});
    b.click();
  })()`);
const noCard = async (main, peer) => {
  await peer.locator('[data-testid="call-card"]').waitFor({ state: 'detached', timeout: 15000 });
  await until(async () => (await count(main, '[data-testid="call-card"]')) === 0, "the launcher's card to go", 15000);
};

test('a chat from the friends panel can be seen before it counts as read; a call without a microphone says so; crossing calls become one', async () => {
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: voice.srv.httpUrl, VYR_PAGE_CONSOLE: '1', QTWEBENGINE_CHROMIUM_FLAGS: LAUNCHER_MEDIA },
  });
  try {
    const main = await app.page('/index.html');
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', ANA.username);
    await fill(main, 'Password', ANA.password);
    await value(main, `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await until(async () => (await value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face`)) === 'launcher', 'the launcher face', 60000);
    // The socket subscribes shortly after it authenticated.
    await sleep(800);

    // --- 1. Chat from the friends panel
    for (const content of ['are you on?', 'raid at nine']) {
      assert.equal((await api(BOB, 'POST', '/api/messages/send', { recipient_id: ANA.id, content, message_type: 'text' })).status, 201);
    }
    await until(async () => (await text(main, '[data-testid="unread-badge"]')) === '2', 'two unread messages in the title bar');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, friendRow(BOB.id) + ' [data-part="unread"]')) === 1, "bob's row with its count");
    await click(main, `${friendRow(BOB.id)} button[title="Chat"]`);
    // From the moment the window is there until its count clears, it is looked at on every poll.
    const samples = [];
    await until(async () => {
      const s = await chatSample(main);
      if (s.shown) samples.push(s);
      return s.shown && s.titleBadge === null && s.rowBadge === null;
    }, 'the count cleared with the chat in view', 15000);
    const firstSeen = samples.findIndex((s) => s.topmost);
    assert.ok(firstSeen >= 0, `the chat was never topmost at its centre: ${json(samples.slice(-3))}`);
    assert.equal(samples[firstSeen].titleBadge, '2', 'the count stands when the chat first shows');
    assert.ok(samples.every((s) => s.topmost || s.titleBadge === '2'), 'the count did not clear while the chat could not be seen');
    assert.ok(samples.every((s) => !s.overlapsPanel), 'the chat stands beside the panel');
    assert.equal(await count(main, '[data-testid="social-hub"]'), 1, 'the panel stayed open');
    await until(async () => (await count(main, `[data-testid="chat-window"] [data-testid="chat-message"]`)) === 2, "bob's two messages in the chat");
    await sleep(300);
    await shoot(main, 'chat-from-panel-beside-it');

    // A message that comes while a dialog covers the chat stays unread until the dialog goes.
    await value(main, `[...document.querySelectorAll('[data-testid="social-hub"] button')].find((b) => b.textContent.trim() === 'Add Friend').click()`);
    await until(async () => (await count(main, '[data-testid="add-friend-form"]')) === 1, 'the add-friend dialog');
    await until(async () => !(await chatSample(main)).topmost, 'the chat covered by the dialog');
    assert.equal((await api(BOB, 'POST', '/api/messages/send', { recipient_id: ANA.id, content: 'still there?', message_type: 'text' })).status, 201);
    await until(async () => (await text(main, '[data-testid="unread-badge"]')) === '1', 'the new message counted');
    // Twice the time a seen window needs to clear its count.
    const coveredSince = Date.now();
    await until(async () => Date.now() - coveredSince > 4500 || (await text(main, '[data-testid="unread-badge"]')) !== '1', 'four and a half seconds covered', 10000);
    assert.equal(await text(main, '[data-testid="unread-badge"]'), '1', 'a covered chat keeps its count');
    assert.equal((await chatSample(main)).topmost, false);
    await shoot(main, 'chat-covered-keeps-count');
    await value(main, `[...document.querySelectorAll('[data-testid="add-friend-form"] button')].find((b) => b.textContent.trim() === 'Cancel').click()`);
    await until(async () => (await chatSample(main)).topmost, 'the chat in view again');
    await until(async () => (await text(main, '[data-testid="unread-badge"]')) === null, 'the count cleared once the chat is seen', 10000);
    await click(main, '[data-testid="chat-window"] button[title="Close"]');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"]')) === 0, 'the panel closed');

    // The peer signs in; its friends list comes from the devserver through the test.
    // The peer's link can be made slow (frames from the backend reach it
    // later, in order), so that two presses a few milliseconds apart
    // really cross on the wire instead of one call reaching the other side first.
    let peerLagMs = 0;
    const peerLog = [];
    const peer = await voice.openPeerPage(async (page) => {
      await page.routeWebSocket(/\/ws(\?|$)/, (ws) => {
        const server = ws.connectToServer();
        let queue = Promise.resolve();
        server.onMessage((m) => {
          const lag = peerLagMs;
          queue = queue.then(() => (lag ? sleep(lag) : undefined)).then(() => ws.send(m));
        });
      });
      page.on('console', (m) => peerLog.push(m.text()));
    });

    // --- 2. Deny in the microphone dialog
    await launcherCalls(main);
    await until(async () => value(main, `!!document.querySelector('[data-testid="permission-dialog"]')`), 'the permission dialog');
    await sleep(1200);
    await dialogButton(main, 'Deny');
    const OWN_NOTE = 'No microphone: bob cannot hear you. To be heard, allow the microphone and call again.';
    await until(async () => (await text(main, '[data-testid="call-mic-note"]')) === OWN_NOTE, "the launcher's card saying it has no microphone");
    assert.equal(await text(main, '[data-testid="call-status"]'), 'Calling...');
    assert.equal(await value(main, `document.querySelector('[aria-label="No microphone"]')?.disabled`), true);
    assert.equal(await count(main, '[data-testid="call-card"] [aria-label="Mute"]'), 0);
    await peer.getByLabel('Accept call').waitFor({ timeout: 30000 });
    await peer.locator('[data-testid="call-mic-note"]').getByText('ana has no microphone: you cannot hear them.').waitFor({ timeout: 15000 });
    assert.ok(!app.output.includes("[Shell] microphone granted after the user's consent"), 'no capture after Deny');
    await sleep(400);
    await shoot(main, 'call-no-microphone-caller');
    await peerShot(peer, 'call-no-microphone-friend-ringing');
    // The call goes on: bob accepts, and ana hears bob.
    await peer.getByLabel('Accept call').click();
    await peer.locator('[data-testid="permission-dialog"]').getByText('Allow Access', { exact: true }).click();
    await until(async () => withSound(await launcherCall(main)), 'the launcher hearing bob', 45000);
    assert.equal(await text(main, '[data-testid="call-mic-note"]'), OWN_NOTE);
    assert.equal(await peer.locator('[data-testid="call-mic-note"]').textContent(), 'ana has no microphone: you cannot hear them.');
    await sleep(400);
    await shoot(main, 'call-no-microphone-connected');
    await peerShot(peer, 'call-no-microphone-friend-connected');
    await click(main, '[aria-label="End call"]');
    await noCard(main, peer);

    // --- 3. Both press Call within 50 ms, over a peer link slow enough for the two calls to cross
    const before = app.output.length;
    peerLagMs = 400;
    const [launcherAt, peerAt] = await Promise.all([
      launcherCalls(main),
      peer.evaluate((id) => {
        window.__VOICE__.useVoiceStore.getState().startCallWithFriend(id, 'ana');
        return Date.now();
      }, String(ANA.id)),
    ]);
    assert.ok(Math.abs(launcherAt - peerAt) < 50, `the presses ${Math.abs(launcherAt - peerAt)} ms apart`);
    // The launcher asks for its microphone again (it was denied before); the peer has its consent.
    await until(async () => value(main, `!!document.querySelector('[data-testid="permission-dialog"]')`), 'the permission dialog again');
    await sleep(800);
    await dialogButton(main, 'Allow Access');
    let both;
    await until(async () => {
      both = [await launcherCall(main), await peerCall(peer)];
      return withSound(both[0]) && withSound(both[1]);
    }, 'one call with sound both ways', 45000).catch((e) => {
      throw new Error(`${e.message}: ${json(both)}`);
    });
    peerLagMs = 0;
    // The same call on both sides, ana's (the lower id): bob's gave way.
    assert.equal(both[0].id, both[1].id);
    const crossing = app.output.slice(before);
    assert.match(crossing, /Crossing calls: this side's call goes on/);
    assert.ok(peerLog.some((l) => l.includes("Crossing calls: taking the friend's call")), 'bob gave way to the crossing call');
    assert.ok(!crossing.includes('Busy: declining'), 'nobody answered busy');
    assert.equal(await count(main, '[aria-label="Accept call"]'), 0);
    assert.equal(await peer.getByLabel('Accept call').count(), 0);
    assert.match(await text(main, '[data-testid="call-status"]'), /^\d\d:\d\d$/);
    assert.equal(await count(main, '[data-testid="call-mic-note"]'), 0);
    await sleep(400);
    await shoot(main, 'call-crossing-one-call');
    await peerShot(peer, 'call-crossing-one-call-peer');
    // The friends panel opened during the call: the card moves beside it, and the panel's call bar is in view.
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"] [data-testid="call-bar"]')) === 1, "the panel's call bar");
    await until(async () => value(main, `(() => {
      const card = document.querySelector('[data-testid="call-card"]').getBoundingClientRect();
      const panel = document.querySelector('[data-testid="social-hub"]').getBoundingClientRect();
      const bar = document.querySelector('[data-testid="call-bar"]');
      const b = bar.getBoundingClientRect();
      const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return card.right <= panel.left && bar.contains(top);
    })()`), 'the call card beside the panel, the call bar uncovered');
    assert.match(await text(main, '[data-testid="call-bar"] [data-part="call-text"]'), /^In call with bob/);
    await sleep(400);
    await shoot(main, 'call-card-beside-friends-panel');
    await click(main, '[data-testid="friends-button"]');
    await until(async () => (await count(main, '[data-testid="social-hub"]')) === 0, 'the panel closed');
    // Still one call a little later: nothing was left to end it.
    await sleep(2000);
    const [l, p] = [await launcherCall(main), await peerCall(peer)];
    assert.deepEqual([l.id, l.status, p.id, p.status], [both[0].id, 'connected', both[0].id, 'connected']);
    await peer.getByLabel('End call').click();
    await noCard(main, peer);
    await peer.close();
  } catch (e) {
    throw new Error(`${e.message}\n--- launcher output (tail) ---\n${app.output.slice(-4000)}`);
  } finally {
    await app.stop();
  }
});
