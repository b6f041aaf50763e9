// What the browser tests share: a static server for the built pages on
// 127.0.0.1, the system Chromium with a fresh profile, and reference images.
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import pixelmatch from 'pixelmatch';
import { afterAll, beforeAll } from 'vitest';
import { PNG } from 'pngjs';

export const UI_DIR = resolve(import.meta.dirname, '..');
export const DIST = join(UI_DIR, 'dist');
export const DIST_E2E = join(UI_DIR, 'dist-e2e');
const SNAPSHOTS = join(UI_DIR, 'e2e', 'snapshots');
const OUTPUT = join(UI_DIR, 'e2e', 'output');

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.ico': 'image/vnd.microsoft.icon',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.wav': 'audio/x-wav',
  '.mp3': 'audio/mpeg',
  '.txt': 'text/plain',
};

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves each folder under its URL prefix ("/" for the shipped pages). */
export async function startStaticServer(mounts: Record<string, string>): Promise<StaticServer> {
  const entries = Object.entries(mounts).sort((a, b) => b[0].length - a[0].length);
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const mount = entries.find(([prefix]) => path.startsWith(prefix));
    if (!mount) return void res.writeHead(404).end();
    const [prefix, dir] = mount;
    const file = normalize(join(dir, path.slice(prefix.length)));
    if (!(file + sep).startsWith(dir + sep) || !existsSync(file) || !statSync(file).isFile()) {
      return void res.writeHead(404).end('not found');
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

/** The system Chromium, headless, with a profile folder of its own (and any extra switches and context options). */
export async function launchBrowser(extraArgs: string[] = [], options: { timezoneId?: string; locale?: string } = {}): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'vyr-e2e-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--font-render-hinting=none',
      ...extraArgs,
    ],
    viewport: { width: 1000, height: 800 },
    deviceScaleFactor: 1,
    reducedMotion: 'reduce',
    colorScheme: 'dark',
    ...options,
  });
  // Nothing but the local server may be reached.
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * The static server of one folder and a browser for the tests of one file:
 * started before them, closed after them.
 */
export function servedBrowser(root: string): { readonly server: StaticServer; readonly browser: Browser } {
  const served = {} as { server: StaticServer; browser: Browser };
  beforeAll(async () => {
    served.server = await startStaticServer({ '/': root });
    served.browser = await launchBrowser();
  });
  afterAll(async () => {
    await served.browser?.close();
    await served.server?.close();
  });
  return served;
}

/** Collects the page's console lines and page errors. */
export function recordConsole(page: Page): string[] {
  const lines: string[] = [];
  page.on('console', (m) => lines.push(m.text()));
  page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
  return lines;
}

export interface ImageComparison {
  diffPixels: number;
  totalPixels: number;
  written: boolean;
}

// Per-pixel colour tolerance (pixelmatch's YIQ threshold; anti-aliased edge
// pixels are ignored on top of it) and the share of pixels that may differ.
// Runs on one machine match exactly; this leaves room for a changed glyph
// rasteriser while a changed corner radius across the sheet still fails.
const PIXEL_THRESHOLD = 0.05;
const MAX_DIFF_RATIO = 0.0003;

/**
 * Compares a screenshot with its reference image under e2e/snapshots.
 * UPDATE_SNAPSHOTS=1 writes the reference instead. A missing reference fails.
 */
export function compareWithReference(name: string, png: Buffer): ImageComparison {
  const refPath = join(SNAPSHOTS, `${name}.png`);
  if (process.env.UPDATE_SNAPSHOTS === '1') {
    mkdirSync(SNAPSHOTS, { recursive: true });
    writeFileSync(refPath, png);
    return { diffPixels: 0, totalPixels: 0, written: true };
  }
  if (!existsSync(refPath)) throw new Error(`no reference image ${refPath}; run with UPDATE_SNAPSHOTS=1`);
  const actual = PNG.sync.read(png);
  const expected = PNG.sync.read(readFileSync(refPath));
  if (actual.width !== expected.width || actual.height !== expected.height) {
    saveOutput(name, png);
    throw new Error(`${name}: size ${actual.width}x${actual.height} differs from the reference ${expected.width}x${expected.height}`);
  }
  const diff = new PNG({ width: actual.width, height: actual.height });
  const diffPixels = pixelmatch(expected.data, actual.data, diff.data, actual.width, actual.height, {
    threshold: PIXEL_THRESHOLD,
  });
  const totalPixels = actual.width * actual.height;
  if (diffPixels > totalPixels * MAX_DIFF_RATIO) {
    saveOutput(name, png, PNG.sync.write(diff));
    throw new Error(
      `${name}: ${diffPixels} of ${totalPixels} pixels differ from the reference (at most ${Math.floor(totalPixels * MAX_DIFF_RATIO)}); see e2e/output/`,
    );
  }
  console.log(`[image] ${name}: ${diffPixels} of ${totalPixels} pixels differ`);
  return { diffPixels, totalPixels, written: false };
}

function saveOutput(name: string, actual: Buffer, diff?: Buffer) {
  mkdirSync(OUTPUT, { recursive: true });
  writeFileSync(join(OUTPUT, `${name}.actual.png`), actual);
  if (diff) writeFileSync(join(OUTPUT, `${name}.diff.png`), diff);
}
