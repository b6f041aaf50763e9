// The front end's own start-up in the real launcher: the main window's page
// reports to the splash window, closes it, and is shown and focused on the
// sign-in face. Leaves a screenshot of the main window in the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App, makeHome, realLauncher, windowsByTitle, until } from './harness.mjs';

const MAIN_TITLE = 'VyR Launcher - Brimvale';
const SPLASH_TITLE = 'VyR Launcher';
const artefacts = resolve(import.meta.dirname, '../..', process.env.BUILD_DIR || 'build', 'test-results');

const activeWindow = () => {
  const r = spawnSync('xdotool', ['getactivewindow'], { encoding: 'utf8', env: process.env });
  return r.status === 0 ? r.stdout.trim() : '';
};

let home, app, main;
before(async () => {
  home = makeHome();
  app = await App.start(home, { binary: realLauncher });
  main = await app.page('/index.html');
});
after(async () => {
  await app?.stop();
  home?.remove();
});

test('start-up ends with the splash gone and "main" shown and focused on the sign-in face', async () => {
  const [m] = await until(() => {
    const w = windowsByTitle(app.child.pid, MAIN_TITLE);
    return w.length && w[0].viewable ? w : null;
  }, 'the main window to be shown');
  await until(() => !windowsByTitle(app.child.pid, SPLASH_TITLE).some((w) => w.viewable), 'the splash window to go');
  await until(async () => !(await app.targets()).some((t) => t.url.includes('splashscreen')), 'the splash page to go');

  await until(() => Number(activeWindow()) === Number(m.id), 'the main window to take the focus', 10000);
  assert.equal((await main.eval('document.hasFocus()')).value, true);
  assert.equal((await main.eval('window.__VYR__.window.getCurrent().isVisible()')).value, true);

  const face = await main.eval(`document.querySelector('[data-testid="launcher"]')?.dataset.face`);
  assert.deepEqual(face, { value: 'sign-in' });
  assert.deepEqual(await main.eval(`document.querySelector('[data-testid="login-screen"] h3')?.textContent`), { value: 'Welcome Back' });
  // No title bar before sign-in, and no made-up state on screen.
  assert.deepEqual(await main.eval(`document.querySelector('[data-testid="title-bar"]') === null`), { value: true });
  assert.deepEqual(await main.eval(`document.body.classList.contains('overlay-window')`), { value: false });

  const shot = await main.send('Page.captureScreenshot', { format: 'png' });
  mkdirSync(artefacts, { recursive: true });
  const file = join(artefacts, 'frame-sign-in.png');
  writeFileSync(file, Buffer.from(shot.data, 'base64'));
  console.log(`screenshot: ${file}`);
});

test('the splash window is not shown again and "main" stays after the sequence', async () => {
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(windowsByTitle(app.child.pid, SPLASH_TITLE).some((w) => w.viewable), false);
  assert.equal(windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), true);
  assert.equal(app.exited, false);
});
