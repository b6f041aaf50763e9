// The settings group on the real launcher: the main-window commands on the
// real window, a real folder picker cancelled with Escape, the settings file
// and the start-at-login entry in the throw-away XDG folders.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readlinkSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, pressKeys, windowsByTitle, windowInfo, until, sleep } from './harness.mjs';

const MAIN_TITLE = 'VyR Launcher - Brimvale';
const PICKER_TITLE = 'Select Torvanis Installation Folder';

const invoke = (page, cmd, args) =>
  page.eval(`window.__VYR__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})`);
const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', env: process.env });
const mainWindow = () => windowsByTitle(app.child.pid, MAIN_TITLE)[0];
const viewable = () => Boolean(mainWindow()?.viewable);

let home, app, main;
before(async () => {
  home = makeHome();
  // What a launcher killed in the middle of a save leaves, beside a file of the user's.
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, '.settings.json.tmp-Xy12Z3'), '{\n  "theme": "li');
  writeFileSync(join(home.appData, '.settings.json.tmp-notes'), 'mine');
  app = await App.start(home);
  main = await app.page('/index.html');
  // The front end's own start-up shows main; make sure it is up before the tests.
  await invoke(main, 'show_window_from_tray');
  await until(viewable, 'main shown');
});
after(async () => {
  await app?.stop();
  home?.remove();
});

test('hide to the background and show again act on the real window', async () => {
  assert.deepEqual(await invoke(main, 'hide_window_to_tray'), { value: null });
  await until(() => !viewable(), 'main hidden');
  // The page lives on while hidden.
  assert.deepEqual(await main.eval(`(window.__kept = 'still here', true)`), { value: true });
  assert.deepEqual(await invoke(main, 'show_window_from_tray'), { value: null });
  await until(viewable, 'main shown again');
  assert.deepEqual(await main.eval('window.__kept'), { value: 'still here' });
  assert.deepEqual(await invoke(main, 'focus_main_window'), { value: null });
  await until(() => {
    const active = xdotool('getactivewindow').stdout.trim();
    return active !== '' && Number(active) === Number(mainWindow()?.id);
  }, 'main focused');
});

test('bring to front raises main and leaves it not always on top', async () => {
  await invoke(main, 'hide_window_to_tray');
  await until(() => !viewable(), 'main hidden');
  assert.deepEqual(await invoke(main, 'bring_window_to_front'), { value: null });
  await until(viewable, 'main shown by bring to front');
  // Always on top is removed 100 ms after it was set.
  await until(() => !/_NET_WM_STATE_ABOVE/.test(windowInfo(mainWindow().id).state), 'always on top removed');
  await until(() => Number(xdotool('getactivewindow').stdout.trim()) === Number(mainWindow().id), 'main active');
});

test('a real folder picker cancelled with Escape gives "No folder selected"', async () => {
  await main.eval(`(window.__pick = window.__VYR__.core.invoke('select_game_folder')
      .then((v) => ({ value: v }), (e) => ({ error: String(e), kind: e.kind })), true)`);
  const id = await until(() => xdotool('search', '--name', `^${PICKER_TITLE}$`).stdout.trim().split('\n')[0],
    'the folder dialog');
  // The GUI thread is not held while the dialog is open.
  assert.equal(typeof (await invoke(main, 'load_settings')).value, 'object');
  await until(() => {
    xdotool('windowactivate', '--sync', id);
    return Number(xdotool('getactivewindow').stdout.trim()) === Number(id);
  }, 'the dialog active', 10000);
  pressKeys('Escape');
  const outcome = await until(async () => (await main.eval('window.__pick')).value, 'the picker outcome');
  // The rejection keeps its text and carries its kind beside it.
  assert.deepEqual(outcome, { error: 'No folder selected', kind: 'cancelled' });
});

test('save_settings writes settings.json in the data folder and start at login in the config folder', async () => {
  const loaded = (await invoke(main, 'load_settings')).value;
  const record = { ...loaded, theme: 'light', auto_start: true };
  assert.deepEqual(await invoke(main, 'save_settings', { settings: record }), { value: null });
  const file = join(home.appData, 'settings.json');
  const text = readFileSync(file, 'utf8');
  assert.equal(text.split('\n').length, 41);
  assert.match(text, /\n {2}"theme": "light",\n/);
  const entry = join(home.env.XDG_CONFIG_HOME, 'autostart', 'com.brimvale.vyr-launcher.desktop');
  assert.ok(existsSync(entry));
  // The running executable, quoted (the test path holds no character to escape).
  const exe = readlinkSync(`/proc/${app.child.pid}/exe`);
  assert.ok(readFileSync(entry, 'utf8').includes(`\nExec="${exe}"\n`), readFileSync(entry, 'utf8'));
  assert.deepEqual(await invoke(main, 'get_auto_start_status'), { value: true });
  assert.deepEqual(await invoke(main, 'set_auto_start', { enabled: false }), { value: null });
  assert.ok(!existsSync(entry));
  assert.deepEqual(await invoke(main, 'get_auto_start_status'), { value: false });
  assert.match(app.output, /Settings saved to: .*settings\.json\n/);
});

test('the start removes a temporary file left by a save that was cut short, and nothing else', () => {
  assert.equal(existsSync(join(home.appData, '.settings.json.tmp-Xy12Z3')), false);
  assert.equal(readFileSync(join(home.appData, '.settings.json.tmp-notes'), 'utf8'), 'mine');
});
