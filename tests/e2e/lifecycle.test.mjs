// How the process ends, and what it keeps between runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { App, makeHome, until, launcher } from './harness.mjs';

test('local storage is shared by the windows and survives a restart', async () => {
  const home = makeHome();
  try {
    let app = await App.start(home);
    const main = await app.page('/index.html');
    await main.eval(`(localStorage.setItem('e2e-key', 'kept'), true)`);
    const splash = await app.page('/splashscreen.html');
    assert.deepEqual(await splash.eval(`localStorage.getItem('e2e-key')`), { value: 'kept' });
    await app.stop();
    app = await App.start(home);
    const again = await app.page('/index.html');
    assert.deepEqual(await again.eval(`localStorage.getItem('e2e-key')`), { value: 'kept' });
    await app.stop();
  } finally {
    home.remove();
  }
});

test('a real close of main ends the process', async () => {
  const home = makeHome({ settings: { close_to_tray: false } });
  let app;
  try {
    app = await App.start(home);
    const main = await app.page('/index.html');
    const loaded = await main.eval(`window.__VYR__.core.invoke('load_settings')`);
    assert.equal(loaded.error, undefined, `load_settings failed: ${JSON.stringify(loaded)}`);
    assert.equal(loaded.value?.close_to_tray, false, JSON.stringify(loaded));
    await main.eval('window.__VYR__.window.getCurrent().show()');
    main.eval('window.__VYR__.window.getCurrent().close()').catch(() => {});
    const code = await app.waitExit(15000);
    assert.equal(code, 0, app.output);
  } finally {
    await app?.stop();
    home.remove();
  }
});

test('a base address that could split the security policy stops the start, naming its variable', async () => {
  const home = makeHome();
  const child = spawn(launcher, [], {
    env: { PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, ...home.env, QTWEBENGINE_DISABLE_SANDBOX: '1',
      VYR_BACKEND_URL: 'https://api.example.test;script-src:*' },
    cwd: home.cwd, stdio: ['ignore', 'pipe', 'pipe'],
  });
  try {
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const code = await Promise.race([new Promise((res) => child.on('exit', (c) => res(c))),
      new Promise((res) => setTimeout(() => res('still running'), 20000))]);
    assert.equal(code, 101, err);
    assert.match(err, /VYR_BACKEND_URL is not a usable base address \(.+\): https:\/\/api\.example\.test;script-src:\*\n/);
  } finally {
    child.kill('SIGKILL');
    home.remove();
  }
});
