// The shipped launcher against the devserver serving the demo build
// (scripts/make_demo.sh), in two starts:
// - a notification history found damaged at start is told in the main
//   window, naming where it was kept; damaged again before the second start,
//   it is kept under a second name and the first copy stays as it was;
// - the demo's Play: its stand-in client is a script (/bin/sh runs it and it
//   waits in a child process), and the home page and the monitor's events
//   see it running, then ended.
// Screenshots go to the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { App, fill, makeHome, realLauncher, shoot, until } from './harness.mjs';
import { devserverBin, startDevServer } from './devserver.mjs';

const root = resolve(import.meta.dirname, '../..');
const DAMAGED = [Buffer.alloc(4096, 'x'), Buffer.alloc(8192, 'y')];

let demo, srv, home, game, username, password;
before(async () => {
  demo = mkdtempSync(join(tmpdir(), 'vyr-demo-'));
  const made = spawnSync('bash', [join(root, 'scripts/make_demo.sh'), join(demo, 'demo'), devserverBin], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const account = readFileSync(join(demo, 'demo', 'account.txt'), 'utf8');
  username = account.match(/user name: (\S+)/)[1];
  password = account.match(/password: +(\S+)/)[1];
  srv = await startDevServer({ buildDir: join(demo, 'demo', 'game-build'), accounts: readFileSync(join(demo, 'demo', 'accounts.json'), 'utf8') });
  home = makeHome({ settings: { theme: 'dark' } });
  game = join(home.dir, 'Games', 'Torvanis');
  mkdirSync(game, { recursive: true });
  // The folder is chosen already, so the home page goes straight to Install Now.
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ theme: 'dark', game_path: game }));
});
after(async () => {
  await srv?.stop();
  home?.remove();
  if (demo) rmSync(demo, { recursive: true, force: true });
});

const launch = async () => {
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: {
      VYR_BACKEND_URL: srv.httpUrl,
      VYR_CDN_URL: srv.httpUrl,
      VYR_CHANGELOG_URL: srv.httpUrl,
      // The stand-in stays up this long, then ends.
      VYR_DEMO_GAME_SECONDS: '6',
    },
  });
  return { app, main: await app.page('/index.html') };
};
const value = async (main, expr) => (await main.eval(expr)).value;
const notices = (main) => value(main, `[...document.querySelectorAll('[data-testid="history-replaced-notice"]')].map((n) => n.innerText.trim())`);
const statusText = (main) => value(main, `document.querySelector('[data-testid="home-status"] [data-part="status-text"]')?.textContent ?? null`);
const buttonText = (main) => value(main, `document.querySelector('[data-testid="home-action"]')?.textContent ?? null`);
const press = (main) => main.eval(`document.querySelector('[data-testid="home-action"]').click()`);
const waitStatus = (main, text, limit = 30000) => until(async () => (await statusText(main)) === text, `the status "${text}"`, limit);
const dbFile = () => join(home.appData, 'notifications.db');
const keptCopies = () => readdirSync(home.appData).filter((n) => /^notifications\.db\..+\.corrupt$/.test(n)).sort();
const said = (kept) => `The notification history was damaged. It was kept aside as ${kept} and a new history was started.`;

test('a damaged history is told in the main window and every damage keeps its own copy; the demo\'s Play is seen running', async () => {
  // --- First start, on a damaged history.
  writeFileSync(dbFile(), DAMAGED[0]);
  let { app, main } = await launch();
  let first;
  try {
    await until(async () => (await notices(main)).length === 1, 'the notice of the damaged history');
    assert.equal(keptCopies().length, 1);
    first = join(home.appData, keptCopies()[0]);
    assert.deepEqual(await notices(main), [said(first)]);
    assert.deepEqual(readFileSync(first), DAMAGED[0]);
    await shoot(main, 'history-1-damaged-at-start');
  } finally {
    await app.stop();
  }

  // --- Damaged again: a second copy, the first one left as it was.
  writeFileSync(dbFile(), DAMAGED[1]);
  ({ app, main } = await launch());
  try {
    await until(async () => (await notices(main)).length === 1, 'the notice of the second damage');
    const copies = keptCopies();
    assert.equal(copies.length, 2, copies.join());
    const second = join(home.appData, copies.find((c) => join(home.appData, c) !== first));
    assert.deepEqual(await notices(main), [said(second)]);
    assert.deepEqual(readFileSync(first), DAMAGED[0]);
    assert.deepEqual(readFileSync(second), DAMAGED[1]);
    await shoot(main, 'history-2-damaged-again');
    await main.eval(`document.querySelector('[data-testid="history-replaced-notice"] button[aria-label="Dismiss"]').click()`);
    await until(async () => (await notices(main)).length === 0, 'the notice dismissed');

    // --- The demo's Play.
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', username);
    await fill(main, 'Password', password);
    await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await until(async () => value(main, `!!document.querySelector('[data-testid="home-view"]')`), 'the home view', 40000);
    await until(async () => (await buttonText(main)) === 'Install Now', 'Install Now');
    await press(main);
    await waitStatus(main, 'Game ready to play', 90000);
    await main.eval(`(() => { window.__seen = []; return window.__VYR__.event.listen('game-state-changed', (e) => { window.__seen.push(e.payload); }).then(() => true); })()`);
    await press(main);
    await waitStatus(main, 'Game running', 20000);
    const running = await value(main, 'window.__seen');
    assert.equal(running.length, 1, JSON.stringify(running));
    assert.equal(running[0].is_running, true);
    assert.equal(running[0].process.name, 'Brimvale-VyR.exe');
    // The process the monitor follows is the one Play started: sh running the script.
    const cmdline = readFileSync(`/proc/${running[0].process.pid}/cmdline`, 'utf8').split('\0');
    assert.equal(cmdline[0], '/bin/sh');
    assert.match(cmdline[1], /Brimvale-VyR\.exe$/);
    await shoot(main, 'play-1-game-running');

    // The stand-in ends by itself; the page and the events see it end.
    await waitStatus(main, 'Game ready to play', 20000);
    const seen = await value(main, 'window.__seen');
    assert.deepEqual(seen.map((s) => s.is_running), [true, false]);
    assert.ok(existsSync(join(game, 'launch-record.txt')));
    await shoot(main, 'play-2-game-ended');
  } finally {
    await app.stop();
  }
});
