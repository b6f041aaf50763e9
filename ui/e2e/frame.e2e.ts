// The application root in the browser over the mock shell, on a fake clock:
// the shipped entry page (signed out, as every run starts until sign-in
// exists) and the frame's test page, whose stores the test sets.
import type { Page } from 'playwright-core';
import { DIST, DIST_E2E, launchBrowser, recordConsole, startStaticServer, type Browser, type StaticServer } from './harness';

let shipped: StaticServer;
let testPages: StaticServer;
let browser: Browser;
let realTimeBrowser: Browser;

beforeAll(async () => {
  shipped = await startStaticServer({ '/': DIST });
  testPages = await startStaticServer({ '/': DIST_E2E });
  browser = await launchBrowser();
  realTimeBrowser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await realTimeBrowser?.close();
  await shipped?.close();
  await testPages?.close();
});

interface Stamp {
  at: number;
  cmd: string;
  progress?: number;
  text?: string;
}

const START = new Date('2026-01-01T00:00:00Z').getTime();

/**
 * Opens a page on a paused fake clock; the mock shell stamps every splash
 * command with the page's (fake) time. `failFirstReport` makes the first
 * progress report reject, as a failed emission would.
 */
async function open(url: string, opts: { failFirstReport?: boolean; scheme?: 'dark' | 'light'; realClock?: boolean } = {}) {
  // The fake clock belongs to the whole browser context: pages on real time get their own.
  const page = await (opts.realClock ? realTimeBrowser : browser).context.newPage();
  await page.emulateMedia({ colorScheme: opts.scheme ?? 'dark' });
  const logs = recordConsole(page);
  if (!opts.realClock) {
    await page.clock.install({ time: START });
    await page.clock.pauseAt(START + 1000);
  }
  await page.addInitScript((failFirst) => {
    const w = window as unknown as { __stamps: unknown[] };
    w.__stamps = [];
    let first = true;
    window.__VYR_MOCK_INIT__ = {
      label: 'main',
      handlers: {
        update_splash_progress: (a) => {
          w.__stamps.push({ at: Date.now(), cmd: 'update_splash_progress', progress: a.progress, text: a.text });
          if (failFirst && first) {
            first = false;
            throw 'Failed to emit splash-progress';
          }
          first = false;
          return null;
        },
        close_splashscreen: () => {
          w.__stamps.push({ at: Date.now(), cmd: 'close_splashscreen' });
          return null;
        },
      },
    };
  }, opts.failFirstReport ?? false);
  await page.goto(url);
  await page.waitForSelector('[data-testid="launcher"], [data-testid="overlay-root"]', { state: 'attached' });
  return { page, logs };
}

const stamps = (page: Page) => page.evaluate(() => (window as unknown as { __stamps: Stamp[] }).__stamps);

/** The stamps relative to the first one. */
async function timeline(page: Page) {
  const all = await stamps(page);
  const t0 = all[0]?.at ?? 0;
  return all.map((s) => (s.cmd === 'close_splashscreen' ? [s.at - t0, 'close'] : [s.at - t0, s.progress, s.text]));
}

// Runs the fake clock in small steps so that every wait and answer in
// between is taken in its turn.
async function run(page: Page, ms: number, step = 50) {
  for (let done = 0; done < ms; done += step) await page.clock.runFor(step);
}

const face = (page: Page) => page.getAttribute('[data-testid="launcher"]', 'data-face');

describe('start-up sequence', () => {
  it('signed out: reports 10 to 100 with their texts and timings, then closes the splash 200 ms after the last', async () => {
    const { page, logs } = await open(`${shipped.origin}/index.html?mock-shell`);
    await run(page, 3000);
    expect(await timeline(page)).toEqual([
      [0, 10, 'Checking authentication...'],
      [0, 30, 'Proceeding without authentication'],
      [0, 40, 'Connecting to servers...'],
      [0, 60, 'Loading user data...'],
      [0, 70, 'Setting up voice chat...'],
      [300, 80, 'Finalizing setup...'],
      [500, 95, 'Ready!'],
      [800, 100, 'Ready!'],
      [1000, 'close'],
    ]);
    expect(logs).toContain('[App] Auto-login failed - user will need to login manually');
    expect(logs).toContain('[App] Splash screen closed, main window shown');
    expect(await face(page)).toBe('sign-in');
    expect(await page.title()).toBe('VyR Launcher - Brimvale');
    // The shell's progress event reaches this window too; nothing else is asked of it.
    await run(page, 5000);
    expect((await stamps(page)).length).toBe(9);
    await page.close();
  });

  it('signed in: the socket is requested and waited for 500 ms; the close follows 1500 ms after the first report', async () => {
    const { page } = await open(`${testPages.origin}/e2e/frame/frame.html?signed-in`);
    await run(page, 3000);
    expect(await timeline(page)).toEqual([
      [0, 10, 'Checking authentication...'],
      [0, 30, 'Authentication successful'],
      [0, 40, 'Connecting to servers...'],
      [500, 60, 'Loading user data...'],
      [500, 70, 'Setting up voice chat...'],
      [800, 80, 'Finalizing setup...'],
      [1000, 95, 'Ready!'],
      [1300, 100, 'Ready!'],
      [1500, 'close'],
    ]);
    expect(await face(page)).toBe('connecting');
    expect(await page.textContent('[data-testid="connecting-notice"]')).toContain('Connecting to Services');
    await page.close();
  });

  it('a rejected first report: straight to the error text at 100 % and the close 1000 ms later', async () => {
    const { page, logs } = await open(`${shipped.origin}/index.html?mock-shell`, { failFirstReport: true });
    await run(page, 3000);
    expect(await timeline(page)).toEqual([
      [0, 10, 'Checking authentication...'],
      [0, 100, 'Error occurred - check console'],
      [1000, 'close'],
    ]);
    expect(logs).toContain('[App] Initialization failed: Failed to emit splash-progress');
    expect(logs).toContain('[App] Error occurred during initialization, closing splash screen');
    await page.close();
  });
});

describe('window routes', () => {
  it.each([
    ['#/voice-overlay', 'voice-overlay'],
    ['#/notification-overlay', 'notification-overlay'],
  ])('%s: the overlay on a transparent page, no splash report', async (hash, route) => {
    const { page } = await open(`${shipped.origin}/index.html?mock-shell${hash}`);
    await run(page, 5000, 250);
    expect(await page.getAttribute('[data-testid="overlay-root"]', 'data-route')).toBe(route);
    expect(await page.evaluate(() => document.body.classList.contains('overlay-window'))).toBe(true);
    // The colour transition of the theme runs on real time, not the fake
    // clock: let it end, then only the alpha matters for a see-through page.
    const alpha = await page.evaluate(async () => {
      await Promise.all(document.body.getAnimations().map((a) => a.finished));
      const parts = getComputedStyle(document.body)
        .backgroundColor.match(/[\d.]+/g)!
        .map(Number);
      return parts.length === 4 ? parts[3] : 1;
    });
    expect(alpha).toBe(0);
    expect(await page.$('[data-testid="launcher"]')).toBeNull();
    expect(await stamps(page)).toEqual([]);
    await page.close();
  });

  it('a fragment that only begins with an overlay route runs the launcher', async () => {
    const { page } = await open(`${shipped.origin}/index.html?mock-shell#/voice-overlay/more`);
    expect(await face(page)).toBe('sign-in');
    expect(await page.evaluate(() => document.body.classList.contains('overlay-window'))).toBe(false);
    await run(page, 2000);
    expect((await stamps(page)).map((s) => s.progress ?? s.cmd).slice(-2)).toEqual([100, 'close_splashscreen']);
    await page.close();
  });
});

describe('title bar', () => {
  async function launcher(extra = '') {
    // Real time here: the page's own waits (and Playwright's) must run.
    const opened = await open(`${testPages.origin}/e2e/frame/frame.html?signed-in&socket-ready${extra}`, { realClock: true });
    await opened.page.waitForSelector('[data-testid="title-bar"]');
    return opened;
  }

  it('shows the unread total on the friends badge, "99+" above 99', async () => {
    const { page } = await launcher();
    const badge = () => page.$eval('[data-testid="unread-badge"]', (e) => e.textContent).catch(() => null);
    const setTotal = (total: number) => page.evaluate((n) => window.__FRAME__!.unread.setState({ total: n }), total);
    for (const [total, text] of [
      [0, null],
      [1, '1'],
      [99, '99'],
      [100, '99+'],
      [0, null],
    ] as const) {
      await setTotal(total);
      expect([total, await badge()]).toEqual([total, text]);
    }
    // The badge is drawn whole beside the button, not clipped by it.
    await setTotal(100);
    const box = await page.$eval('[data-testid="unread-badge"]', (e) => {
      const r = e.getBoundingClientRect();
      return [Math.round(r.width), Math.round(r.height)];
    });
    expect(box).toEqual([20, 20]);
    await page.close();
  });

  it('cycles the theme dark -> light -> auto -> dark and stores each choice', async () => {
    const { page } = await launcher();
    const toggle = '[data-testid="theme-toggle"] button';
    const state = async () => [
      await page.getAttribute(toggle, 'title'),
      await page.$eval(toggle, (e) => e.querySelector('[data-icon]')!.getAttribute('data-icon')),
      await page.evaluate(() => document.documentElement.classList.contains('dark')),
    ];
    await page.waitForFunction(() => window.__VYR_MOCK__!.callsOf('load_settings').length > 0);
    expect(await state()).toEqual(['Current theme: dark (resolved: dark)', 'moon', true]);
    await page.click(toggle);
    expect(await state()).toEqual(['Current theme: light (resolved: light)', 'sun', false]);
    await page.click(toggle);
    expect(await state()).toEqual(['Current theme: auto (resolved: dark)', 'monitor', true]);
    await page.click(toggle);
    expect(await state()).toEqual(['Current theme: dark (resolved: dark)', 'moon', true]);
    await page.waitForFunction(() => window.__VYR_MOCK__!.callsOf('save_settings').length === 3);
    const saved = await page.evaluate(() => window.__VYR_MOCK__!.callsOf('save_settings').map((c) => (c.args.settings as { theme: string }).theme));
    expect(saved).toEqual(['light', 'auto', 'dark']);
    await page.close();
  });

  it('chooses maximize or restore from the resize events, and sends the matching command', async () => {
    const { page } = await launcher();
    const middle = '[data-testid="window-buttons"] button:nth-of-type(2)';
    const windowCalls = () => page.evaluate(() => window.__VYR_MOCK__!.calls.filter((c) => /\|(un)?maximize$/.test(c.cmd)).map((c) => [c.cmd, c.args.label]));
    expect(await page.getAttribute(middle, 'title')).toBe('Maximize');
    await page.click(middle);
    expect(await windowCalls()).toEqual([['plugin:window|maximize', 'main']]);
    // The shell reports the new size; the bar asks again and reads "Restore".
    await page.evaluate(() => window.__VYR_MOCK__!.emitEvent('vyr://resize', { width: 1920, height: 1080 }));
    await page.waitForFunction((sel) => document.querySelector(sel)!.getAttribute('title') === 'Restore', middle);
    expect(await page.$eval(middle, (e) => e.querySelector('[data-icon]')!.getAttribute('data-icon'))).toBe('square');
    await page.click(middle);
    expect(await windowCalls()).toEqual([
      ['plugin:window|maximize', 'main'],
      ['plugin:window|unmaximize', 'main'],
    ]);
    await page.evaluate(() => window.__VYR_MOCK__!.emitEvent('vyr://resize', { width: 1200, height: 800 }));
    await page.waitForFunction((sel) => document.querySelector(sel)!.getAttribute('title') === 'Maximize', middle);
    await page.close();
  });

  it('drags from the free strip, not from a tab', async () => {
    const { page } = await launcher();
    const drags = () => page.evaluate(() => window.__VYR_MOCK__!.callsOf('plugin:window|start_dragging').length);
    await page.click('[data-tab="settings"]');
    expect(await drags()).toBe(0);
    expect(await page.getAttribute('[data-testid="launcher-main"]', 'data-tab')).toBe('settings');
    const strip = (await page.$('[data-testid="tab-strip"]'))!;
    const box = (await strip.boundingBox())!;
    await page.mouse.click(box.x + box.width - 5, box.y + box.height / 2);
    expect(await drags()).toBe(1);
    await page.close();
  });

  it('an administrator sees the Admin tab last and the Ctrl+K hint, and Ctrl+K opens nothing', async () => {
    const { page } = await launcher('&admin');
    await page.waitForSelector('[data-tab="admin"]');
    expect(await page.$$eval('[data-testid="tab-strip"] [data-tab]', (tabs) => tabs.map((t) => t.getAttribute('data-tab')))).toEqual([
      'home',
      'settings',
      'admin',
    ]);
    expect(await page.textContent('[data-testid="shortcut-hint"]')).toBe('Ctrl+K');
    const before = await page.evaluate(() => document.body.innerHTML.length);
    await page.keyboard.press('Control+k');
    expect(await page.evaluate(() => document.body.innerHTML.length)).toBe(before);
    await page.close();
  });
});
