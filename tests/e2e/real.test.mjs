// The shipped launcher with the embedded front end: its start-up sequence
// hands over from the splash window to "main".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { App, makeHome, realLauncher, until, windowsByTitle } from './harness.mjs';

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
    const main = await app.page('/index.html');
    assert.deepEqual(await main.eval(`document.getElementById('root').childElementCount > 0`), { value: true });
    // The embedded stylesheet and script came from the app's own origin.
    const assets = await main.eval(`[...document.scripts].map((s) => s.src).concat(
        [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href)).filter(Boolean)`);
    assert.ok(assets.value.length > 0 && assets.value.every((u) => u.startsWith('vyr://localhost/')), JSON.stringify(assets.value));
    assert.deepEqual(await main.eval(`document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0`), { value: true });
    // The pages' own fetch reads embedded files byte for byte.
    const icon = readFileSync(resolve(import.meta.dirname, '../../ui/public/icon.ico'));
    assert.deepEqual(await main.eval(`fetch('/icon.ico').then((r) => r.arrayBuffer()).then((b) => Array.from(new Uint8Array(b)))`),
      { value: Array.from(icon) });
  } finally {
    await app.stop();
    home.remove();
  }
});
