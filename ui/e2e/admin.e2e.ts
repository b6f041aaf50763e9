// The administration panel in the browser over the mock shell: its frame,
// the build list, the manifest viewer opening a 100,000-file manifest and
// scrolling through it, the deployment verification against the CDN's
// manifest, and the deploy banner following "deployment-progress" events.
// The backend and the CDN are the mock shell's HTTP facility, answered here.
import type { Page } from 'playwright-core';
import { DIST_E2E, launchBrowser, startStaticServer, type Browser, type StaticServer } from './harness';
import { EVENT } from '../src/lib/wire';

let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  server = await startStaticServer({ '/': DIST_E2E });
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface HttpRecord {
  url: string;
  method: string;
  headers: [string, string][];
  body: string | null;
}
interface AdminWorld {
  http: HttpRecord[];
  held: { resolve(v: unknown): void; reject(e: unknown): void }[];
  deployCalls: Record<string, unknown>[];
  alerts: string[];
}
const BIG = 100_000;

/** The panel on the mock shell; `big` files in the second build's manifest (none: no such build). */
async function open(big = BIG) {
  const page = await browser.context.newPage();
  await page.addInitScript((big: number) => {
    const w: AdminWorld = { http: [], held: [], deployCalls: [], alerts: [] };
    (window as unknown as { __admin: AdminWorld }).__admin = w;
    window.alert = (m) => void w.alerts.push(String(m));
    const entry = (path: string, hash: string, size: number) => ({ hash, size, path, url: `https://changelog.mock.test/${path}` });
    const manifest = (entries: [string, string, number][], version: string) => ({
      files: Object.fromEntries(entries.map(([p, h, s]) => [p, entry(p, h, s)])),
      version,
      total_size: entries.reduce((n, [, , s]) => n + s, 0),
    });
    // Short digests keep the 100,000-entry reply small enough for the mock's own copying.
    const bigFiles: [string, string, number][] = Array.from({ length: big }, (_, i) => [
      `Data/patch-${i % 97}/file-${String(i).padStart(6, '0')}.MPQ`,
      i.toString(36),
      1024,
    ]);
    const small = manifest(
      [
        ['Brimvale-VyR.exe', 'h-exe-new', 3_145_728],
        ['Data/common.MPQ', 'h-common', 10_485_760],
        ['Data/<b>patch</b>.MPQ', 'h-patch-new', 2_097_152],
      ],
      '3.3.5b',
    );
    const builds = [
      {
        id: 'b/1 x',
        version: '3.3.5b',
        status: 'ready',
        description: 'Hotfix <img src=x onerror=alert(1)>',
        source_path: '/srv/builds/3.3.5b',
        cdn_base_url: 'https://changelog.mock.test',
        manifest_data: small,
        file_count: 3,
        total_size: small.total_size,
        created_by: 'ana',
        deployed_by: null,
      },
      big > 0 && {
        id: 'big',
        version: '4.0.0',
        status: 'ready',
        description: 'The whole game',
        source_path: '/srv/builds/4.0.0',
        cdn_base_url: 'https://changelog.mock.test',
        manifest_data: manifest(bigFiles, '4.0.0'),
        file_count: big,
        total_size: big * 1024,
        created_by: 'ana',
        deployed_by: null,
      },
      {
        id: 'old',
        version: '3.3.4',
        status: 'deployed',
        description: 'Live',
        source_path: '/srv/builds/3.3.4',
        cdn_base_url: '',
        file_count: 1234,
        total_size: 0,
        created_by: null,
        deployed_by: 'bo',
      },
    ].filter((b) => b !== false);
    // What the CDN serves now: the executable and the patch changed, one file gone.
    const current = manifest(
      [
        ['Brimvale-VyR.exe', 'h-exe-old', 3_000_000],
        ['Data/common.MPQ', 'h-common', 10_485_760],
        ['Data/<b>patch</b>.MPQ', 'h-patch-old', 1_000_000],
        ['Data/gone.MPQ', 'h-gone', 5],
      ],
      '3.3.5a',
    );
    const reply = (status: number, value: unknown) => ({ status, headers: [['content-type', 'application/json']], body: JSON.stringify(value) });
    window.__VYR_MOCK_INIT__ = {
      label: 'main',
      settings: { theme: 'dark' },
      handlers: {
        'plugin:http|fetch': (a) => {
          const r = a as unknown as HttpRecord;
          w.http.push(r);
          const url = new URL(r.url);
          const path = url.pathname;
          if (url.origin === 'https://cdn.mock.test' && path === '/manifest.json') return reply(200, current);
          if (path === '/health') return reply(200, { status: 'ok', version: 'mock' });
          if (r.method === 'GET' && path === '/api/admin/builds') return reply(200, { success: true, data: builds });
          if (r.method === 'GET' && (path === '/api/admin/changelog' || path === '/api/admin/users')) return reply(200, { success: true, data: [] });
          if (path === '/api/admin/cdn/ftp-credentials')
            return reply(200, { success: true, data: { host: 'ftp.mock.test', port: 21, username: 'deploy', password: 'secret' } });
          const status = path.match(/^\/api\/admin\/builds\/(.+)\/status$/);
          if (r.method === 'PUT' && status) {
            const b = builds.find((x) => x.id === decodeURIComponent(status[1]));
            if (!b) return reply(404, { success: false, error: 'Build not found' });
            b.status = 'deployed';
            b.deployed_by = JSON.parse(r.body ?? '{}').deployed_by;
            return reply(200, { success: true, data: b });
          }
          return reply(404, { success: false, error: 'not found' });
        },
        deploy_build: (a) => {
          w.deployCalls.push(a);
          return new Promise((resolve, reject) => w.held.push({ resolve, reject }));
        },
      },
    };
  }, big);
  await page.goto(`${server.origin}/e2e/frame/frame.html?signed-in&socket-ready&admin`);
  await page.click('[data-testid="tab-strip"] [data-tab="admin"]');
  await page.waitForSelector('[data-testid="admin-panel"] [data-testid="build-card"]');
  return { page };
}

const world = (page: Page) => page.evaluate(() => (window as unknown as { __admin: AdminWorld }).__admin);
const card = (page: Page, version: string) => page.locator('[data-testid="build-card"]', { hasText: version });
const flat = (s: string | null) => (s ?? '').replace(/\s+/g, ' ').trim();
const emit = (page: Page, payload: unknown) =>
  page.evaluate(([name, p]) => window.__VYR_MOCK__!.emitEvent(name, p), [EVENT.DEPLOYMENT_PROGRESS, payload] as const);

describe('the administration panel', () => {
  it('shows its tabs and the builds as the backend lists them, with the actions each one allows', async () => {
    const { page } = await open(0);
    expect(await page.$$eval('[data-testid="admin-panel"] [role="tab"]', (tabs) => tabs.map((t) => t.textContent?.trim()))).toEqual([
      'Build Management',
      'Changelog',
      'Users',
      'Settings',
      'GM Tasks',
    ]);
    expect(await page.getAttribute('[role="tab"][data-tab="builds"]', 'aria-selected')).toBe('true');
    expect(await page.$$eval('[data-testid="build-card"]', (cards) => cards.map((c) => c.getAttribute('data-build-id')))).toEqual(['b/1 x', 'old']);

    const hotfix = card(page, '3.3.5b');
    expect(flat(await hotfix.textContent())).toContain('Hotfix <img src=x onerror=alert(1)>');
    expect(await hotfix.locator('img').count()).toBe(0);
    expect(flat(await hotfix.innerText())).toContain('3 files 15.0 MB Created by ana');
    expect(await hotfix.locator('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label') ?? b.textContent?.trim()))).toEqual([
      'View manifest',
      'Regenerate manifest',
      'Deploy',
      'Delete build',
    ]);
    // Deployed and without a manifest: nothing to do with it.
    const old = card(page, '3.3.4');
    expect(await old.locator('[data-testid="build-status"]').textContent()).toBe('deployed');
    expect(await old.locator('button').count()).toBe(0);
    expect(flat(await old.innerText())).toContain('1,234 files 0.0 MB Created by Unknown Deployed by bo');
    // The page asked the backend with the paths of the administration API.
    const asked = (await world(page)).http.map((r) => `${r.method} ${r.url}`);
    expect(asked).toEqual(
      expect.arrayContaining([
        'GET https://api.mock.test:8080/api/admin/builds',
        'GET https://api.mock.test:8080/api/admin/changelog',
        'GET https://api.mock.test:8080/api/admin/users',
      ]),
    );
    await page.screenshot({ path: 'e2e/output/admin-list.png' });
    expect((await world(page)).alerts).toEqual([]);
    await page.close();
  });

  it('opens a 100,000-file manifest at once, drawing only the rows in view, and scrolls to its end', async () => {
    const { page } = await open();
    expect(await card(page, '4.0.0').locator('[data-testid="build-files"]').textContent()).toBe('100,000 files');
    await card(page, '4.0.0').locator('button[aria-label="View manifest"]').click();
    const scroller = page.locator('[data-testid="manifest-viewer"] [data-testid="json-scroll"]');
    await scroller.waitFor();
    expect(flat(await page.locator('[data-testid="manifest-viewer"] [role="dialog"] p').first().textContent())).toBe('4.0.0 - 100000 files, 97.7 MB');
    // Root, files, 100,000 entries, total_size, version; only a window of them in the page.
    expect(await scroller.getAttribute('data-rows')).toBe(String(BIG + 4));
    const drawn = () => page.locator('[data-testid="manifest-viewer"] [data-testid="json-row"]');
    expect(await drawn().count()).toBeLessThan(120);
    expect(flat(await drawn().nth(0).textContent())).toBe('{3 properties}');
    expect(flat(await drawn().nth(1).textContent())).toBe('"files": {100000 properties}');
    expect(flat(await drawn().nth(2).textContent())).toBe('"Data/patch-0/file-000000.MPQ": {4 properties}');
    await page.screenshot({ path: 'e2e/output/admin-manifest-top.png' });

    // Half way down: the rows there, and still only a window of them.
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    const middle = `file-${String(Math.floor((BIG + 4) / 2) - 2).padStart(6, '0')}.MPQ`;
    await page.waitForFunction((name) => [...document.querySelectorAll('[data-testid="json-row"]')].some((r) => r.textContent?.includes(name)), middle);
    expect(await drawn().count()).toBeLessThan(120);
    // At the end: the last entry and the manifest's own fields.
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="json-row"]')].some((r) => r.textContent?.startsWith('"total_size"')));
    const tail = (await drawn().allTextContents()).slice(-3).map(flat);
    // In the manifest's own key order.
    expect(tail).toEqual([
      `"Data/patch-${(BIG - 1) % 97}/file-${String(BIG - 1).padStart(6, '0')}.MPQ": {4 properties}`,
      '"version": "4.0.0"',
      `"total_size": ${BIG * 1024}`,
    ]);
    // The last row is inside the scrolled box, not cut off below it.
    const [box, last] = await Promise.all([scroller.boundingBox(), drawn().last().boundingBox()]);
    expect(last!.y + last!.height).toBeLessThanOrEqual(box!.y + box!.height + 1);
    await page.screenshot({ path: 'e2e/output/admin-manifest-end.png' });

    // An entry opened down there shows its fields.
    await drawn()
      .nth((await drawn().count()) - 3)
      .locator('button[aria-label="Expand"]')
      .click();
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="json-row"]')].some((r) => r.textContent?.startsWith('"hash"')));
    expect(await scroller.getAttribute('data-rows')).toBe(String(BIG + 8));
    await page.click('[data-testid="manifest-viewer"] button[aria-label="Close"]');
    await page.waitForSelector('[data-testid="manifest-viewer"]', { state: 'detached' });
    await page.close();
  });

  it('verifies a build against the CDN manifest read past every cache, and lists what will change', async () => {
    const { page } = await open(0);
    await card(page, '3.3.5b').getByRole('button', { name: 'Deploy' }).click();
    const dialog = page.locator('[data-testid="deploy-dialog"]');
    expect(flat(await dialog.locator('[role="dialog"] h3 + p').textContent())).toBe('Verify deployment for 3.3.5b');
    await dialog.getByRole('button', { name: 'Start Verification' }).click();
    const results = dialog.locator('[data-testid="verification-results"]');
    await results.waitFor();
    expect(flat(await results.innerText())).toContain('Found existing CDN manifest with 1 unchanged files.');
    expect(flat(await dialog.locator('[data-testid="tile-skip"]').innerText())).toBe('Files to Skip 1 Unchanged files');
    expect(flat(await dialog.locator('[data-testid="tile-upload"]').innerText())).toBe('Files to Upload 2 New or modified files');
    expect(flat(await dialog.locator('[data-testid="tile-size"]').innerText())).toBe('Upload Size 5.0 MB Total data to transfer');
    const rows = await dialog
      .locator('[data-testid="changed-file"]')
      .evaluateAll((rs) => rs.map((r) => ({ text: r.textContent, chip: getComputedStyle(r.firstElementChild!).color })));
    expect(rows.map((r) => r.text)).toEqual(['modifiedBrimvale-VyR.exe', 'modifiedData/<b>patch</b>.MPQ', 'deletedData/gone.MPQ']);
    // Blue for modified, red for deleted.
    const [modified, , deleted] = rows.map((r) => r.chip.match(/\d+/g)!.map(Number));
    expect(modified[2]).toBeGreaterThan(modified[0]);
    expect(deleted[0]).toBeGreaterThan(deleted[2]);
    expect(await dialog.locator('b').count()).toBe(0);
    // The current manifest was read without caches.
    const cdn = (await world(page)).http.filter((r) => r.url.startsWith('https://cdn.mock.test/manifest.json'));
    expect(cdn).toHaveLength(1);
    expect(cdn[0].url).toMatch(/\?t=\d+$/);
    expect(Object.fromEntries(cdn[0].headers.map(([k, v]) => [k.toLowerCase(), v]))).toMatchObject({ 'cache-control': 'no-cache', pragma: 'no-cache' });
    await page.screenshot({ path: 'e2e/output/admin-verification.png' });

    // Cancel returns to the list; a new Deploy starts a new verification.
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await card(page, '3.3.5b').getByRole('button', { name: 'Deploy' }).click();
    await page.locator('[data-testid="deploy-dialog"]').getByRole('button', { name: 'Start Verification' }).waitFor();
    await page.close();
  });

  it('deploys with the banner following each progress event, then marks the build deployed by the signed-in user', async () => {
    const { page } = await open(0);
    await card(page, '3.3.5b').getByRole('button', { name: 'Deploy' }).click();
    const dialog = page.locator('[data-testid="deploy-dialog"]');
    await dialog.getByRole('button', { name: 'Start Verification' }).click();
    await dialog.getByRole('button', { name: 'Deploy Files' }).click();
    await page.waitForFunction(() => (window as unknown as { __admin: AdminWorld }).__admin.held.length === 1);
    const banner = page.locator('[data-testid="deploy-banner"]');
    await banner.waitFor();
    expect(await dialog.count()).toBe(0);
    // Before any event: the page's own status and the verification's totals.
    expect(flat(await banner.innerText())).toBe('Deploying Build... Starting file deployment... 0.0 MB /5.0 MB uploaded');
    const [call] = (await world(page)).deployCalls;
    expect(call).toMatchObject({
      buildId: 'b/1 x',
      sourcePath: '/srv/builds/3.3.5b',
      ftpCreds: { host: 'ftp.mock.test', port: 21, username: 'deploy', password: 'secret' },
    });
    expect((call.oldManifest as { version: string }).version).toBe('3.3.5a');

    const event = (files: number, bytes: number, current: string, status: string) => ({
      current_file: current,
      files_uploaded: files,
      total_files: 2,
      bytes_uploaded: bytes,
      total_bytes: 5_242_880,
      status,
    });
    const steps: [ReturnType<typeof event>, string, string][] = [
      [event(0, 0, 'Brimvale-VyR.exe', 'Uploading files...'), 'Deploying Build... Uploading files... Current: Brimvale-VyR.exe 0.0 MB /5.0 MB uploaded', '0%'],
      [
        event(1, 3_145_728, 'Data/<b>patch</b>.MPQ', 'Uploading files...'),
        'Deploying Build... Uploading files... Current: Data/<b>patch</b>.MPQ 3.0 MB /5.0 MB uploaded',
        '60%',
      ],
      [
        event(2, 5_242_880, 'manifest.json', 'Uploading manifest...'),
        'Deploying Build... Uploading manifest... Current: manifest.json 5.0 MB /5.0 MB uploaded',
        '100%',
      ],
      [
        event(2, 5_242_880, 'Cleaning up...', 'Deleting old files...'),
        'Deploying Build... Deleting old files... Current: Cleaning up... 5.0 MB /5.0 MB uploaded',
        '100%',
      ],
    ];
    // The bar goes by bytes (3 of 5 MB), which move within a file too.
    for (const [i, [payload, text, width]] of steps.entries()) {
      await emit(page, payload);
      await page.waitForFunction((want) => document.querySelector('[data-testid="deploy-banner"]')?.textContent?.includes(want), payload.status);
      expect(flat(await banner.innerText())).toBe(text);
      expect(await banner.locator('[data-testid="deploy-bar"]').evaluate((el) => (el as HTMLElement).style.width)).toBe(width);
      if (i === 1) {
        expect(await banner.locator('b').count()).toBe(0);
        // Across the middle of the window, once its slide-in has come to rest:
        // the motion leaves no transform and full opacity when it ends,
        // however long a loaded machine takes to draw it.
        await page.waitForFunction(() => {
          const el = document.querySelector('[data-testid="deploy-banner"]');
          if (!el) return false;
          const s = getComputedStyle(el);
          return s.opacity === '1' && (s.transform === 'none' || s.transform === 'matrix(1, 0, 0, 1, 0, 0)');
        });
        const view = page.viewportSize()!;
        const box = (await banner.locator('.glass').boundingBox())!;
        expect(Math.abs(box.x + box.width / 2 - view.width / 2)).toBeLessThan(2);
        expect(Math.abs(box.y + box.height / 2 - view.height / 2)).toBeLessThan(2);
        await page.screenshot({ path: 'e2e/output/admin-banner.png' });
      }
    }

    await page.evaluate(() =>
      (window as unknown as { __admin: AdminWorld }).__admin.held[0].resolve({
        success: true,
        files_uploaded: 2,
        files_deleted: 1,
        total_bytes_uploaded: 5_242_880,
        error: null,
      }),
    );
    await page.waitForSelector('[data-testid="admin-notice"]');
    expect(await page.textContent('[data-testid="admin-notice"]')).toBe('Deployment completed successfully! 2 files uploaded, 1 files deleted.');
    await banner.waitFor({ state: 'detached' });
    const put = (await world(page)).http.find((r) => r.method === 'PUT');
    expect(put?.url).toBe('https://api.mock.test:8080/api/admin/builds/b%2F1%20x/status');
    expect(JSON.parse(put!.body!)).toEqual({ status: 'deployed', deployed_by: 'ana' });
    await page.waitForFunction(() => document.querySelector('[data-build-id="b/1 x"] [data-testid="build-status"]')?.textContent === 'deployed');
    expect(flat(await card(page, '3.3.5b').innerText())).toContain('Deployed by ana');
    await page.close();
  });

  it('ends a rejected deployment with its text in the notice and the banner gone', async () => {
    const { page } = await open(0);
    await card(page, '3.3.5b').getByRole('button', { name: 'Deploy' }).click();
    const dialog = page.locator('[data-testid="deploy-dialog"]');
    await dialog.getByRole('button', { name: 'Start Verification' }).click();
    await dialog.getByRole('button', { name: 'Deploy Files' }).click();
    await page.waitForFunction(() => (window as unknown as { __admin: AdminWorld }).__admin.held.length === 1);
    await emit(page, {
      current_file: 'Brimvale-VyR.exe',
      files_uploaded: 0,
      total_files: 2,
      bytes_uploaded: 0,
      total_bytes: 5_242_880,
      status: 'Uploading files...',
    });
    await page.evaluate(() =>
      (window as unknown as { __admin: AdminWorld }).__admin.held[0].reject(
        // As the shell rejects: the text, and the kind that says it names the failure already.
        Object.assign(new Error('Deployment failed: Failed to login to FTP: 530 Login incorrect.'), { kind: 'deployment_failed' }),
      ),
    );
    await page.waitForSelector('[data-testid="admin-notice"][data-type="error"]');
    expect(await page.textContent('[data-testid="admin-notice"]')).toBe('Deployment failed: Failed to login to FTP: 530 Login incorrect.');
    await page.locator('[data-testid="deploy-banner"]').waitFor({ state: 'detached' });
    expect((await world(page)).http.some((r) => r.method === 'PUT')).toBe(false);
    expect(await card(page, '3.3.5b').locator('[data-testid="build-status"]').textContent()).toBe('ready');
    await page.close();
  });
});
