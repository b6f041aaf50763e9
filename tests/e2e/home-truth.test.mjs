// What the shipped launcher's home page says about the folder, and whether
// the window comes back, in one run against the devserver:
// - a build without any of the fixed presence names, fully installed, reads
//   "Game ready to play";
// - a manifest that cannot be read offers a check again, never Play, and
//   names the cause;
// - a reload during an install keeps "Installing" in every frame, and never
//   shows a state it is not in;
// - the client deleted behind the launcher's back: the page says so once
//   the window is back in view, and Play downloads it and starts the game;
// - an entry whose path this system cannot hold, among good ones: the page
//   names it and does not call the game ready;
// - the window closed by its ×, another program given the focus, the
//   launcher started again: the main window is mapped, active and visible to
//   its page, five times in a row with the CPU kept busy beside it.
// Screenshots of each stage go under the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, makeHome, realLauncher, until, shoot, fill, windowsByTitle, artefacts, xHelper } from './harness.mjs';
import { startDevServer } from './devserver.mjs';
import { homeView, press, useFolder, value } from './home-page.mjs';

const PASSWORD = 'truth-Passw0rd!';
const MAIN_TITLE = 'VyR Launcher - Brimvale';
const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
// Files of the build that carry none of the fixed presence names.
const NAMELESS = ['assets/world.pak', 'assets/sky.pak', 'config/realm.txt'];

let srv, home, build, folderA, folderB, env;
before(async () => {
  build = mkdtempSync(join(tmpdir(), 'vyr-truth-build-'));
  mkdirSync(join(build, 'assets'), { recursive: true });
  mkdirSync(join(build, 'config'), { recursive: true });
  mkdirSync(join(build, 'Data'), { recursive: true });
  writeFileSync(join(build, 'Brimvale-VyR.exe'),
    '#!/bin/sh\nprintf "cwd=%s\\n" "$PWD" > launch-record.tmp\nmv launch-record.tmp launch-record.txt\n');
  chmodSync(join(build, 'Brimvale-VyR.exe'), 0o755);
  writeFileSync(join(build, 'assets', 'world.pak'), randomBytes(2_000_000));
  writeFileSync(join(build, 'assets', 'sky.pak'), randomBytes(200_000));
  writeFileSync(join(build, 'config', 'realm.txt'), 'realm 127.0.0.1\n');
  writeFileSync(join(build, 'Data', 'patch.MPQ'), randomBytes(100_000));
  srv = await startDevServer({ buildDir: build, accounts: [{ username: 'ute', email: 'ute@example.test', password: PASSWORD, id: 61 }] });
  home = makeHome();
  folderA = join(home.dir, 'Games', 'Nameless');
  folderB = join(home.dir, 'Games', 'Full');
  // The nameless build's files, in place and whole.
  for (const f of NAMELESS) {
    mkdirSync(join(folderA, f, '..'), { recursive: true });
    cpSync(join(build, f), join(folderA, f));
  }
  mkdirSync(folderB, { recursive: true });
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ theme: 'dark', game_path: folderA, close_to_tray: true }, null, 2));
  env = { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpsUrl, VYR_CHANGELOG_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile };
});
after(async () => {
  await srv?.stop();
  home?.remove();
  if (build) rmSync(build, { recursive: true, force: true });
});

// The button and the status line, read in one go.
const homeNow = (main) => main.eval(`(() => {
  const b = document.querySelector('[data-testid="home-action"]');
  const s = document.querySelector('[data-testid="home-status"]');
  return JSON.stringify({ button: b?.textContent ?? null, action: b?.dataset.action ?? null, disabled: b?.disabled ?? null,
    status: s?.querySelector('[data-part="status-text"]')?.textContent ?? null, icon: s?.dataset.icon ?? null });
})()`).then((r) => JSON.parse(r.value));
async function waitHome(main, want, what, limit = 30000) {
  let now;
  try {
    return await until(async () => {
      now = await homeNow(main);
      return Object.entries(want).every(([k, v]) => (v instanceof RegExp ? v.test(now[k] ?? '') : now[k] === v)) ? now : false;
    }, what, limit);
  } catch (e) {
    throw new Error(`${e.message}; the page reads ${JSON.stringify(now)}`);
  }
}
// Screenshots once the page's colour transitions have ended (a page back in
// view finishes the ones it started while hidden).
async function shot(main, name) {
  await until(async () => value(main, `document.getAnimations().filter((a) => a instanceof CSSTransition && a.playState === 'running').length === 0`),
    'the transitions to end');
  await shoot(main, name);
}
const manifestReads = async () => (await srv.requests()).filter((r) => r.path === '/manifest.json').length;

// The manifest as served, with `edit` applied, served in its place.
async function serveManifest(edit) {
  await srv.control('DELETE', '/__control/faults');
  const m = await (await fetch(`${srv.httpUrl}/manifest.json`)).json();
  edit(m);
  m.total_size = Object.values(m.files).reduce((n, f) => n + f.size, 0);
  await srv.setFaults([{ path: '/manifest.json', status: 200, body: JSON.stringify(m) }]);
}

// --- the window as the X server and the window manager see it
const xprop = (...args) => spawnSync('xprop', args, { encoding: 'utf8', env: process.env }).stdout ?? '';
const activeWindow = () => Number((xprop('-root', '_NET_ACTIVE_WINDOW').match(/# (0x[0-9a-f]+)/) || [])[1] ?? 0);
const mainWindows = (app) => windowsByTitle(app.child.pid, MAIN_TITLE);

// The × of the page's title bar, as a player presses it.
const closeByX = (main) => main.eval(`document.querySelector('[data-testid="window-buttons"] button[aria-label="Close"]').click()`);

// Starts the launcher a second time; resolves with its exit code and output.
function startAgain() {
  const second = spawn(realLauncher, [], {
    env: { PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, LANG: 'C.UTF-8', ...home.env, ...env, QTWEBENGINE_DISABLE_SANDBOX: '1' },
    cwd: home.cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  second.stdout.on('data', (d) => { out += d; });
  second.stderr.on('data', (d) => { out += d; });
  return new Promise((res) => second.on('exit', (code) => res({ code, out })));
}

// Another program's window, which has the focus while the launcher's is away
// (the window manager keeps naming a hidden window active otherwise).
let other;
async function startOtherProgram() {
  const child = spawn(xHelper, ['window', 'Other Program'], { stdio: ['pipe', 'pipe', 'ignore'] });
  child.stdin.write('map\n');
  const id = await new Promise((res) => child.stdout.once('data', (d) => res(Number(String(d).trim()))));
  return { child, id };
}

// The × closes the window to the background; starting the launcher again
// brings it back mapped, active and visible to its page.
async function closeAndBringBack(app, main, round) {
  await closeByX(main);
  await until(() => mainWindows(app).length > 0 && !mainWindows(app).some((w) => w.viewable), `main hidden (${round})`);
  await until(async () => (await value(main, 'document.visibilityState')) === 'hidden', `the page hidden (${round})`);
  spawnSync('xdotool', ['windowactivate', '--sync', String(other.id)], { env: process.env });
  await until(() => activeWindow() === other.id, `the other program active (${round})`, 10000);
  const { code, out } = await startAgain();
  assert.equal(code, 0, out);
  assert.match(out, /already running: asked it to show its main window/);
  const [w] = await until(() => {
    const shown = mainWindows(app).filter((x) => x.viewable);
    return shown.length ? shown : null;
  }, `main mapped again (${round})`, 10000);
  await until(() => activeWindow() === Number(w.id), `main active (${round}); active is ${activeWindow()}, main ${w.id}`, 10000);
  await until(async () => (await value(main, 'document.visibilityState')) === 'visible', `the page visible (${round})`, 10000);
  return w;
}

test('the home page tells the truth about the folder, and the window always comes back', async () => {
  const app = await App.start(home, { binary: realLauncher, extraEnv: env });
  const main = await app.page('/index.html');
  const load = [];
  other = await startOtherProgram();
  try {
    // The build without the fixed names, whole in the folder: ready.
    await serveManifest((m) => {
      for (const k of Object.keys(m.files)) if (!NAMELESS.includes(k)) delete m.files[k];
    });
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', 'ute');
    await fill(main, 'Password', PASSWORD);
    await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await homeView(main);
    await waitHome(main, { status: 'Game ready to play', button: 'Play Now', icon: 'check' }, 'the nameless build ready');
    await shot(main, 'home-truth-1-nameless-ready');

    // A manifest that cannot be read: the check again, never Play; the
    // status line names the cause. Pressed, it really checks again.
    await srv.setFaults([{ path: '/manifest.json', status: 200, body: '{"files": {"a": ' }]);
    await useFolder(main, home, folderB);
    const unreadable = "Could not check the game files: the server's list of game files could not be read; please try again later.";
    await waitHome(main, { button: 'Check Again', action: 'check', disabled: false, status: unreadable, icon: 'error' }, 'the check again');
    await shot(main, 'home-truth-2-manifest-unreadable');
    const reads = await manifestReads();
    await press(main);
    await until(async () => (await manifestReads()) === reads + 1, 'the check made again');
    await waitHome(main, { button: 'Check Again', disabled: false, status: unreadable }, 'the check again, again');

    // The manifest back: the empty folder is not installed. Install runs
    // slowly; a reload during it keeps "Installing" in every frame.
    await srv.control('DELETE', '/__control/faults');
    await press(main);
    await waitHome(main, { button: 'Install Now', status: 'Game not installed' }, 'the empty folder');
    await srv.setFaults([{ path: '/files/assets/world.pak', rate_bytes_per_s: 250_000 }]);
    await press(main);
    await waitHome(main, { button: /^Installing +\d+%$/, disabled: true }, 'the install under way');
    // The client arrives first (it is small): a fresh check then finds part
    // of the game in place, which must not turn the run into an update.
    await until(() => existsSync(join(folderB, 'Brimvale-VyR.exe')), 'the client in place');
    // Every button and status text of the new document, from its first frame.
    await main.send('Page.enable');
    await main.send('Page.addScriptToEvaluateOnNewDocument', { source: `
      window.__seen = [];
      const note = () => {
        const b = document.querySelector('[data-testid="home-action"]');
        const s = document.querySelector('[data-testid="home-status"] [data-part="status-text"]');
        const t = (b ? b.textContent : '-') + ' | ' + (s ? s.textContent : '-');
        if (b && window.__seen[window.__seen.length - 1] !== t) window.__seen.push(t);
      };
      new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    ` });
    await main.send('Page.reload');
    await homeView(main);
    await waitHome(main, { button: /^Installing +\d+%$/, disabled: true }, 'the install after the reload');
    await shot(main, 'home-truth-3-reload-installing');
    await waitHome(main, { status: 'Game ready to play', button: 'Play Now' }, 'the install done', 90000);
    // From its first frame the reloaded page shows the install, then the
    // check after it, then the outcome: never an update, never a missing
    // folder, never an offer to install again.
    const seen = await value(main, 'window.__seen');
    assert.match(seen[0], /^Installing +\d+%/, JSON.stringify(seen));
    for (const t of seen) assert.doesNotMatch(t, /Updating|Install Now|No installation path configured|Play Now \| (?!Game ready)/, JSON.stringify(seen));
    await srv.control('DELETE', '/__control/faults');
    for (const f of ['Brimvale-VyR.exe', ...NAMELESS, 'Data/patch.MPQ']) assert.equal(digest(join(folderB, f)), digest(join(build, f)), f);

    // The client deleted while the window is away: back in view, the page
    // checks again and no longer calls the game ready. The window comes back
    // by starting the launcher again after its × (the first of the rounds).
    rmSync(join(folderB, 'Brimvale-VyR.exe'));
    await closeAndBringBack(app, main, 'client deleted');
    await waitHome(main, { status: '1 file(s) need updating', button: 'Update Now' }, 'the deleted client seen');
    await shot(main, 'home-truth-4-client-deleted-seen');

    // Play with the client missing (deleted again after a repair, the page
    // not told): the launch downloads it and starts the game.
    await press(main);
    await waitHome(main, { status: 'Game ready to play' }, 'repaired by the update', 60000);
    rmSync(join(folderB, 'Brimvale-VyR.exe'));
    await press(main);
    await until(() => existsSync(join(folderB, 'launch-record.txt')), 'the client started by Play');
    assert.equal(readFileSync(join(folderB, 'launch-record.txt'), 'utf8'), `cwd=${folderB}\n`);
    assert.equal(digest(join(folderB, 'Brimvale-VyR.exe')), digest(join(build, 'Brimvale-VyR.exe')));
    await waitHome(main, { status: 'Game launched successfully!' }, 'the launch told');
    await shot(main, 'home-truth-5-play-repaired');
    assert.match(app.output, /Downloading 1 missing files\.\.\./);

    // An entry this system cannot hold (its path longer than the limit)
    // among good ones: named on the page, logged, and the game not ready.
    let longKey = '';
    while (longKey.length < 4100) longKey += `${'l'.repeat(200)}/`;
    longKey += 'far.bin';
    await serveManifest((m) => { m.files[longKey] = { ...m.files['config/realm.txt'], path: longKey }; });
    // Seen again once the window is back.
    await closeAndBringBack(app, main, 'refused entry');
    const refused = await waitHome(main, { status: /^Not complete: l{32}…l{24}\/far\.bin cannot be installed: the path is longer than the system allows; choose a game folder with a shorter path in Settings\.$/, icon: 'warning' },
      'the refused entry named');
    assert.equal(refused.button, 'Play Now');
    await shot(main, 'home-truth-6-overlong-entry');
    assert.match(app.output, /Refused manifest path l+\/.*far\.bin: the path is longer than the system allows/);
    await srv.control('DELETE', '/__control/faults');

    // Five rounds in a row of × and a second start, the CPU kept busy beside
    // them by four spinning shells.
    for (let i = 0; i < 4; i++) load.push(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
    for (let round = 1; round <= 5; round++) await closeAndBringBack(app, main, `round ${round} under load`);
    for (const hog of load.splice(0)) hog.kill('SIGKILL');
    await shot(main, 'home-truth-7-back-under-load');
    assert.equal(spawnSync(xHelper, ['screenshot', join(artefacts, 'home-truth-7-screen.png')]).status, 0);
  } catch (e) {
    console.log(app.output.slice(-6000));
    throw e;
  } finally {
    for (const hog of load) hog.kill('SIGKILL');
    other.child.kill('SIGKILL');
    await app.stop();
  }
});
