// The update flow of the shipped main page over the mock shell, on a fake
// clock: the check three seconds after start, the dialog, a failing install
// reported through "update-progress", Retry, and Later after the failure.
import type { Page } from 'playwright-core';
import { DIST, launchBrowser, startStaticServer, type Browser, type StaticServer } from './harness';
import { EVENT } from '../src/lib/wire';

let shipped: StaticServer;
let browser: Browser;

beforeAll(async () => {
  shipped = await startStaticServer({ '/': DIST });
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await shipped?.close();
});

const START = new Date('2026-01-01T00:00:00Z').getTime();
const DISABLED = 'Updater functionality temporarily disabled during the shell upgrade migration';

async function open(latest: string) {
  const page = await browser.context.newPage();
  await page.clock.install({ time: START });
  await page.clock.pauseAt(START + 1000);
  await page.addInitScript(
    ({ latest, disabled, progressEvent }) => {
      const w = window as unknown as { __installs: number };
      w.__installs = 0;
      window.__VYR_MOCK_INIT__ = {
        label: 'main',
        handlers: {
          check_for_updates: () => ({
            available: latest !== '0.2.71',
            current_version: '0.2.71',
            latest_version: latest,
            update_info:
              latest === '0.2.71'
                ? null
                : { version: latest, notes: 'Faster downloads\nFixed the chat tray', signature: 'sig', url: 'https://cdn/x', date: '2026-01-01' },
          }),
          // Reports as the native side does, then fails after its steps.
          download_and_install_update: async (_args, mock) => {
            w.__installs += 1;
            const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
            mock.emitEvent(progressEvent, { status: 'preparing', progress: 0.0, message: 'Preparing for update...' });
            await wait(1000);
            mock.emitEvent(progressEvent, { status: 'downloading', progress: 10.0, message: 'Downloading update...' });
            mock.emitEvent(progressEvent, { status: 'downloading', progress: 30.0, message: 'Downloading update files...' });
            mock.emitEvent(progressEvent, { status: 'error', progress: 0.0, message: disabled });
            mock.emitEvent(progressEvent, { status: 'error', progress: 0.0, message: disabled });
            throw disabled;
          },
        },
      };
    },
    { latest, disabled: DISABLED, progressEvent: EVENT.UPDATE_PROGRESS },
  );
  await page.goto(`${shipped.origin}/index.html?mock-shell`);
  await page.waitForSelector('[data-testid="launcher"]', { state: 'attached' });
  return page;
}

async function run(page: Page, ms: number, step = 50) {
  for (let done = 0; done < ms; done += step) await page.clock.runFor(step);
}

const dialog = '[data-testid="update-dialog"]';

// The dialog's code is fetched when it is first drawn, and React reveals
// fetched content on a timer: the paused clock steps until it shows.
async function dialogShown(page: Page) {
  while (!(await page.locator(dialog).isVisible())) await page.clock.runFor(200);
}
const buttons = (page: Page) => page.locator(`${dialog} button`).allTextContents();

describe('update dialog', () => {
  it('appears three seconds after start and goes Install, Failed, Retry, with Later after the error', async () => {
    const page = await open('0.2.72');
    await run(page, 2900);
    expect(await page.locator(dialog).count()).toBe(0);
    await run(page, 200);
    await dialogShown(page);
    expect(await page.textContent(dialog)).toContain('Version 0.2.72 is ready to install');
    expect(await buttons(page)).toEqual(['Later', 'Install Update']);

    await page.click(`${dialog} button:has-text("Install Update")`);
    await run(page, 100);
    expect(await page.textContent(dialog)).toContain('Preparing for update...');
    expect(await page.textContent(dialog)).toContain('Please do not close the application during the update process.');
    expect(await buttons(page)).toEqual([]);
    await run(page, 1000);
    expect(await page.textContent('[data-part="update-title"]')).toBe('Update Failed');
    expect(await page.textContent(dialog)).toContain(DISABLED);
    expect(await buttons(page)).toEqual(['Later', 'Retry']);
    await page.screenshot({ path: 'e2e/output/update-failed.png' });

    await page.click(`${dialog} button:has-text("Retry")`);
    await run(page, 100);
    expect(await page.textContent(dialog)).toContain('Preparing for update...');
    await run(page, 1000);
    expect(await buttons(page)).toEqual(['Later', 'Retry']);
    expect(await page.evaluate(() => (window as unknown as { __installs: number }).__installs)).toBe(2);

    await page.click(`${dialog} button:has-text("Later")`);
    expect(await page.locator(dialog).count()).toBe(0);
    await page.close();
  });

  it('keeps a long version text inside the window', async () => {
    const cases = [
      { name: 'one unbroken word', latest: '0.2.72-' + 'nightly'.repeat(40) },
      { name: 'many short words', latest: '0.2.72 ' + 'build of the spring patch '.repeat(20) },
    ];
    for (const c of cases) {
      const page = await open(c.latest);
      await page.setViewportSize({ width: 900, height: 600 });
      await run(page, 3100, 250);
      await dialogShown(page);
      await run(page, 1500, 250); // the entrance animation
      const box = await page.evaluate(() => {
        const panel = document.querySelector('[data-part="update-panel"]') as HTMLElement;
        const r = panel.getBoundingClientRect();
        const latest = (document.querySelector('[data-part="update-latest"]') as HTMLElement).getBoundingClientRect();
        return {
          left: r.left,
          right: r.right,
          top: r.top,
          bottom: r.bottom,
          over: panel.scrollWidth - panel.clientWidth,
          latestRight: latest.right,
          vw: innerWidth,
          vh: innerHeight,
        };
      });
      expect(box.left, c.name).toBeGreaterThanOrEqual(0);
      expect(box.right, c.name).toBeLessThanOrEqual(box.vw);
      expect(box.top, c.name).toBeGreaterThanOrEqual(0);
      expect(box.bottom, c.name).toBeLessThanOrEqual(box.vh);
      expect(box.over, c.name).toBe(0);
      expect(box.latestRight, c.name).toBeLessThanOrEqual(box.right);
      // The buttons are still there to press.
      expect(await buttons(page)).toEqual(['Later', 'Install Update']);
      // The entrance animation is drawn on real frames.
      await page.clock.resume();
      await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-part="update-panel"]')!).opacity === '1');
      await page.screenshot({ path: `e2e/output/update-long-version-${cases.indexOf(c)}.png` });
      await page.close();
    }
  });

  it('the running version shows no dialog', async () => {
    const page = await open('0.2.71');
    await run(page, 4000);
    expect(await page.locator(dialog).count()).toBe(0);
    await page.close();
  });
});
