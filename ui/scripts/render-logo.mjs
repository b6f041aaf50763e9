// Renders the launcher logo (public/images/logo.png, 500 x 500 RGBA) from the
// vector drawing below with the system Chromium. Run by hand when it changes.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const svg = `
<svg xmlns="http://www.w3.org/2000/svg" width="500" height="500" viewBox="0 0 500 500">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#2a3150"/><stop offset="1" stop-color="#141826"/>
    </linearGradient>
    <linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffe866"/><stop offset="0.55" stop-color="#ffd700"/><stop offset="1" stop-color="#c99a00"/>
    </linearGradient>
  </defs>
  <rect x="10" y="10" width="480" height="480" rx="96" fill="url(#bg)"/>
  <rect x="10" y="10" width="480" height="480" rx="96" fill="none" stroke="#ffd700" stroke-opacity="0.35" stroke-width="6"/>
  <path d="M110 120 H190 L250 300 L310 120 H390 L285 390 H215 Z" fill="url(#gold)"/>
  <path d="M150 420 H350" stroke="#ffd700" stroke-opacity="0.5" stroke-width="10" stroke-linecap="round"/>
</svg>`;

const profile = mkdtempSync(join(tmpdir(), 'vyr-logo-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  viewport: { width: 500, height: 500 },
});
const page = await context.newPage();
await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
await page.locator('svg').screenshot({ path: new URL('../public/images/logo.png', import.meta.url).pathname, omitBackground: true });
await context.close();
rmSync(profile, { recursive: true, force: true });
