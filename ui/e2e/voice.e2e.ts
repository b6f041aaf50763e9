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
  const page = await browser.context.newPage();
  const logs = recordConsole(page);
  await page.goto(`${server.origin}/e2e/voice/voice.html`);
  await page.waitForFunction(() => !!window.__VOICE__);
  return { page, logs };
}

const status = (page: Page) => page.locator('[data-testid="call-status"]').textContent();

describe('the call card', () => {
  it('follows an incoming call from the ring to its end', async () => {
    const { page } = await open(granting);
    await page.evaluate(() =>
      window.__VOICE__!.handleIncomingCall({ call_id: 'call_1_e2e', caller_id: '9', callee_id: '7', caller_name: 'bob' }),
    );
    await page.locator('[data-testid="call-card"]').waitFor();
    expect(await status(page)).toBe('Incoming call...');
    shot('call-card-incoming', await page.locator('[data-testid="call-card"]').screenshot({ animations: 'disabled' }));

    await page.getByLabel('Accept call').click();
    await page.waitForFunction(() => window.__VOICE__!.useVoiceStore.getState().localStream !== null);
    expect(await status(page)).toMatch(/^00:0\d$/);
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
    await page.close();
  });
});

describe('microphone permission', () => {
  it('the dialog shows its texts; Deny and a refusing platform give their answers', async () => {
    const { page } = await open(refusing);
    const asked = page.evaluate(() =>
      window.__VOICE__!.permissionManager.requestMicrophonePermission('audio-settings', { showCustomDialog: true }),
    );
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

    const second = page.evaluate(() =>
      window.__VOICE__!.permissionManager.requestMicrophonePermission('audio-settings', { showCustomDialog: true }),
    );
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

describe('a call between two browsers through the relay', () => {
  let srv: DevServer;
  let second: Browser;
  beforeAll(async () => {
    const helper = pathToFileURL(join(UI_DIR, '..', 'tests', 'e2e', 'devserver.mjs')).href;
    const { startDevServer } = (await import(/* @vite-ignore */ helper)) as { startDevServer(o: object): Promise<DevServer> };
    srv = await startDevServer({ cert: 'none', accounts: [ALICE, BOB] });
    second = await launchBrowser(FAKE_MEDIA);
  });
  afterAll(async () => {
    await second?.close();
    await srv?.stop();
  });

  async function signedIn(browser: Browser, who: typeof ALICE) {
    const r = await fetch(`${srv.httpUrl}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: who.username, password: who.password }),
    });
    const { data } = (await r.json()) as { data: { token: string } };
    const { page, logs } = await open(browser);
    await page.evaluate(
      ({ user, token, wsUrl }) => window.__VOICE_TEST__!.signIn(user, token, wsUrl),
      { user: { id: who.id, username: who.username }, token: data.token, wsUrl: `${srv.wsUrl}/ws` },
    );
    await page.waitForFunction(() => window.__VOICE_TEST__!.socket.getState().isAuthenticated, null, { timeout: 20_000 });
    return { page, logs };
  }

  const callState = (page: Page) =>
    page.evaluate(() => {
      const s = window.__VOICE__!.useVoiceStore.getState();
      // The callee's first connection answers before Accept and sends nothing; the call
      // is up once both ends are on a connection that carries a microphone.
      const sending = !!s.peerConnection?.getSenders().some((x) => x.track?.kind === 'audio');
      return { status: s.currentCall?.status ?? null, connection: s.peerConnection?.connectionState ?? null, sending };
    });
  const bothConnected = async (a: Page, b: Page) => {
    const want = { status: 'connected', connection: 'connected', sending: true };
    for (let i = 0; i < 100; i++) {
      const [x, y] = [await callState(a), await callState(b)];
      if (JSON.stringify(x) === JSON.stringify(want) && JSON.stringify(y) === JSON.stringify(want)) return;
      await a.waitForTimeout(200);
    }
    throw new Error(`not connected: ${JSON.stringify([await callState(a), await callState(b)])}`);
  };
  /** The audio energy received so far over the call's connection. */
  const receivedEnergy = (page: Page) =>
    page.evaluate(async () => {
      const pc = window.__VOICE__!.useVoiceStore.getState().peerConnection!;
      let energy = 0;
      (await pc.getStats()).forEach((s: { type: string; kind?: string; totalAudioEnergy?: number }) => {
        if (s.type === 'inbound-rtp' && s.kind === 'audio') energy += s.totalAudioEnergy ?? 0;
      });
      return energy;
    });

  it('A calls B, B accepts, both connect with sound, mute silences the track, hang-up ends both', async () => {
    const a = await signedIn(granting, ALICE);
    const b = await signedIn(second, BOB);
    await a.page.evaluate((id) => window.__VOICE__!.useVoiceStore.getState().startCallWithFriend(id, 'bob'), String(BOB.id));
    expect(await status(a.page)).toBe('Calling...');
    await b.page.getByLabel('Accept call').waitFor();
    expect(await b.page.locator('[data-testid="call-friend"]').textContent()).toBe('alice');
    // B's side answered the first offer without a microphone; Accept brings it in.
    await b.page.waitForFunction(() => window.__VOICE__!.useVoiceStore.getState().peerConnection !== null);
    expect(await b.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().localStream)).toBeNull();
    await b.page.getByLabel('Accept call').click();
    await bothConnected(a.page, b.page);
    expect(await status(a.page)).toMatch(/^\d\d:\d\d$/);

    for (const side of [a.page, b.page]) {
      await side.waitForFunction(async () => {
        const pc = window.__VOICE__!.useVoiceStore.getState().peerConnection!;
        let energy = 0;
        (await pc.getStats()).forEach((s: { type: string; kind?: string; totalAudioEnergy?: number }) => {
          if (s.type === 'inbound-rtp' && s.kind === 'audio') energy += s.totalAudioEnergy ?? 0;
        });
        return energy > 0;
      }, null, { timeout: 20_000, polling: 250 });
    }
    expect(await receivedEnergy(b.page)).toBeGreaterThan(0);

    await a.page.getByLabel('Mute').click();
    const sent = await a.page.evaluate(() => {
      const s = window.__VOICE__!.useVoiceStore.getState();
      const sender = s.peerConnection!.getSenders().find((x) => x.track?.kind === 'audio');
      return { local: s.localStream!.getAudioTracks()[0].enabled, onConnection: sender?.track?.enabled };
    });
    expect(sent).toEqual({ local: false, onConnection: false });

    await a.page.getByLabel('End call').click();
    for (const side of [a.page, b.page]) {
      await side.locator('[data-testid="call-card"]').waitFor({ state: 'detached', timeout: 10_000 });
    }
    const history = await b.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().callHistory.map((c) => c.friendName));
    expect(history).toEqual(['alice']);
    // Signalling went by in the logs by type and target only.
    for (const logs of [a.logs, b.logs]) {
      expect(logs.some((l) => l.includes('Sent call signal'))).toBe(true);
      expect(logs.some((l) => /a=fingerprint|a=ice-ufrag|candidate:\d/.test(l))).toBe(false);
      expect(logs.some((l) => l.includes('"authenticate"'))).toBe(false);
    }
    await a.page.close();
    await b.page.close();
  });
});
