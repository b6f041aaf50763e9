// The shipped launcher with the embedded front end: its start-up sequence
// hands over from the splash window to "main".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { App, makeHome, realLauncher, until, windowsByTitle } from './harness.mjs';

// The 32 x 32 image of an .ico file as the window system's icon cardinals
// (alpha, red, green, blue), rows from the top.
function icoAsNetWmIcon(ico) {
  const at = ico.readUInt32LE(6 + 12);
  const pixels = at + ico.readUInt32LE(at);
  const out = [32, 32];
  for (let y = 0; y < 32; y++) {
    for (let x = 0; x < 32; x++) {
      const p = pixels + ((31 - y) * 32 + x) * 4;
      out.push(((ico[p + 3] << 24) | (ico[p + 2] << 16) | (ico[p + 1] << 8) | ico[p]) >>> 0);
    }
  }
  return out;
}

test('the front end starts, the splash window goes and main is shown', async () => {
  const home = makeHome();
  const app = await App.start(home, { binary: realLauncher });
  try {
    await until(async () => {
      const urls = (await app.targets()).map((t) => t.url);
      return urls.length === 1 && urls[0].startsWith('vyr://localhost/index.html');
    }, 'the splash page to go', 60000);
    const [m] = await until(() => {
      const w = windowsByTitle(app.child.pid, 'VyR Launcher - Brimvale');
      return w.length && w[0].viewable ? w : null;
    }, 'the main window');
    assert.equal(m.width, 1200);
    assert.equal(m.height, 800);
    // The window carries the app's own icon.
    const icon = readFileSync(resolve(import.meta.dirname, '../../ui/public/icon.ico'));
    const prop = spawnSync('xprop', ['-id', m.id, '-notype', '32c', '_NET_WM_ICON'], { encoding: 'utf8', env: process.env }).stdout;
    const shown = (prop.split('=')[1] || '').split(',').map((v) => Number(v.trim())).filter((v) => !Number.isNaN(v));
    const want = icoAsNetWmIcon(icon);
    assert.deepEqual(shown.slice(0, 2), [32, 32], prop.slice(0, 200));
    assert.equal(shown.length, want.length, prop.slice(0, 200));
    // Colours may round by a step where the window system premultiplies alpha.
    const channels = (v) => [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
    want.slice(2).forEach((w, i) => {
      const [a, ...rgb] = channels(w);
      const [ga, ...grgb] = channels(shown[i + 2]);
      assert.equal(ga, a, `alpha of pixel ${i}`);
      if (a > 0) rgb.forEach((c, k) => assert.ok(Math.abs(c - grgb[k]) <= Math.ceil(255 / a), `pixel ${i}: ${w} shown as ${shown[i + 2]}`));
    });
    const main = await app.page('/index.html');
    assert.deepEqual(await main.eval(`document.getElementById('root').childElementCount > 0`), { value: true });
    // The embedded stylesheet and script came from the app's own origin.
    const assets = await main.eval(`[...document.scripts].map((s) => s.src).concat(
        [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href)).filter(Boolean)`);
    assert.ok(assets.value.length > 0 && assets.value.every((u) => u.startsWith('vyr://localhost/')), JSON.stringify(assets.value));
    assert.deepEqual(await main.eval(`document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0`), { value: true });
    // The pages' own fetch reads embedded files byte for byte.
    assert.deepEqual(await main.eval(`fetch('/icon.ico').then((r) => r.arrayBuffer()).then((b) => Array.from(new Uint8Array(b)))`),
      { value: Array.from(icon) });
  } finally {
    await app.stop();
    home.remove();
  }
});
