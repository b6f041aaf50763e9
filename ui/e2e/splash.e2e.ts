import type { Page } from 'playwright-core';
import { compareWithReference, DIST, recordConsole, servedBrowser } from './harness';
import { EVENT } from '../src/lib/wire';

const CIRCUMFERENCE = 2 * Math.PI * 54;

const served = servedBrowser(DIST);

interface Shown {
  text: string;
  percent: string;
  offset: number;
}

async function open(withShell: boolean): Promise<{ page: Page; logs: string[] }> {
  const page = await served.browser.context.newPage();
  await page.setViewportSize({ width: 450, height: 320 });
  const logs = recordConsole(page);
  // A paused fake clock from the first script on: the simulation moves only
  // when a test runs the clock.
  const start = new Date('2026-01-01T00:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 1000));
  await page.goto(`${served.server.origin}/splashscreen.html${withShell ? '?mock-shell' : ''}`);
  await page.waitForFunction(() => document.fonts.ready.then(() => true));
  return { page, logs };
}

const shown = (page: Page): Promise<Shown> =>
  page.evaluate(() => ({
    text: document.getElementById('statusText')!.textContent!,
    percent: document.getElementById('statusPercentage')!.textContent!,
    offset: parseFloat(getComputedStyle(document.getElementById('progressCircle')!).strokeDashoffset),
  }));

const emitProgress = (page: Page, progress: number | null, text: string) =>
  page.evaluate(([name, p, t]) => window.__VYR_MOCK__!.emitEvent(name, { progress: p, text: t }), [EVENT.SPLASH_PROGRESS, progress, text] as const);

const closeCalls = (page: Page) => page.evaluate(() => window.__VYR_MOCK__!.callsOf('close_splashscreen').length);

describe('splash page', () => {
  it('shows the "splash-progress" events on the ring and in the texts', async () => {
    const { page, logs } = await open(true);
    expect(await shown(page)).toEqual({ text: 'Initializing...', percent: '0%', offset: expect.closeTo(CIRCUMFERENCE, 2) });
    expect(await page.title()).toBe('VyR Launcher - Loading');
    await expect.poll(() => logs).toContain('[Splash] Available properties: [core, event, window, dialog, store, updater, http]');

    await emitProgress(page, 40, 'Connecting to servers...');
    expect(await shown(page)).toEqual({ text: 'Connecting to servers...', percent: '40%', offset: expect.closeTo(CIRCUMFERENCE * 0.6, 2) });

    // The native side's road: a command whose event reaches every window.
    await page.evaluate(() => window.__VYR__!.core.invoke('update_splash_progress', { progress: 150, text: '' }));
    expect(await shown(page)).toEqual({ text: 'Connecting to servers...', percent: '100%', offset: expect.closeTo(0, 2) });

    await emitProgress(page, -5, 'Loading user data...');
    expect((await shown(page)).percent).toBe('-5%');
    await page.close();
  });

  it('climbs on its own to 90 % with "Finalizing..." and stays there', async () => {
    const { page } = await open(false);
    await page.clock.runFor(799);
    expect((await shown(page)).percent).toBe('0%');
    await page.clock.runFor(60_000);
    expect(await shown(page)).toEqual({ text: 'Finalizing...', percent: '90%', offset: expect.closeTo(CIRCUMFERENCE * 0.1, 2) });
    await page.clock.runFor(60_000);
    expect((await shown(page)).percent).toBe('90%');
    await page.close();
  });

  it.each([['c'], ['Shift+C'], ['Control+c']])('%s shows "Closing splash screen..." and calls close_splashscreen 300 ms later', async (key) => {
    const { page, logs } = await open(true);
    await page.keyboard.press(key);
    expect(await shown(page)).toMatchObject({ text: 'Closing splash screen...', percent: '100%' });
    await page.clock.runFor(299);
    expect(await closeCalls(page)).toBe(0);
    await page.clock.runFor(1);
    expect(await closeCalls(page)).toBe(1);
    await page.keyboard.press(key);
    await page.clock.runFor(300);
    expect(await closeCalls(page)).toBe(2);
    await expect.poll(() => logs).toContain('[Splash] Manual close triggered by user');
    await expect.poll(() => logs).toContain('[Splash] Splash screen closed manually');
    await page.close();
  });

  it('without the shell the close key does nothing and the page says so', async () => {
    const { page, logs } = await open(false);
    await page.keyboard.press('c');
    await page.clock.runFor(500);
    expect((await shown(page)).text).toBe('Initializing...');
    await expect.poll(() => logs).toContain('[Splash] VyR shell API not available');
    expect(logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.close();
  });

  it('looks like its reference image', async () => {
    const { page } = await open(true);
    await emitProgress(page, 40, 'Connecting to servers...');
    await page.clock.runFor(200);
    await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode())));
    const png = await page.screenshot({ omitBackground: true });
    compareWithReference('splash', png);
    await page.close();
  });
});
