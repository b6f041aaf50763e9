// Renders the launcher logo (public/images/logo.png, 500 x 500 RGBA) and the
// window icon (public/icon.ico, one 32 x 32 image of 32 bits per pixel) from
// the vector drawing below with the system Chromium. Run by hand when it changes.
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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
// The icon: the same drawing at 32 x 32, stored as an uncompressed bitmap
// (blue, green, red, alpha; rows bottom to top) with an all-clear AND mask.
await page.setViewportSize({ width: 32, height: 32 });
await page.setContent(`<html><body style="margin:0;background:transparent">${svg.replace('width="500" height="500"', 'width="32" height="32"')}</body></html>`);
const small = PNG.sync.read(await page.locator('svg').screenshot({ omitBackground: true }));
writeFileSync(new URL('../public/icon.ico', import.meta.url).pathname, icoFrom(small));
await context.close();
rmSync(profile, { recursive: true, force: true });

function icoFrom(png) {
  const { width, height, data } = png;
  const maskRow = Math.ceil(width / 32) * 4;
  const pixels = width * height * 4;
  const image = Buffer.alloc(40 + pixels + maskRow * height);
  image.writeUInt32LE(40, 0);
  image.writeInt32LE(width, 4);
  image.writeInt32LE(height * 2, 8); // colour rows plus mask rows
  image.writeUInt16LE(1, 12);
  image.writeUInt16LE(32, 14);
  image.writeUInt32LE(pixels + maskRow * height, 20);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const from = (y * width + x) * 4;
      const to = 40 + ((height - 1 - y) * width + x) * 4;
      image[to] = data[from + 2];
      image[to + 1] = data[from + 1];
      image[to + 2] = data[from];
      image[to + 3] = data[from + 3];
    }
  }
  const header = Buffer.alloc(6 + 16);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(1, 4);
  header.writeUInt8(width, 6);
  header.writeUInt8(height, 7);
  header.writeUInt16LE(1, 10);
  header.writeUInt16LE(32, 12);
  header.writeUInt32LE(image.length, 14);
  header.writeUInt32LE(header.length, 18);
  return Buffer.concat([header, image]);
}
