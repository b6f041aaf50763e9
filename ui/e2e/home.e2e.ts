// The home page on the mock shell: the action button and status line through
// the install, update and play flows, driven by the commands' answers and
// the native events a test sends, and the changelog card's sources.
import type { Page } from 'playwright-core';
import { DIST_E2E, recordConsole, servedBrowser } from './harness';
import type { ValidationResult } from '../src/home/types';
import type { ValidationResult as WireValidationResult } from '../src/lib/wire';
import { validationResult } from '../src/test/validationResult';
import { EVENT } from '../src/lib/wire';

const served = servedBrowser(DIST_E2E);

const GAME = '/home/ana/Games/Torvanis';
const result = (over: Partial<ValidationResult> = {}) => validationResult({ validation_time_ms: 3, ...over });

interface World {
  settings?: Record<string, unknown>;
  /** What validate_game_files answers, in turn (the last one repeats); a string rejects, a {reject, kind} rejects with a kind. */
  validations?: unknown[];
  /** The changelog command's text; absent: it rejects. */
  changelog?: string;
  /** A cached changelog stored before the start. */
  cache?: string;
}

type Pending = { resolve(v: unknown): void; reject(e: unknown): void };
interface PageWorld {
  held: Record<string, Pending[]>;
  validations: unknown[];
}

async function open(world: World = {}) {
  const page = await served.browser.context.newPage();
  const logs = recordConsole(page);
  await page.addInitScript((w: World) => {
    const g = { held: {} as Record<string, Pending[]>, validations: [...(w.validations ?? [])] };
    (window as unknown as { __game: PageWorld }).__game = g;
    // A command whose answer the test gives later.
    const hold =
      <T>(cmd: string) =>
      () =>
        new Promise<T>((resolve, reject) => (g.held[cmd] ??= []).push({ resolve: resolve as (v: unknown) => void, reject }));
    if (w.cache !== undefined) localStorage.setItem('brimvale_changelog_cache', w.cache);
    else localStorage.removeItem('brimvale_changelog_cache');
    window.__VYR_MOCK_INIT__ = {
      label: 'main',
      settings: w.settings ?? { theme: 'dark' },
      handlers: {
        select_game_folder: hold<string>('select_game_folder'),
        start_download: hold<null>('start_download'),
        launch_game: hold<string>('launch_game'),
        validate_game_files: () => {
          const next = g.validations.length > 1 ? g.validations.shift() : g.validations[0];
          if (next === 'hold') return hold<WireValidationResult>('validate_game_files')();
          if (typeof next === 'string') throw next;
          const kinded = next as { reject?: string; kind?: string } | null;
          if (kinded && typeof kinded.reject === 'string') throw window.__VYR_MOCK__!.rejection(kinded.reject, kinded.kind ?? '');
          // The world's answer as the test wrote it.
          return next as WireValidationResult;
        },
        fetch_changelog: () => {
          if (w.changelog === undefined) throw 'Failed to fetch changelog: Could not connect to server';
          return w.changelog;
        },
        check_admin_access: () => false,
      },
    };
  }, world);
  await page.goto(`${served.server.origin}/e2e/frame/frame.html?signed-in&socket-ready`);
  await page.waitForSelector('[data-testid="home-view"]');
  return { page, logs };
}

const buttonText = (page: Page) => page.textContent('[data-testid="home-action"]');
const statusText = (page: Page) => page.textContent('[data-testid="home-status"] [data-part="status-text"]');
const isDisabled = (page: Page) => page.isDisabled('[data-testid="home-action"]');
const calls = (page: Page, cmd: string) => page.evaluate((c) => window.__VYR_MOCK__!.callsOf(c).map((x) => x.args), cmd);
const emit = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => window.__VYR_MOCK__!.emitEvent(n as string, p), [name, payload] as const);
// `reject`: true rejects with the value; a kind rejects with the value as its text and that kind, as the shell does.
async function answer(page: Page, cmd: string, value: unknown, reject: boolean | string = false) {
  await page.waitForFunction((c) => ((window as unknown as { __game: PageWorld }).__game.held[c] ?? []).length > 0, cmd);
  await page.evaluate(
    ([c, v, r]) => {
      const p = (window as unknown as { __game: PageWorld }).__game.held[c as string].shift()!;
      if (typeof r === 'string') p.reject(window.__VYR_MOCK__!.rejection(v as string, r));
      else if (r) p.reject(v);
      else p.resolve(v);
    },
    [cmd, value, reject] as const,
  );
}
const until = async (page: Page, read: () => Promise<unknown>, want: unknown) => {
  for (let i = 0; i < 100; i++) {
    if ((await read()) === want) return;
    await page.waitForTimeout(50);
  }
  expect(await read()).toBe(want);
};

describe('install, update and play', () => {
  it('a first start picks a folder, saves it with every other setting, installs the missing files and becomes ready', async () => {
    const settings = { theme: 'dark', launch_parameters: '-windowed', language: 'de' };
    const { page, logs } = await open({
      settings,
      validations: ['hold', result()],
    });
    expect(await buttonText(page)).toBe('Install Now');
    expect(await statusText(page)).toBe('No installation path configured');

    // Cancelled: nothing changes on screen.
    await page.click('[data-testid="home-action"]');
    expect(await isDisabled(page)).toBe(true);
    await answer(page, 'select_game_folder', 'No folder selected', 'cancelled');
    await until(page, () => isDisabled(page), false);
    expect(await statusText(page)).toBe('No installation path configured');
    expect(logs.some((l) => l.startsWith('Failed to select game folder: No folder selected'))).toBe(true);
    expect(await calls(page, 'save_settings')).toEqual([]);

    await page.click('[data-testid="home-action"]');
    await answer(page, 'select_game_folder', GAME);
    await until(page, () => buttonText(page), 'Checking Installation...');
    const saved = (await calls(page, 'save_settings'))[0].settings as Record<string, unknown>;
    expect(saved).toMatchObject({ ...settings, game_path: GAME });
    await answer(page, 'validate_game_files', result({ valid: false, has_game_files: false, missing_files: ['Data/common.MPQ'] }));
    await until(page, () => buttonText(page), 'Install Now');
    expect(await statusText(page)).toBe('Game not installed');

    await page.click('[data-testid="home-action"]');
    expect((await calls(page, 'start_download'))[0]).toEqual({ gamePath: GAME, filesToDownload: ['Data/common.MPQ'] });
    await emit(page, EVENT.DOWNLOAD_PROGRESS, {
      file_name: 'Data/common.MPQ',
      current_file: 12,
      total_files: 340,
      percentage: 7.4,
      speed_mbps: 2.25 / 1.048576,
    });
    await until(page, () => buttonText(page), 'Installing   7%');
    expect(await statusText(page)).toBe('12/340 files (2.3 MB/s)');
    expect(await page.textContent('[data-part="status-detail"]')).toBe('Data/common.MPQ');
    expect(await page.getAttribute('[role="progressbar"]', 'aria-valuenow')).toBe('7.4');
    expect(await page.getAttribute('[data-testid="home-action"] [data-part="progress-fill"]', 'style')).toContain('scaleX(0.074)');
    await emit(page, EVENT.DOWNLOAD_PROGRESS, { current_file: 12, total_files: 340, percentage: 7.4 });
    await until(page, () => statusText(page), '12/340 files');
    await answer(page, 'start_download', null);
    await until(page, () => statusText(page), 'Game ready to play');
    expect(await buttonText(page)).toBe('Play Now');
    expect(await page.$('[role="progressbar"]')).toBeNull();
    await page.close();
  });

  it('the saved folder is validated at the start; an update downloads what the fresh validation finds', async () => {
    const stale = result({ valid: false, missing_files: ['Data/patch.MPQ'] });
    const fresh = result({ valid: false, missing_files: ['Data/patch.MPQ'], corrupted_files: ['Data/common.MPQ'] });
    const { page } = await open({ settings: { game_path: GAME }, validations: [stale, fresh, result()] });
    await until(page, () => statusText(page), '1 file(s) need updating');
    expect(await buttonText(page)).toBe('Update Now');
    await page.click('[data-testid="home-action"]');
    await answer(page, 'start_download', null);
    expect((await calls(page, 'start_download'))[0]).toEqual({ gamePath: GAME, filesToDownload: ['Data/patch.MPQ', 'Data/common.MPQ'] });
    await until(page, () => statusText(page), 'Game ready to play');
    expect((await calls(page, 'validate_game_files')).length).toBe(3);
    await page.close();
  });

  it('play follows the launch statuses, then shows the outcome for three seconds', async () => {
    const { page, logs } = await open({ settings: { game_path: GAME }, validations: [result()] });
    await until(page, () => statusText(page), 'Game ready to play');
    await page.click('[data-testid="home-action"]');
    await page.waitForFunction(() => window.__VYR__ !== undefined);
    expect((await calls(page, 'launch_game'))[0]).toEqual({ gamePath: GAME, launchParameters: '' });
    const stages: Array<[string, string, string]> = [
      ['fetching_manifest', 'Fetching latest manifest from CDN...', 'Fetching Manifest...'],
      ['validating', 'Validating game files...', 'Validating Files...'],
      ['deep_validating', 'Size mismatches detected, performing hash verification...', 'Verifying Hashes...'],
      ['downloading', 'Downloading 3 files...', 'Updating Files...'],
    ];
    for (const [status, message, text] of stages) {
      await emit(page, EVENT.LAUNCH_STATUS, { message, status });
      await until(page, () => buttonText(page), text);
      expect(await statusText(page)).toBe(message);
      expect(await isDisabled(page)).toBe(true);
    }
    // A launch's own downloads move the progress bar too.
    await emit(page, EVENT.DOWNLOAD_PROGRESS, { current_file: 1, total_files: 3, percentage: 40 });
    await page.waitForSelector('[role="progressbar"][aria-valuenow="40"]');
    await emit(page, EVENT.LAUNCH_STATUS, { message: 'File validation and updates completed', status: 'validation_complete' });
    await until(page, () => buttonText(page), 'Play Now');
    await emit(page, EVENT.LAUNCH_STATUS, { message: 'Starting game...', status: 'launching' });
    await until(page, () => buttonText(page), 'Starting Game...');
    await emit(page, EVENT.LAUNCH_STATUS, { message: 'Game launched successfully!', status: 'launched' });
    await answer(page, 'launch_game', 'Game launched successfully!');
    await until(page, () => buttonText(page), 'Play Now');
    expect(await statusText(page)).toBe('Game launched successfully!');
    expect(await page.getAttribute('[data-testid="home-status"]', 'data-icon')).toBe('check');
    await page.waitForTimeout(3200);
    expect(await statusText(page)).toBe('Game ready to play');
    expect(logs).toContain('Game launched successfully');
    await page.close();
  });

  it('a rejected launch is told in player words until the next action, and the folder is checked again; launch parameters come from the settings', async () => {
    const missing = result({ valid: false, missing_files: ['Brimvale-VyR.exe'] });
    const { page, logs } = await open({ settings: { game_path: GAME, launch_parameters: '-console "x y"' }, validations: [result(), missing] });
    await until(page, () => statusText(page), 'Game ready to play');
    await page.click('[data-testid="home-action"]');
    await answer(page, 'launch_game', 'Brimvale-VyR.exe not found in the specified directory', 'client_missing');
    const gone =
      "Could not start the game: the game program (Brimvale-VyR.exe) is missing from the game folder and the server's list of game files does not include it, so it cannot be brought back; please try again later.";
    await until(page, () => statusText(page), gone);
    expect(await page.getAttribute('[data-testid="home-status"]', 'data-icon')).toBe('error');
    expect(await page.textContent('[data-part="status-detail"]')).toBe('Brimvale-VyR.exe not found in the specified directory');
    await until(page, () => buttonText(page), 'Update Now');
    expect((await calls(page, 'launch_game'))[0]).toEqual({ gamePath: GAME, launchParameters: '-console "x y"' });
    expect((await calls(page, 'validate_game_files')).length).toBe(2);
    expect(logs.some((l) => l.startsWith('Failed to launch game: Brimvale-VyR.exe not found'))).toBe(true);
    // Past the launch status's own hold, the failure is still there.
    await page.waitForTimeout(3200);
    expect(await statusText(page)).toBe(gone);
    await page.close();
  });

  it('a failed validation is shown and offers the check again, never Play', async () => {
    const { page, logs } = await open({
      settings: { game_path: GAME },
      validations: [{ reject: 'Failed to fetch manifest: Could not connect', kind: 'manifest_unreachable' }],
    });
    await until(page, async () => logs.some((l) => l.startsWith('Failed to validate game files:')), true);
    expect(await buttonText(page)).toBe('Check Again');
    expect(await isDisabled(page)).toBe(false);
    expect(await statusText(page)).toBe(
      'Could not check the game files: the game server could not be reached for its list of game files; check your internet connection and try again.',
    );
    await page.close();
  });

  it('a failed install is shown until the next action, after a fresh check; the retry clears it', async () => {
    const notInstalled = result({ valid: false, has_game_files: false, missing_files: ['Data/common.MPQ'] });
    const { page } = await open({ settings: { game_path: GAME }, validations: [notInstalled] });
    await until(page, () => buttonText(page), 'Install Now');
    await page.click('[data-testid="home-action"]');
    await answer(page, 'start_download', 'Failed to create directory: Input/output error', 'write_failed');
    // Told by the kind the rejection carries, never by its words.
    const text = 'Installation failed: the game files could not be written to the game folder; check the folder and try again.';
    await until(page, () => statusText(page), text);
    expect((await calls(page, 'validate_game_files')).length).toBe(2);
    expect(await buttonText(page)).toBe('Install Now');
    expect(await isDisabled(page)).toBe(false);
    await page.click('[data-testid="home-action"]');
    await emit(page, EVENT.DOWNLOAD_PROGRESS, {
      current_file: 0,
      total_files: 1,
      percentage: 10,
      speed_mbps: 1,
      bytes_downloaded: 1048576,
      total_bytes: 11534336,
      seconds_left: 10,
    });
    await until(page, () => statusText(page), '0/1 files (1.0 MB/s, 10 s left)');
    await emit(page, EVENT.DOWNLOAD_PROGRESS, {
      current_file: 0,
      total_files: 1,
      percentage: 10,
      speed_mbps: 0.2,
      bytes_downloaded: 1048576,
      total_bytes: 11534336,
      seconds_left: null,
      waiting: true,
    });
    await until(page, () => statusText(page), '0/1 files (waiting for the download server…, retrying)');
    await answer(page, 'start_download', null);
    await until(page, () => statusText(page), 'Game not installed');
    await page.close();
  });
});

const entry = (i: number, over: Record<string, unknown> = {}) => ({
  id: `e${i}`,
  version: `1.${i}`,
  date: '2024-11-05',
  title: `Entry ${i}`,
  type: 'update',
  priority: 'medium',
  description: `About ${i}`,
  changes: [{ category: 'content', description: `Change ${i}` }],
  ...over,
});
const doc = (entries: unknown[]) => JSON.stringify({ version: '7', lastUpdated: '2024-11-06T10:00:00Z', entries });
const cardTitles = (page: Page) =>
  page.$$eval('[data-testid="changelog-card"] [data-part="changelog-entry"] span.truncate', (els) => els.map((e) => e.textContent));

describe('the changelog card', () => {
  it('shows three entries with three changes each, opens the complete view, and draws markup as text', async () => {
    const five = ['content', 'balance', 'bugfix', 'weird', 'system'].map((category, i) => ({ category, description: `C${i}` }));
    const entries = [
      entry(1, { title: '<img src=x onerror="window.__pwned=1">', changes: five }),
      entry(2, { type: 'hotfix', priority: 'critical' }),
      entry(3, { type: 'festival', priority: 'whatever' }),
      entry(4),
    ];
    const { page } = await open({ changelog: doc(entries) });
    await page.waitForSelector('[data-part="changelog-entry"]');
    expect(await cardTitles(page)).toEqual(['<img src=x onerror="window.__pwned=1">', 'Entry 2', 'Entry 3']);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.textContent('[data-testid="changelog-card"]')).toContain('+2 more changes...');
    expect(await page.textContent('[data-part="changelog-updated"]')).toBe('Updated Nov 6, 2024');
    expect(await page.$$eval('[data-part="changelog-entry"]', (els) => els.map((e) => e.getAttribute('data-type')))).toEqual(['update', 'hotfix', 'festival']);
    // The other type gets the info icon, the same as an unknown category.
    const icons = await page.$$eval('[data-part="type-icon"]', (els) => els.map((e) => e.getAttribute('class')));
    expect(icons[2]).toContain('lucide-info');
    expect(await page.$$eval('[data-part="change"][data-category="weird"] svg', (els) => els.map((e) => e.getAttribute('class')))).toEqual([]);
    await page.click('text=View Full Changelog');
    await page.waitForSelector('[data-testid="full-changelog"]');
    expect(await page.$$eval('[data-part="full-entry"]', (els) => els.length)).toBe(4);
    const priorities = await page.$$eval('[data-part="priority"]', (els) => els.map((e) => [e.textContent, e.className.includes('bg-')]));
    expect(priorities.map((p) => p[0])).toEqual(['medium', 'critical', 'whatever', 'medium']);
    expect(await page.$eval('[data-part="full-entry"]:nth-child(3) [data-part="priority"]', (e) => e.className)).toContain('bg-green-600');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="full-changelog"]', { state: 'detached' });
    await page.close();
  });

  it('a cache younger than five minutes is used without asking; an older one is replaced', async () => {
    const fresh = JSON.stringify({ data: JSON.parse(doc([entry(9, { title: 'From the cache' })])), timestamp: Date.now() - 60_000 });
    let { page } = await open({ cache: fresh, changelog: doc([entry(1)]) });
    await page.waitForSelector('[data-part="changelog-entry"]');
    expect(await cardTitles(page)).toEqual(['From the cache']);
    expect(await calls(page, 'fetch_changelog')).toEqual([]);
    await page.close();

    const stale = JSON.stringify({ data: JSON.parse(doc([entry(9)])), timestamp: Date.now() - 300_001 });
    ({ page } = await open({ cache: stale, changelog: doc([entry(1, { title: 'From the CDN' })]) }));
    await page.waitForSelector('[data-part="changelog-entry"]');
    expect(await cardTitles(page)).toEqual(['From the CDN']);
    const cached = JSON.parse((await page.evaluate(() => localStorage.getItem('brimvale_changelog_cache')))!);
    expect(cached.data.entries[0].title).toBe('From the CDN');
    await page.close();
  });

  it('falls back to the shipped file when the command fails, and to the demonstration when that fails too', async () => {
    let { page } = await open({});
    await page.waitForSelector('[data-part="changelog-entry"]');
    expect(await cardTitles(page)).toEqual(['Winter Update 3.4', 'Hotfix 3.3.2', 'Scheduled Maintenance']);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('brimvale_changelog_cache')))!).data.version).toBe('1.0.0');
    await page.close();

    page = await served.browser.context.newPage();
    await page.route('**/changelog.json', (r) => r.fulfill({ status: 404, body: 'not found' }));
    const logs = recordConsole(page);
    await page.addInitScript(() => {
      localStorage.removeItem('brimvale_changelog_cache');
      window.__VYR_MOCK_INIT__ = { label: 'main', handlers: { fetch_changelog: () => Promise.reject('down') } };
    });
    await page.goto(`${served.server.origin}/e2e/frame/frame.html?signed-in&socket-ready`);
    await page.waitForSelector('[data-part="changelog-entry"]');
    expect(await cardTitles(page)).toEqual(['Server Update 2.1', 'Hotfix 2.0.5']);
    const dates = await page.$$eval('[data-part="changelog-entry"] > div > span:last-child', (els) => els.map((e) => e.textContent));
    expect(dates[1]).toBe('Nov 5, 2024');
    expect(dates[0]).toBe(new Date().toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' }));
    expect(await page.evaluate(() => localStorage.getItem('brimvale_changelog_cache'))).toBeNull();
    expect(logs.some((l) => l.startsWith('Failed to fetch changelog:') && l.includes('All fetch methods failed. Last error: 404'))).toBe(true);
    await page.close();
  });
});
