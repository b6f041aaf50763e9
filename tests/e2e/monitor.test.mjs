// The process monitor and the overlay window operations in the real
// launcher under Xvfb + openbox: a stand-in game client (an X11 window whose
// process carries the game's program name), focus moved with xdotool, and
// the voice overlay window (registered by the test launcher) seen with
// xprop, xwininfo and its input shape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { App, makeHome, windowsByTitle, windowInfo, until, sleep, launcher } from './harness.mjs';

const xHelper = join(launcher, '..', 'vyr-e2e-x');
const invoke = (page, cmd, args) =>
  page.eval(`window.__VYR__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})`);
const sh = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
};
const activate = (id) => sh('xdotool', ['windowactivate', '--sync', String(id)]);
const activeWindow = () => Number(sh('xdotool', ['getactivewindow']));

// A client with one titled window, started under `programName`; the window
// is mapped when open() is called.
function xClient(programName, title) {
  const child = spawn(xHelper, ['window', title], { argv0: programName, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  return {
    child,
    pid: child.pid,
    async open() {
      child.stdin.write('open\n');
      return Number(await until(() => out.trim() || null, `the window of ${programName}`));
    },
    async end() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((r) => child.on('exit', r));
      child.kill('SIGKILL');
      await gone;
    },
  };
}

// Qt may give the overlay a new X window when it is shown again, so it is
// looked up by its title each time.
let appPid;
const overlayWindow = () => windowsByTitle(appPid, 'Voice Overlay')[0];

function inputShape(id) {
  const [rects, area] = sh(xHelper, ['input-shape', String(id)]).split(' ').map(Number);
  return { rects, area };
}

let home, app, main, overlayId, mainId;
const clients = [];
before(async () => {
  home = makeHome();
  app = await App.start(home, { extraEnv: { VYR_E2E_OVERLAY: '1', VYR_DIAG_LOG: '1' } });
  appPid = app.child.pid;
  main = await app.page((url) => url.endsWith('/index.html'));
  assert.deepEqual(await main.eval('window.__VYR__.window.getCurrent().show()'), { value: null });
  assert.deepEqual(await invoke(main, 'e2e_register_overlay', { label: 'voice-overlay' }), { value: null });
  // Shown once so that it has its X window, then hidden again.
  const win = (cmd) => main.eval(`window.__VYR__.core.invoke('plugin:window|${cmd}', { label: 'voice-overlay' })`);
  assert.deepEqual(await win('show'), { value: null });
  const [o] = await until(() => {
    const w = windowsByTitle(app.child.pid, 'Voice Overlay');
    return w.length && w[0].viewable ? w : null;
  }, 'the overlay window');
  overlayId = Number(o.id);
  assert.deepEqual(await win('hide'), { value: null });
  await until(() => !windowInfo(overlayId).viewable, 'the overlay to be hidden');
  mainId = Number(windowsByTitle(app.child.pid, 'VyR Launcher - Brimvale')[0].id);
});
after(async () => {
  for (const c of clients) await c.end();
  if (process.env.VYR_E2E_SHOW_OUTPUT) console.log(app?.output);
  await app?.stop();
  home?.remove();
});

test('window operations on a registered overlay reach its X window', async () => {
  const op = (cmd, args) => invoke(main, cmd, { overlayId: 'voice-overlay', ...args });
  assert.deepEqual(await op('get_overlay_info'), { value: null }, 'no settings recorded yet');
  assert.deepEqual(await invoke(main, 'create_voice_overlay'), { value: null }, 'a registered window is taken as it is');

  assert.deepEqual(await op('toggle_overlay_visibility'), { value: true });
  await until(() => overlayWindow().viewable, 'the overlay shown');

  assert.deepEqual(await op('set_overlay_z_index', { zIndex: 0 }), { value: null });
  await until(() => /_NET_WM_STATE_ABOVE/.test(sh('xprop', ['-id', overlayWindow().id, '_NET_WM_STATE'])), 'keep-above');

  const full = inputShape(overlayWindow().id);
  assert.ok(full.rects >= 1 && full.area >= 320 * 180, JSON.stringify(full));
  assert.deepEqual(await op('set_overlay_click_through', { clickThrough: true }), { value: null });
  await until(() => inputShape(overlayWindow().id).area === 0, 'an empty input shape');
  assert.deepEqual(await op('set_overlay_click_through', { clickThrough: false }), { value: null });
  await until(() => inputShape(overlayWindow().id).area >= 320 * 180, 'the input shape back');

  assert.deepEqual(await op('update_overlay_position', { x: 200.9, y: 150.2 }), { value: null });
  await until(() => { const w = overlayWindow(); return w.x === 200 && w.y === 150; }, 'the overlay at (200, 150)');

  // Toggled while another window has the focus: hidden.
  activate(mainId);
  assert.deepEqual(await op('toggle_overlay_visibility'), { value: false });
  await until(() => !overlayWindow().viewable, 'the overlay hidden');
  assert.deepEqual(await op('update_overlay_position', { x: 'left', y: 0 }),
    { error: 'invalid args `x` for command `update_overlay_position`: invalid type: string "left", expected f64' });
  assert.deepEqual(await op('set_overlay_z_index', { zIndex: 5, overlayId: 'Voice-Overlay' }),
    { error: "Overlay 'Voice-Overlay' not found" });
});

test('one game-state-changed per change of the game and its focus', async () => {
  await main.eval(`window.__VYR__.event.listen('game-state-changed', (e) => { (window.__gs ||= []).push(e.payload); })`);
  const events = async () => (await main.eval('window.__gs || []')).value;
  const nth = (n) => until(async () => { const e = await events(); return e.length >= n ? e : null; }, `event ${n}`, 15000);
  const overlayShown = () => overlayWindow()?.viewable;

  assert.deepEqual(await invoke(main, 'start_process_monitoring'), { value: null });
  await sleep(1200);
  assert.deepEqual(await events(), [], 'no game, no event');

  // The game client starts; its window is not there yet.
  const game = xClient('Brimvale-VyR.exe', 'Torvanis');
  clients.push(game);
  let e = await nth(1);
  assert.equal(e[0].is_running, true);
  assert.equal(e[0].is_focused, false);
  assert.equal(e[0].process.pid, game.pid);
  assert.equal(e[0].process.name, 'Brimvale-VyR.exe');
  assert.equal(e[0].process.window_title, null);

  // Its window opens and takes the focus.
  const gameWin = await game.open();
  activate(gameWin);
  e = await nth(2);
  assert.equal(e[1].is_focused, true);
  assert.equal(e[1].process.window_title, 'Torvanis');
  assert.equal(e[1].process.window_handle, gameWin);
  assert.equal(typeof e[1].process.window_rect.width, 'number');
  await until(overlayShown, 'the voice overlay shown with the game in front');

  // The overlay itself in front: the game keeps its focus, no event.
  const ov = Number(overlayWindow().id);
  activate(ov);
  assert.equal(activeWindow(), ov);
  await sleep(1200);
  assert.equal((await events()).length, 2);

  // Another program's window with the overlay's title is not the overlay.
  const impostor = xClient('chat-client', 'Voice Overlay');
  clients.push(impostor);
  activate(await impostor.open());
  e = await nth(3);
  assert.equal(e[2].is_running, true);
  assert.equal(e[2].is_focused, false);
  await until(() => !overlayShown(), 'the voice overlay hidden');

  // Moving the focus between windows that are not the game changes nothing.
  activate(mainId);
  await sleep(1200);
  assert.equal((await events()).length, 3);

  activate(gameWin);
  e = await nth(4);
  assert.equal(e[3].is_focused, true);
  await until(overlayShown, 'the voice overlay shown again');

  await game.end();
  e = await nth(5);
  assert.deepEqual([e[4].is_running, e[4].is_focused, e[4].process], [false, false, null]);
  await until(() => !overlayShown(), 'the voice overlay hidden with the game gone');

  await sleep(1500);
  assert.equal((await events()).length, 5, JSON.stringify(await events()));
  assert.deepEqual(await invoke(main, 'get_game_window_info'), { value: null });
  assert.deepEqual(await invoke(main, 'stop_process_monitoring'), { value: null });
  const info = (await invoke(main, 'get_overlay_info', { overlayId: 'voice-overlay' })).value;
  assert.equal(info, null, 'the overlay has no settings entry: it was registered, not created');
});
