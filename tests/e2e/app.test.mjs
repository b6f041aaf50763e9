// The real launcher under Xvfb + openbox, driven over the DevTools protocol.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { App, makeHome, windowsByTitle, screenSize, until, sleep, launcher } from './harness.mjs';

const MAIN_TITLE = 'VyR Launcher - Brimvale';
const SPLASH_TITLE = 'VyR Launcher';
// These tests run the launcher with the test pages (tests/e2e/pages), which
// leave the windows alone; real.test.mjs runs the shipped front end.

const invoke = (page, cmd, args) => page.eval(`window.__VYR__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})`);

// Centred on the screen, give or take the window manager's rounding.
function assertCentred(w, sw, sh) {
  assert.ok(Math.abs(w.x - (sw - w.width) / 2) <= 1, `x ${w.x} for width ${w.width} on ${sw}`);
  assert.ok(Math.abs(w.y - (sh - w.height) / 2) <= 1, `y ${w.y} for height ${w.height} on ${sh}`);
}

let home, app, main, splash;
before(async () => {
  home = makeHome();
  app = await App.start(home);
  main = await app.page('/index.html');
  splash = await app.page('/splashscreen.html');
});
after(async () => {
  await app?.stop();
  home?.remove();
});

test('both windows appear with their size, position and hints', async () => {
  const [sw, sh] = screenSize();
  const [s] = await until(() => {
    const w = windowsByTitle(app.child.pid, SPLASH_TITLE);
    return w.length && w[0].viewable ? w : null;
  }, 'the splash window');
  assert.equal(s.width, 450);
  assert.equal(s.height, 320);
  assertCentred(s, sw, sh);
  assert.match(s.state, /_NET_WM_STATE_ABOVE/);
  assert.match(s.type, /_NET_WM_WINDOW_TYPE_UTILITY/, 'a tool window stays out of the taskbar');
  assert.ok(s.undecorated);
  assert.deepEqual(s.minSize, [450, 320], 'not resizable');
  assert.deepEqual(s.maxSize, [450, 320], 'not resizable');

  // "main" is created hidden; the page can show it.
  assert.equal((await main.eval('window.__VYR__.window.getCurrent().isVisible()')).value, false);
  assert.deepEqual(await main.eval('window.__VYR__.window.getCurrent().show()'), { value: null });
  const [m] = await until(() => {
    const w = windowsByTitle(app.child.pid, MAIN_TITLE);
    return w.length && w[0].viewable ? w : null;
  }, 'the main window');
  assert.equal(m.width, 1200);
  assert.equal(m.height, 800);
  assertCentred(m, sw, sh);
  assert.ok(m.undecorated);
  assert.deepEqual(m.minSize, [800, 600]);
  assert.doesNotMatch(m.state, /_NET_WM_STATE_ABOVE/);
  assert.doesNotMatch(m.type, /UTILITY/);
  assert.equal((await main.eval('window.__VYR__.window.getCurrent().isVisible()')).value, true);
});

test('pages call commands and get results, errors and refusals', async () => {
  for (const page of [main, splash]) {
    assert.deepEqual(await page.eval('Object.keys(window.__VYR__).sort()'),
      { value: ['backend', 'core', 'dialog', 'event', 'http', 'store', 'updater', 'window'] });
    assert.deepEqual(await invoke(page, 'plugin:app|version'), { value: '0.2.71' });
    assert.deepEqual(await invoke(page, 'no_such_command'), { error: 'Command no_such_command not found' });
    for (const refused of ['plugin:http|fetch_send', 'plugin:window|toggle_maximize', 'plugin:window|set_focus'])
      assert.deepEqual(await invoke(page, refused), { error: `Command ${refused} not allowed by ACL` });
    assert.deepEqual(await page.eval('window.__VYR__.dialog.open({})'),
      { error: 'Command plugin:dialog|open not allowed by ACL' });
    assert.deepEqual(await page.eval('window.__VYR__.store.load("x.json")'),
      { error: 'Command plugin:store|load not allowed by ACL' });
    assert.deepEqual(await page.eval('window.__VYR__.updater.check()'),
      { error: 'Command plugin:updater|check not allowed by ACL' });
  }
  // The HTTP facility: the main window only, and only towards the configured
  // backend and CDN bases.
  assert.deepEqual(await invoke(splash, 'plugin:http|fetch', { url: 'https://127.0.0.1:1/x' }),
    { error: 'Command plugin:http|fetch not allowed by ACL' });
  assert.deepEqual(await invoke(main, 'plugin:http|fetch', { url: 'https://example.invalid/x' }),
    { error: 'HTTP request failed: the address is not under the backend or CDN base address' });
  assert.deepEqual(await main.eval('window.__VYR__.window.getCurrent().label'), { value: 'main' });
  assert.deepEqual(await splash.eval('window.__VYR__.window.getCurrent().label'), { value: 'splashscreen' });
  // Many calls at once all settle, each with its own answer.
  const many = await main.eval(`Promise.allSettled(Array.from({length: 50}, (_, i) =>
      window.__VYR__.core.invoke(i % 2 ? 'plugin:app|name' : 'nope_' + i))).then(r => r.map(x => x.value ?? x.reason))`);
  assert.equal(many.value.length, 50);
  many.value.forEach((v, i) => assert.equal(v, i % 2 ? 'VyR Launcher' : `Command nope_${i} not found`));
});

test('a large reply reaches the page whole, read once from the shell; small ones keep to the channel', async () => {
  // Escapes and every width of UTF-8: 2,000,000 units, 32 MB of JSON text.
  const unit = 'a"\\é€😀\n';
  const units = 2000000;
  const got = await main.eval(`(async () => {
    const unit = ${JSON.stringify(unit)}, units = ${units};
    // The addresses the bridge reads replies from, so the test can try one again.
    const open = XMLHttpRequest.prototype.open;
    window.__replyReads = [];
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (String(url).includes('/__vyr/reply/')) window.__replyReads.push(String(url));
      return open.call(this, method, url, ...rest);
    };
    const t0 = performance.now();
    const v = await window.__VYR__.core.invoke('e2e_large_reply', { unit, units });
    return { whole: v === unit.repeat(units), length: v.length, ms: Math.round(performance.now() - t0),
             reads: window.__replyReads.slice() };
  })()`);
  assert.equal(got.value?.length, unit.length * units, JSON.stringify(got).slice(0, 500));
  assert.equal(got.value.whole, true);
  assert.equal(got.value.reads.length, 1);
  assert.match(got.value.reads[0], /^vyr:\/\/localhost\/__vyr\/reply\/[0-9a-f]{32}$/);
  console.log(`# a 32 MB reply crossed in ${got.value.ms} ms`);
  // Small replies and failures keep to the channel; both kinds settle side by side.
  const mixed = await main.eval(`(window.__replyReads = [], Promise.all([
      window.__VYR__.core.invoke('e2e_large_reply', { unit: 'xy', units: 100000 }),
      window.__VYR__.core.invoke('e2e_large_reply', { unit: 'z', units: 3 }),
      window.__VYR__.core.invoke('e2e_large_reply', { unit: 'q', units: 'many' }).catch((e) => 'refused: ' + e),
    ]).then(([a, b, c]) => [a.length, b, c, window.__replyReads.length]))`);
  const [long, short, refused, reads] = mixed.value;
  assert.deepEqual([long, short, reads], [200000, 'zzz', 1]);
  assert.match(refused, /^refused: invalid args `units` for command `e2e_large_reply`: /);
  // A large string that begins with a byte-order mark keeps it.
  const marked = await main.eval(`window.__VYR__.core.invoke('e2e_large_reply', { unit: '\\ufeffb', units: 40000 })
      .then((v) => v === '\\ufeffb'.repeat(40000))`);
  assert.deepEqual(marked, { value: true });
  // A spent address, and one no call was given, serve nothing.
  const read = (url) => main.eval(`new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('GET', ${JSON.stringify(url)});
    x.onload = () => resolve('status ' + x.status);
    x.onerror = () => resolve('refused');
    x.send();
  })`);
  assert.deepEqual(await read(got.value.reads[0]), { value: 'refused' });
  assert.deepEqual(await read('/__vyr/reply/0123456789abcdef0123456789abcdef'), { value: 'refused' });
});

test('an event emitted from a page reaches every window that listens', async () => {
  const arm = (page) => page.eval(`window.__VYR__.event.listen('e2e-ping', (e) => { (window.__got ||= []).push(e); })
      .then((un) => { window.__unlisten = un; return true; })`);
  assert.deepEqual(await arm(main), { value: true });
  assert.deepEqual(await arm(splash), { value: true });
  assert.deepEqual(await splash.eval(`window.__VYR__.event.emit('e2e-ping', { n: 1, text: "a \\"quoted\\" </script>" }).then((v) => v === undefined)`), { value: true });
  for (const page of [main, splash]) {
    const got = await until(async () => (await page.eval('window.__got')).value, 'the event');
    assert.equal(got.length, 1);
    assert.equal(got[0].event, 'e2e-ping');
    assert.deepEqual(got[0].payload, { n: 1, text: 'a "quoted" </script>' });
  }
  // A once-listener hears one event only.
  assert.deepEqual(await main.eval(`window.__VYR__.event.once('e2e-once', (e) => { (window.__once ||= []).push(e.payload); }).then(() => true)`), { value: true });
  await splash.eval(`window.__VYR__.event.emit('e2e-once', 'a').then(() => window.__VYR__.event.emit('e2e-once', 'b'))`);
  await until(async () => (await main.eval('window.__once')).value, 'the once event');
  await sleep(300);
  assert.deepEqual(await main.eval('window.__once'), { value: ['a'] });
  // After unlisten nothing more arrives in that window.
  await main.eval('window.__unlisten()');
  await splash.eval(`window.__VYR__.event.emit('e2e-ping', 2)`);
  await until(async () => (await splash.eval('window.__got.length')).value === 2, 'the second event');
  await sleep(300);
  assert.equal((await main.eval('window.__got.length')).value, 1);
});

test('an event emitted by the core reaches every window', async () => {
  const arm = (page) => page.eval(`window.__VYR__.event.listen('splash-progress', (e) => { (window.__splash ||= []).push(e.payload); })
      .then(() => true)`);
  assert.deepEqual(await arm(main), { value: true });
  assert.deepEqual(await arm(splash), { value: true });
  assert.deepEqual(await invoke(main, 'update_splash_progress', { progress: 40, text: 'Loading' }), { value: null });
  for (const page of [main, splash]) {
    const got = await until(async () => (await page.eval('window.__splash')).value, 'splash-progress');
    assert.deepEqual(got, [{ progress: 40, text: 'Loading' }]);
  }
  // A program command with bad arguments is rejected by the core, not lost.
  const bad = await invoke(main, 'update_splash_progress', { progress: 'x', text: 1 });
  assert.ok(bad.error && bad.error.length > 0, JSON.stringify(bad));
});

test('windows stay on the app pages', async () => {
  await main.eval(`(location.href = 'http://127.0.0.1:9/elsewhere', true)`);
  await sleep(500);
  assert.deepEqual(await main.eval('location.origin'), { value: 'vyr://localhost' });
  assert.deepEqual(await main.eval(`window.open('https://example.invalid/') === null`), { value: true });
  const targets = await app.targets();
  assert.ok(targets.every((t) => t.url.startsWith('vyr://localhost/')), JSON.stringify(targets.map((t) => t.url)));
  // The page carries its security policy.
  assert.match((await main.eval(`document.querySelector('meta[http-equiv="Content-Security-Policy"]').content`)).value,
    /^default-src 'self'/);
});

test('maximise and restore reach the page as resize events', async () => {
  const win = 'window.__VYR__.window.getCurrent()';
  await main.eval(`${win}.show()`);
  assert.deepEqual(await main.eval(`${win}.onResized((e) => { (window.__sizes ||= []).push(e.payload); }).then(() => true)`), { value: true });
  assert.deepEqual(await main.eval(`${win}.maximize()`), { value: null });
  await until(async () => (await main.eval(`${win}.isMaximized()`)).value, 'maximised');
  const sizes = await until(async () => (await main.eval('window.__sizes')).value, 'a resize event');
  assert.ok(sizes.at(-1).width > 1200 && sizes.at(-1).height > 800, JSON.stringify(sizes));
  assert.deepEqual(await main.eval(`${win}.unmaximize()`), { value: null });
  await until(async () => (await main.eval(`${win}.isMaximized()`)).value === false, 'restored');
  await until(async () => {
    const last = (await main.eval('window.__sizes.at(-1)')).value;
    return last.width === 1200 && last.height === 800;
  }, 'the restored size');
});

test('a double click on a drag region toggles maximise', async () => {
  const win = 'window.__VYR__.window.getCurrent()';
  await main.eval(`${win}.show()`);
  const box = (await main.eval(`(() => { const r = document.querySelector('[data-vyr-drag-region]').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`)).value;
  const press = (clickCount) => main.send('Input.dispatchMouseEvent',
    { type: 'mousePressed', x: box.x, y: box.y, button: 'left', buttons: 1, clickCount });
  const release = (clickCount) => main.send('Input.dispatchMouseEvent',
    { type: 'mouseReleased', x: box.x, y: box.y, button: 'left', buttons: 0, clickCount });
  await press(2);
  await release(2);
  await until(async () => (await main.eval(`${win}.isMaximized()`)).value, 'maximised by the double click');
  await press(2);
  await release(2);
  await until(async () => (await main.eval(`${win}.isMaximized()`)).value === false, 'restored by the double click');
});

test('only the marked element\'s own surface drags: one press, one drag; a double press there toggles maximise', async () => {
  const win = 'window.__VYR__.window.getCurrent()';
  await main.eval(`${win}.show()`);
  await until(async () => (await main.eval(`${win}.isVisible()`)).value, 'main shown');
  // Watch the page's messages to the shell; drags are held back, so no real
  // window move starts.
  await main.eval(`(() => { const t = qt.webChannelTransport; if (t.__watched) return true;
      const send = t.send; t.__watched = true; window.__shellCalls = [];
      t.send = function (m) { const a = JSON.parse(m).args; if (a && typeof a[1] === 'string') window.__shellCalls.push(a[1]);
        if (a && a[1] === 'plugin:window|start_dragging') return; return send.call(t, m); }; return true; })()`);
  const points = (await main.eval(`(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const mid = (r) => ({ x: r.x + r.width / 2, y: r.y + r.height / 2 });
      const bar = box('bar'), content = box('bar-content'), a = box('tab-a'), b = box('tab-b'), hint = box('hint'), close = box('close'), strip = box('strip');
      return {
        'the side margin': { x: bar.x + 20, y: bar.y + bar.height / 2 },
        'the top border': { x: bar.x + bar.width / 2, y: bar.y + 2 },
        'the content padding': { x: content.x + 4, y: content.y + 4 },
        'a gap between tabs': { x: (a.right + b.left) / 2, y: a.y + a.height / 2 },
        'a tab': mid(a),
        'the strip right of the tabs': { x: strip.right - 10, y: strip.y + strip.height / 2 },
        'the gap in the group': { x: (hint.right + close.left) / 2, y: hint.y + hint.height / 2 },
        'the hint': mid(hint),
        'a button of the group': mid(close),
      }; })()`)).value;
  const press = async ({ x, y }, clickCount = 1) => {
    for (let n = 1; n <= clickCount; n++) {
      await main.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: n });
      await main.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: n });
    }
    await sleep(150);
    return (await main.eval(`window.__shellCalls.splice(0)`)).value.filter((c) => c !== 'plugin:window|is_maximized');
  };
  const drags = new Set(['the side margin', 'the top border']);
  for (const [where, at] of Object.entries(points)) {
    assert.deepEqual(await press(at), drags.has(where) ? ['plugin:window|start_dragging'] : [], where);
  }
  // A double press toggles maximise only on the marked surface itself.
  assert.deepEqual(await press(points['the content padding'], 2), []);
  assert.equal((await main.eval(`${win}.isMaximized()`)).value, false);
  assert.deepEqual(await press(points['the side margin'], 2), ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
  await until(async () => (await main.eval(`${win}.isMaximized()`)).value, 'maximised by the double press');
  await main.eval(`${win}.unmaximize()`);
  await until(async () => (await main.eval(`${win}.isMaximized()`)).value === false, 'restored');
});

test('a second launch shows the first one and exits', async () => {
  await main.eval('window.__VYR__.window.getCurrent().hide()');
  await until(() => !windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), 'main hidden');
  const env = { PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, ...home.env,
    QTWEBENGINE_DISABLE_SANDBOX: '1' };
  const second = spawn(launcher, [], { env, cwd: home.cwd, stdio: 'ignore' });
  const code = await new Promise((res) => second.on('exit', (c) => res(c)));
  assert.equal(code, 0);
  await until(() => windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), 'main shown again');
  assert.equal(app.exited, false);
});

test('a close request on main hides it while close_to_tray is on', async () => {
  await until(() => windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), 'main visible');
  assert.deepEqual(await main.eval('window.__VYR__.window.getCurrent().close()'), { value: null });
  await until(() => !windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), 'main hidden');
  assert.equal(await app.waitExit(1000), null, 'the process keeps running');
  // The same page is still there and can come back.
  assert.deepEqual(await main.eval('window.__VYR__.window.getCurrent().isVisible()'), { value: false });
  await main.eval('window.__VYR__.window.getCurrent().show()');
  await until(() => windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), 'main shown');
});

test('close_splashscreen ends the splash window and shows main', async () => {
  await main.eval('window.__VYR__.window.getCurrent().hide()');
  assert.deepEqual(await invoke(main, 'close_splashscreen'), { value: null });
  await until(async () => !(await app.targets()).some((t) => t.url.includes('splashscreen')), 'the splash page gone');
  await until(() => windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), 'main shown');
  assert.equal(windowsByTitle(app.child.pid, SPLASH_TITLE).some((w) => w.viewable), false);
  // The window table no longer has it.
  assert.deepEqual(await invoke(main, 'plugin:window|get_all_windows'), { value: ['main'] });
  assert.deepEqual(await main.eval(`window.__VYR__.core.invoke('plugin:window|show', { label: 'splashscreen' })`), { error: 'window not found' });
});

test('with the splash gone, a main window minimised and then closed to the background comes back mapped and active on a second launch', async () => {
  const win = 'window.__VYR__.window.getCurrent()';
  await until(() => windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), 'main visible');
  await main.eval(`${win}.minimize()`);
  await until(() => !windowsByTitle(app.child.pid, MAIN_TITLE).some((w) => w.viewable), 'main minimised');
  await main.eval(`${win}.close()`);
  assert.deepEqual(await main.eval(`${win}.isVisible()`), { value: false });
  const env = { PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, ...home.env, QTWEBENGINE_DISABLE_SANDBOX: '1' };
  const second = spawn(launcher, [], { env, cwd: home.cwd, stdio: 'ignore' });
  assert.equal(await new Promise((res) => second.on('exit', (c) => res(c))), 0);
  const [m] = await until(() => {
    const shown = windowsByTitle(app.child.pid, MAIN_TITLE).filter((w) => w.viewable);
    return shown.length ? shown : null;
  }, 'main shown again');
  assert.doesNotMatch(m.state, /_NET_WM_STATE_HIDDEN/, 'no longer minimised');
  const active = () => Number((spawnSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }).stdout.match(/# (0x[0-9a-f]+)/) || [])[1] ?? 0);
  await until(() => active() === Number(m.id), 'main active');
  await until(async () => (await main.eval('document.visibilityState')).value === 'visible', 'the page visible');
});
