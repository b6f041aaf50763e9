import type { Page } from 'playwright-core';
import { compareWithReference, DIST_E2E, recordConsole, servedBrowser } from './harness';

const served = servedBrowser(DIST_E2E);

async function open(stored: string, scheme: 'dark' | 'light' = 'dark'): Promise<{ page: Page; logs: string[] }> {
  const page = await served.browser.context.newPage();
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
  const logs = recordConsole(page);
  await page.addInitScript((theme) => {
    window.__VYR_MOCK_INIT__ = { label: 'main', settings: { theme, game_path: 'D:/Games/Torvanis', parallel_downloads: 6 } };
  }, stored);
  await page.goto(`${served.server.origin}/e2e/kit/kit.html?mock-shell`);
  await page.waitForFunction(() => document.documentElement.classList.length > 0);
  await page.waitForFunction(() => document.fonts.ready.then(() => true));
  return { page, logs };
}

const rootClass = (page: Page) => page.evaluate(() => document.documentElement.className);

// Finite animations and transitions are taken at their end, endless ones
// (the progress glow) at their start, so the picture does not depend on timing.
const picture = (page: Page) => page.screenshot({ animations: 'disabled' });

describe('component sheet', () => {
  it.each([['dark'], ['light']])('the %s palette looks like its reference image', async (theme) => {
    const { page, logs } = await open(theme);
    expect(await rootClass(page)).toBe(theme);
    compareWithReference(`kit-${theme}`, await picture(page));
    expect(logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.close();
  });

  it('the progress fill covers its share of the button from the left', async () => {
    const { page } = await open('dark');
    const [left, share] = await page.getByTestId('progress-button').evaluate((button) => {
      const fill = button.querySelector('[data-part="progress-fill"]')!.getBoundingClientRect();
      const inner = button.getBoundingClientRect().left + button.clientLeft;
      return [fill.left - inner, fill.width / button.clientWidth];
    });
    expect(left).toBeCloseTo(0, 1);
    expect(share).toBeCloseTo(0.425, 3);
    await page.close();
  });

  it('a modal opens over the page, locks its scroll and leaves on Escape', async () => {
    const { page } = await open('dark');
    await page.getByRole('button', { name: 'Open modal' }).click();
    const panel = page.locator('[data-part="modal-panel"]');
    await panel.waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector<HTMLElement>('[data-part="modal-panel"]');
      return el !== null && getComputedStyle(el).opacity === '1' && !el.style.transform.includes('0.95');
    });
    expect(await page.evaluate(() => document.body.style.overflow)).toBe('hidden');
    expect((await panel.boundingBox())!.width).toBe(512);
    compareWithReference('kit-modal-dark', await picture(page));
    // A click inside the panel keeps it; Escape closes it.
    await page.getByText('The body of a medium modal.').click();
    expect(await panel.count()).toBe(1);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.body.style.overflow)).toBe('unset');
    await page.close();
  });

  it('switching the theme saves the whole record through save_settings', async () => {
    const { page } = await open('dark');
    await page.getByRole('button', { name: 'Switch theme' }).click();
    await page.waitForFunction(() => window.__VYR_MOCK__!.callsOf('save_settings').length === 1);
    expect(await rootClass(page)).toBe('light');
    const saved = await page.evaluate(() => window.__VYR_MOCK__!.callsOf('save_settings')[0].args.settings as Record<string, unknown>);
    expect(saved).toMatchObject({ theme: 'light', game_path: 'D:/Games/Torvanis', parallel_downloads: 6, close_to_tray: null });
    expect(Object.keys(saved)).toHaveLength(39);
    await page.close();
  });

  it('"auto" follows the system colour scheme while the page runs', async () => {
    const { page } = await open('auto', 'light');
    expect(await rootClass(page)).toBe('light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.className === 'dark');
    expect(await page.getByTestId('theme-state').textContent()).toBe('Theme auto, resolved dark');
    expect(await page.evaluate(() => window.__VYR_MOCK__!.callsOf('save_settings').length)).toBe(0);
    await page.close();
  });
});
