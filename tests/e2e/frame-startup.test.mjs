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

test('the sign-in face fetched none of the code that later faces and first uses bring', async () => {
  await until(async () => (await main.eval(`document.querySelector('[data-testid="launcher"]')?.dataset.face`)).value === 'sign-in', 'the sign-in face');
  // Every script the page has fetched (the app's scheme keeps out of the page's resource timing).
  const tree = await main.send('Page.getResourceTree');
  const scripts = tree.frameTree.resources.filter((r) => r.url.endsWith('.js')).map((r) => r.url.replace(/^.*\/assets\//, ''));
  assert.ok(scripts.some((n) => n.startsWith('index-')), JSON.stringify(scripts));
  const later = /^(voice|AdminPanel|SlideOutSocialHub|VoiceChat|VoiceOverlay|NotificationOverlay|soundManager|soundSystemInitializer|UpdateDialog|LauncherMain)-/;
  assert.deepEqual(scripts.filter((n) => later.test(n)), []);
});

test('the splash window is not shown again and "main" stays after the sequence', async () => {
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(windowsByTitle(app.child.pid, SPLASH_TITLE).some((w) => w.viewable), false);
  assert.equal(windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), true);
  assert.equal(app.exited, false);
});

// The start-up sequence, measured in the main page on the page's own clock:
// each wait runs from the answer of one report to the call of the next, so
// neither the trip through the native side nor the machine's scheduling of
// the launcher counts, only the page's timers (which the engine throttles
// in a hidden window, to about a second each, unless told not to).
test('the start-up sequence keeps its delays while "main" is still hidden', async () => {
  await until(() => /command from main: close_splashscreen\n/.test(app.output), 'the sequence to end');
  const calls = (await main.eval('window.__VYR__.trace.calls()')).value
    .filter((c) => c.cmd === 'update_splash_progress' || c.cmd === 'close_splashscreen');
  assert.deepEqual(calls.map((c) => c.cmd), [...Array(8).fill('update_splash_progress'), 'close_splashscreen']);
  assert.ok(calls.every((c) => c.ok === true), JSON.stringify(calls));
  // Signed out: reports 10, 30, 40, 60, 70, then 300 ms, 80, 200 ms, 95,
  // 300 ms, 100, and the close 200 ms after the last report. From 30 % to
  // 70 % nothing waits (the 500 ms after 40 % is for a restored sign-in
  // only); before 30 % the auto-login runs.
  const due = [null, 0, 0, 0, 300, 200, 300, 200];
  const steps = due.map((want, i) => ({ after: i + 1, want, took: calls[i + 1].called - calls[i].answered }))
    .filter((s) => s.want !== null);
  console.log(`start-up waits (page clock): ${steps.map((s) => `${s.want} -> ${s.took.toFixed(1)}`).join(', ')} ms`);
  // What holds on a loaded machine, on this one run: no wait is cut short,
  // and none is throttled (a throttled timer waits about a second: a step
  // without a delay within 500 ms, one with a delay within three times it).
  // How close the waits keep to their delays is the start-up benchmark's
  // row, on a quiet machine.
  const short = steps.filter((s) => s.took < s.want - 2);
  assert.deepEqual(short, [], `waits cut short: ${JSON.stringify(short)}`);
  const throttled = steps.filter((s) => s.took > (s.want ? s.want * 3 : 500));
  assert.deepEqual(throttled, [], `waits throttled: ${JSON.stringify(throttled)}`);
});
