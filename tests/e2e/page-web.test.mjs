// What the pages get from the web engine inside the shell: fetch() of the
// app's own files, and the page dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { App, makeHome, sleep } from './harness.mjs';

let home, app, main;
before(async () => {
  home = makeHome();
  app = await App.start(home);
  main = await app.page('/index.html');
});
after(async () => {
  await app?.stop();
  home?.remove();
});

test('fetch reads the app\'s own files as plain fetch code expects', async () => {
  const viaXhr = (await main.eval(`new Promise((res, rej) => { const x = new XMLHttpRequest();
      x.open('GET', '/splashscreen.html'); x.onload = () => res(x.responseText); x.onerror = rej; x.send(); })`)).value;
  assert.ok(viaXhr.length > 0);
  for (const input of [`'/splashscreen.html'`, `'splashscreen.html?x=1#top'`, `new URL('/splashscreen.html', location.href)`,
    `new Request('/splashscreen.html')`, `'vyr://localhost/splashscreen.html'`]) {
    const got = await main.eval(`fetch(${input}).then(async (r) => ({ ok: r.ok, status: r.status, type: r.headers.get('content-type'),
        url: r.url, text: await r.text() }))`);
    assert.equal(got.error, undefined, `${input}: ${got.error}`);
    assert.deepEqual({ ...got.value, text: undefined }, { ok: true, status: 200, type: 'text/html', url: got.value.url, text: undefined }, input);
    assert.match(got.value.url, /^vyr:\/\/localhost\/splashscreen\.html/, input);
    assert.equal(got.value.text, viaXhr, input);
  }
  // The body readers all work, and a HEAD request has no body.
  assert.deepEqual(await main.eval(`fetch('/splashscreen.html').then((r) => r.arrayBuffer()).then((b) => b.byteLength)`),
    { value: new TextEncoder().encode(viaXhr).length });
  assert.deepEqual(await main.eval(`fetch('/splashscreen.html', { method: 'HEAD' }).then((r) => r.text())`), { value: '' });
  // An aborted read rejects as the engine's fetch would.
  assert.deepEqual(await main.eval(`(() => { const c = new AbortController(); c.abort();
      return fetch('/splashscreen.html', { signal: c.signal }).then(() => 'read', (e) => e.name); })()`), { value: 'AbortError' });
  // Only reads go this way: a write to the app's origin still fails.
  assert.deepEqual(await main.eval(`fetch('/splashscreen.html', { method: 'POST', body: 'x' }).then(() => 'sent', (e) => e.name)`),
    { value: 'TypeError' });
});

test('alert shows nothing and confirm and prompt answer no, without a native dialog', async () => {
  const windowsOfApp = () => spawnSync('xdotool', ['search', '--all', '--pid', String(app.child.pid), '--onlyvisible', '.'],
    { encoding: 'utf8', env: process.env }).stdout.split('\n').filter(Boolean).sort();
  const before = windowsOfApp();
  // A native dialog would hold the page's script until someone answered it.
  const answer = (expr) => Promise.race([main.eval(expr), sleep(5000).then(() => ({ error: 'the page is held by a dialog' }))]);
  assert.deepEqual(await answer(`[alert('hello'), confirm('sure?'), prompt('name?', 'someone'), window.alert(), confirm()]`),
    { value: [null, false, null, null, false] });
  await sleep(300);
  assert.deepEqual(windowsOfApp(), before);
});
