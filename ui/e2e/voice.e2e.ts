// The call card and the microphone permission on the voice test page, in
// Chromium with its fake microphone: the card through a call's states, the
// refusals with their texts, and a call between two browsers through the
// devserver's /ws relay.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import type { Page } from 'playwright-core';
import { DIST_E2E, launchBrowser, recordConsole, startStaticServer, UI_DIR, type Browser, type StaticServer } from './harness';

export const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'];

let server: StaticServer;
let granting: Browser;
let refusing: Browser;

beforeAll(async () => {
  server = await startStaticServer({ '/': DIST_E2E });
  granting = await launchBrowser(FAKE_MEDIA);
  // Without the fake prompt the headless browser refuses every capture.
  refusing = await launchBrowser(['--use-fake-device-for-media-stream']);
});
afterAll(async () => {
  await granting?.close();
  await refusing?.close();
  await server?.close();
});

function shot(name: string, png: Buffer) {
  const dir = join(UI_DIR, 'e2e', 'output');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), png);
}

async function open(browser: Browser) {
  // Every page starts as a first start: the platform has granted nothing yet.
  await browser.context.clearPermissions();
  const page = await browser.context.newPage();
  const logs = recordConsole(page);
  // Every stream the page opens, and a microphone that can be held back until the test lets it open.
  await page.addInitScript(() => {
    const w = window as unknown as { __streams: MediaStream[]; __holdMic?: Promise<void>; __releaseMic?: () => void };
    w.__streams = [];
    const md = navigator.mediaDevices;
    const real = md.getUserMedia.bind(md);
    md.getUserMedia = async (c) => {
      await w.__holdMic;
      const stream = await real(c);
      w.__streams.push(stream);
      return stream;
    };
  });
  await page.goto(`${server.origin}/e2e/voice/voice.html`);
  await page.waitForFunction(() => !!window.__VOICE__);
  return { page, logs };
}

/** The launcher's own dialog asks first; the user allows. */
async function allowMicrophone(page: Page) {
  const dialog = page.locator('[data-testid="permission-dialog"]');
  await dialog.waitFor();
  await dialog.getByText('Allow Access', { exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
}

/** The states of every microphone track the page has opened. */
const micTracks = (page: Page) =>
  page.evaluate(() => (window as unknown as { __streams: MediaStream[] }).__streams.flatMap((s) => s.getAudioTracks().map((t) => t.readyState)));

const status = (page: Page) => page.locator('[data-testid="call-status"]').textContent();

describe('the call card', () => {
  it('follows an incoming call from the ring to its end', async () => {
    const { page } = await open(granting);
    // The page opened no microphone at its start.
    expect(await micTracks(page)).toEqual([]);
    await page.evaluate(() => {
      (window as { __readFriends?: () => Promise<unknown> }).__readFriends = async () => [{ id: 9, username: 'bob' }];
      window.__VOICE__!.handleIncomingCall({ call_id: 'call_1_e2e', caller_id: '9', callee_id: '7', caller_name: 'bob' });
    });
    await page.locator('[data-testid="call-card"]').waitFor();
    expect(await status(page)).toBe('Incoming call...');
    shot('call-card-incoming', await page.locator('[data-testid="call-card"]').screenshot({ animations: 'disabled' }));

    await page.getByLabel('Accept call').click();
    // The first call that needs the microphone asks in the launcher's dialog.
    await allowMicrophone(page);
    await page.waitForFunction(() => window.__VOICE__!.useVoiceStore.getState().localStream !== null);
    // No peer answers this page's offer, so the call is answered but its
    // connection never comes up: no running timer as if someone were there.
    expect(await status(page)).toBe('Connecting...');
    await page.getByLabel('Mute').click();
    const enabled = await page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().localStream!.getAudioTracks()[0].enabled);
    expect(enabled).toBe(false);
    await page.getByLabel('Call settings').click();
    await page.locator('[data-testid="call-settings"]').waitFor();
    // The fake devices of the browser are listed.
    expect(await page.locator('[data-testid="call-settings"] select').first().locator('option').count()).toBeGreaterThan(1);
    shot('call-card-connected', await page.locator('[data-testid="call-card"]').screenshot({ animations: 'disabled' }));

    await page.getByLabel('End call').click();
    expect(await status(page)).toBe('Call ended');
    await page.locator('[data-testid="call-card"]').waitFor({ state: 'detached' });
    // Nothing holds the microphone after the call.
    const live = await page.evaluate(() => {
      const v = window.__VOICE__!;
      return { stream: v.useVoiceStore.getState().localStream, held: v.permissionManager.currentStream };
    });
    expect(live).toEqual({ stream: null, held: null });
    expect((await micTracks(page)).every((t) => t === 'ended')).toBe(true);
    await page.close();
  });
});

describe('microphone permission', () => {
  it('the dialog shows its texts; Deny and a refusing platform give their answers', async () => {
    const { page } = await open(refusing);
    const asked = page.evaluate(() => window.__VOICE__!.permissionManager.requestMicrophonePermission('audio-settings', { showCustomDialog: true }));
    const dialog = page.locator('[data-testid="permission-dialog"]');
    await dialog.waitFor();
    for (const text of ['Microphone Access Required', 'VyR Launcher - Brimvale', "What you'll get:", 'Allow Access', 'Deny']) {
      await expect(dialog.getByText(text, { exact: true }).count()).resolves.toBe(1);
    }
    await dialog.getByText('Privacy & Security Information').click();
    await page.waitForTimeout(1100);
    shot('permission-dialog', await page.screenshot());
    await dialog.getByText('Deny', { exact: true }).click();
    expect(await asked).toEqual({ granted: false, error: 'User denied permission in custom dialog' });

    const second = page.evaluate(() => window.__VOICE__!.permissionManager.requestMicrophonePermission('audio-settings', { showCustomDialog: true }));
    await page.getByText('Allow Access', { exact: true }).click();
    expect(await second).toEqual({ granted: false, error: 'Permission denied by user' });
    expect(await page.evaluate(() => window.__VOICE__!.permissionManager.getPermissionStatus())).toBe('denied');
    await page.close();
  });
});

interface DevServer {
  httpUrl: string;
  wsUrl: string;
  stop(): Promise<void>;
}

const ALICE = { username: 'alice', email: 'alice@example.test', password: 'alice-Passw0rd!', id: 7 };
const BOB = { username: 'bob', email: 'bob@example.test', password: 'bob-Passw0rd!', id: 9 };
const CAROL = { username: 'carol', email: 'carol@example.test', password: 'carol-Passw0rd!', id: 11 };

describe('calls between browsers through the relay', () => {
  let srv: DevServer;
  let second: Browser;
  let third: Browser;
  const tokens = new Map<string, string>();

  const api = async (who: typeof ALICE, method: string, path: string, body?: unknown) => {
    const r = await fetch(`${srv.httpUrl}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens.get(who.username)}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return (await r.json()) as { data: unknown };
  };

  beforeAll(async () => {
    const helper = pathToFileURL(join(UI_DIR, '..', 'tests', 'e2e', 'devserver.mjs')).href;
    const { startDevServer } = (await import(/* @vite-ignore */ helper)) as { startDevServer(o: object): Promise<DevServer> };
    srv = await startDevServer({ cert: 'none', accounts: [ALICE, BOB, CAROL] });
    second = await launchBrowser(FAKE_MEDIA);
    third = await launchBrowser(FAKE_MEDIA);
    for (const who of [ALICE, BOB, CAROL]) {
      const r = await fetch(`${srv.httpUrl}/api/auth/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ username: who.username, password: who.password }),
      });
      tokens.set(who.username, ((await r.json()) as { data: { token: string } }).data.token);
    }
    // Alice and Bob are friends; Carol is nobody's.
    await api(ALICE, 'POST', '/api/friends/requests', { to_username: 'bob' });
    const pending = (await api(BOB, 'GET', '/api/friends/requests')).data as { request: { id: number } }[];
    await api(BOB, 'POST', `/api/friends/request/${pending[0].request.id}/respond`, { action: 'Accept' });
  });
  afterAll(async () => {
    await second?.close();
    await third?.close();
    await srv?.stop();
  });

  async function signedIn(browser: Browser, who: typeof ALICE) {
    const { page, logs } = await open(browser);
    // The page's friends list, read from the devserver with this account's token.
    await page.exposeFunction('__readFriends', async () => {
      const list = (await api(who, 'GET', '/api/friends')).data as { profile: { account_id: number } }[];
      return list.map((f) => ({ id: f.profile.account_id }));
    });
    await page.evaluate(({ user, token, wsUrl }) => window.__VOICE_TEST__!.signIn(user, token, wsUrl), {
      user: { id: who.id, username: who.username },
      token: tokens.get(who.username)!,
      wsUrl: `${srv.wsUrl}/ws`,
    });
    await page.waitForFunction(() => window.__VOICE_TEST__!.socket.getState().isAuthenticated, null, { timeout: 20_000 });
    return { page, logs };
  }

  const callState = (page: Page) =>
    page.evaluate(() => {
      const s = window.__VOICE__!.useVoiceStore.getState();
      const sending = !!s.peerConnection?.getSenders().some((x) => x.track?.kind === 'audio');
      return { status: s.currentCall?.status ?? null, connection: s.peerConnection?.connectionState ?? null, sending };
    });
  /** The call's state and the audio energy received so far over its connection. */
  const received = (page: Page) =>
    page.evaluate(async () => {
      const s = window.__VOICE__!.useVoiceStore.getState();
      const pc = s.peerConnection;
      let energy = 0;
      if (pc) {
        (await pc.getStats()).forEach((r: { type: string; kind?: string; totalAudioEnergy?: number }) => {
          if (r.type === 'inbound-rtp' && r.kind === 'audio') energy += r.totalAudioEnergy ?? 0;
        });
      }
      return { status: s.currentCall?.status ?? null, connection: pc?.connectionState ?? null, energy };
    });
  /** Both ends connected, each receiving sound from the other. */
  const twoWayAudio = async (a: Page, b: Page) => {
    for (const side of [a, b]) {
      await expect
        .poll(
          async () => {
            const r = await received(side);
            return r.status === 'connected' && r.connection === 'connected' && r.energy > 0;
          },
          { timeout: 30_000, interval: 250 },
        )
        .toBe(true);
    }
    expect(await callState(a)).toEqual({ status: 'connected', connection: 'connected', sending: true });
    expect(await callState(b)).toEqual({ status: 'connected', connection: 'connected', sending: true });
  };
  const cardGone = async (...pages: Page[]) => {
    for (const p of pages) await p.locator('[data-testid="call-card"]').waitFor({ state: 'detached', timeout: 20_000 });
  };
  const offersSent = (logs: string[]) => logs.filter((l) => l.includes('Sent call signal') && l.includes('webrtc_offer')).length;

  /** Alice calls Bob and Bob accepts; the caller's microphone may be held back until the test lets it open. */
  async function connectedCall(opts: { holdCallerMic?: boolean } = {}) {
    const a = await signedIn(granting, ALICE);
    const b = await signedIn(second, BOB);
    if (opts.holdCallerMic) {
      await a.page.evaluate(() => {
        const w = window as unknown as { __holdMic?: Promise<void>; __releaseMic?: () => void };
        w.__holdMic = new Promise((ok) => (w.__releaseMic = ok));
      });
    }
    await a.page.evaluate((id) => window.__VOICE__!.useVoiceStore.getState().startCallWithFriend(id, 'bob'), String(BOB.id));
    expect(await status(a.page)).toBe('Calling...');
    await allowMicrophone(a.page);
    await b.page.getByLabel('Accept call').waitFor();
    expect(await b.page.locator('[data-testid="call-friend"]').textContent()).toBe('alice');
    // Nothing of Bob's side has gone out before Accept: no connection, no microphone.
    expect(await b.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().peerConnection)).toBeNull();
    expect(await micTracks(b.page)).toEqual([]);
    await b.page.getByLabel('Accept call').click();
    await allowMicrophone(b.page);
    return { a, b };
  }

  it('A calls B, B accepts, both connect with sound, mute silences the track, hang-up ends both', async () => {
    const { a, b } = await connectedCall();
    await twoWayAudio(a.page, b.page);
    expect(await status(a.page)).toMatch(/^\d\d:\d\d$/);

    await a.page.getByLabel('Mute').click();
    const sent = await a.page.evaluate(() => {
      const s = window.__VOICE__!.useVoiceStore.getState();
      const sender = s.peerConnection!.getSenders().find((x) => x.track?.kind === 'audio');
      return { local: s.localStream!.getAudioTracks()[0].enabled, onConnection: sender?.track?.enabled };
    });
    expect(sent).toEqual({ local: false, onConnection: false });

    await a.page.getByLabel('End call').click();
    await cardGone(a.page, b.page);
    const history = await b.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().callHistory.map((c) => c.friendName));
    expect(history).toEqual(['alice']);
    for (const side of [a.page, b.page]) expect((await micTracks(side)).every((t) => t === 'ended')).toBe(true);
    // Signalling went by in the logs by type and target only.
    for (const logs of [a.logs, b.logs]) {
      expect(logs.some((l) => l.includes('Sent call signal'))).toBe(true);
      expect(logs.some((l) => /a=fingerprint|a=ice-ufrag|candidate:\d/.test(l))).toBe(false);
      expect(logs.some((l) => l.includes('"authenticate"'))).toBe(false);
    }
    await a.page.close();
    await b.page.close();
  });

  it("a caller's microphone slower than the callee's Accept still gives one offer and two-way audio", async () => {
    const { a, b } = await connectedCall({ holdCallerMic: true });
    // Bob accepted and opened his microphone while Alice's is still opening: both offers would be in flight.
    await b.page.waitForFunction(() => window.__VOICE__!.useVoiceStore.getState().localStream !== null);
    expect(await a.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().localStream)).toBeNull();
    await a.page.evaluate(() => (window as unknown as { __releaseMic: () => void }).__releaseMic());
    await twoWayAudio(a.page, b.page);
    expect(offersSent(a.logs) + offersSent(b.logs)).toBe(1);
    await a.page.close();
    await b.page.close();
  });

  it('deafening while muted keeps the microphone muted, and undeafening gives back that mute', async () => {
    const { a, b } = await connectedCall();
    await twoWayAudio(a.page, b.page);
    const mic = () =>
      a.page.evaluate(() => {
        const s = window.__VOICE__!.useVoiceStore.getState();
        const sender = s.peerConnection!.getSenders().find((x) => x.track?.kind === 'audio');
        const remote = document.querySelector<HTMLAudioElement>('#legacy-call-audio');
        return {
          muted: s.isMuted,
          deafened: s.isDeafened,
          local: s.localStream!.getAudioTracks()[0].enabled,
          sent: sender?.track?.enabled,
          volume: remote?.volume,
        };
      });
    await a.page.getByLabel('Mute').click();
    await a.page.getByLabel('Deafen').click();
    expect(await mic()).toEqual({ muted: true, deafened: true, local: false, sent: false, volume: 0 });
    shot('call-card-muted-deafened', await a.page.locator('[data-testid="call-card"]').screenshot({ animations: 'disabled' }));
    await a.page.getByLabel('Undeafen').click();
    expect(await mic()).toEqual({ muted: true, deafened: false, local: false, sent: false, volume: 0.5 });
    await a.page.getByLabel('End call').click();
    await cardGone(a.page, b.page);
    await a.page.close();
    await b.page.close();
  });

  it('signing out during a call ends it on both sides and stops every microphone track', async () => {
    const { a, b } = await connectedCall();
    await twoWayAudio(a.page, b.page);
    await a.page.evaluate(() => window.__VOICE_TEST__!.signOut());
    await cardGone(a.page, b.page);
    expect(await callState(b.page)).toEqual({ status: null, connection: null, sending: false });
    for (const side of [a.page, b.page]) {
      const tracks = await micTracks(side);
      expect(tracks.length).toBeGreaterThan(0);
      expect(tracks.every((t) => t === 'ended')).toBe(true);
    }
    expect(await a.page.evaluate(() => document.querySelectorAll('audio').length)).toBe(0);
    await a.page.close();
    await b.page.close();
  });

  it('an unanswered call ends at the ring time-out on both sides', async () => {
    const a = await signedIn(granting, ALICE);
    const b = await signedIn(second, BOB);
    for (const side of [a.page, b.page]) await side.evaluate(() => (window.__VOICE__!.callTimings.ringTimeoutMs = 4000));
    await a.page.evaluate((id) => window.__VOICE__!.useVoiceStore.getState().startCallWithFriend(id, 'bob'), String(BOB.id));
    await allowMicrophone(a.page);
    await b.page.getByLabel('Accept call').waitFor();
    await cardGone(a.page, b.page);
    for (const side of [a.page, b.page]) {
      expect(await side.evaluate(() => window.__VOICE__!.useVoiceStore.getState().callHistory.map((c) => c.status))).toEqual(['ended']);
    }
    expect((await micTracks(a.page)).every((t) => t === 'ended')).toBe(true);
    expect(a.logs.some((l) => l.includes('Call not answered in time'))).toBe(true);
    await a.page.close();
    await b.page.close();
  });

  it('a call from someone who is not a friend is declined and never rings', async () => {
    const c = await signedIn(third, CAROL);
    const b = await signedIn(second, BOB);
    await c.page.evaluate((id) => window.__VOICE__!.useVoiceStore.getState().startCallWithFriend(id, 'bob'), String(BOB.id));
    await allowMicrophone(c.page);
    await cardGone(c.page);
    expect(await b.page.locator('[data-testid="call-card"]').count()).toBe(0);
    expect(b.logs.some((l) => l.includes('Declining a call from someone who is not a friend'))).toBe(true);
    expect(await b.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().peerConnection)).toBeNull();
    expect(await micTracks(b.page)).toEqual([]);
    await c.page.close();
    await b.page.close();
  });
});
