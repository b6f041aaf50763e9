// The call card and the microphone permission on the voice test page, in
// Chromium with its fake microphone: the card through a call's states, and
// the refusals with their texts.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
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
