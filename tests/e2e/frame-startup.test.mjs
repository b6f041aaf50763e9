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
  // The trace marks each command of the main page with its time.
  app = await App.start(home, { binary: realLauncher, extraEnv: { VYR_TRACE_STARTUP: '1' } });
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

test('the start-up sequence keeps its delays while "main" is still hidden', async () => {
  await until(() => /command from main: close_splashscreen\n/.test(app.output), 'the sequence to end');
  const marks = [...app.output.matchAll(/\+(\d+) ms command from main: (update_splash_progress|close_splashscreen)\n/g)]
    .map((m) => ({ at: Number(m[1]), name: m[2] }));
  // Signed out: reports 10, 30, 40, 60, 70, then 300 ms, 80, 200 ms, 95,
  // 300 ms, 100, and the close 200 ms after the last report.
  assert.deepEqual(marks.map((m) => m.name), [...Array(8).fill('update_splash_progress'), 'close_splashscreen']);
  const gaps = marks.slice(1).map((m, i) => m.at - marks[i].at);
  const waits = [[4, 300], [5, 200], [6, 300], [7, 200]];
  console.log(`start-up sequence: gaps ${JSON.stringify(gaps)} ms, 10 % to close ${marks[8].at - marks[0].at} ms`);
  for (const [i, want] of waits) {
    assert.ok(gaps[i] >= want - 5 && gaps[i] <= want * 1.5, `step ${i + 1}: ${gaps[i]} ms for a ${want} ms wait (gaps ${gaps})`);
  }
  // From the 70 % report to the close: the four waits, 1000 ms in all.
  const tail = marks[8].at - marks[4].at;
  assert.ok(tail <= 1000 * 1.5, `${tail} ms from 70 % to the close`);
});
