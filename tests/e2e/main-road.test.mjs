// The main road of the shipped launcher against the devserver: sign in,
// choose the game folder in the real picker, install with the progress bar
// in view, play (the stand-in client records how it was started); a second
// run finds the folder up to date and plays at once; a file damaged on disk
// is found by the launch and fetched again. Screenshots of each stage are
// kept under the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, makeHome, pressKeys, realLauncher, until, shoot, fill } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const PASSWORD = 'road-Passw0rd!';
const PICKER_TITLE = 'Select Torvanis Installation Folder';
const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', env: process.env });

let srv, home, build, game;
before(async () => {
  // A small build: the stand-in client and data files big enough to show progress.
  build = mkdtempSync(join(tmpdir(), 'vyr-road-build-'));
  mkdirSync(join(build, 'Data', 'enUS'), { recursive: true });
  writeFileSync(join(build, 'Brimvale-VyR.exe'),
    '#!/bin/sh\n{ printf "cwd=%s\\n" "$PWD"; for a in "$@"; do printf "arg=%s\\n" "$a"; done; } > launch-record.tmp\n' +
    'mv launch-record.tmp launch-record.txt\n');
  chmodSync(join(build, 'Brimvale-VyR.exe'), 0o755);
  writeFileSync(join(build, 'Data', 'common.MPQ'), randomBytes(3_000_000));
  writeFileSync(join(build, 'Data', 'patch.MPQ'), randomBytes(1_500_000));
  writeFileSync(join(build, 'Data', 'enUS', 'realmlist.wtf'), 'SET realmlist "127.0.0.1"\n');
  srv = await startDevServer({ buildDir: build, accounts: [{ username: 'ana', email: 'ana@example.test', password: PASSWORD, id: 41 }] });
  home = makeHome({ settings: { theme: 'dark', launch_parameters: '-windowed "Torvanis Realm" -console' } });
  // The player makes the folder and picks it; a blank in the path on purpose.
  game = join(home.dir, 'Games', 'Torvanis VyR');
  mkdirSync(game, { recursive: true });
});
after(async () => {
  await srv?.stop();
  home?.remove();
  if (build) rmSync(build, { recursive: true, force: true });
});

async function launch() {
  const app = await App.start(home, {
    binary: realLauncher,
    // The page opens its own socket to the backend: plain ws on loopback, which
    // the engine allows without the test CA; the native side takes https.
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpsUrl, VYR_CHANGELOG_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile },
  });
  return { app, main: await app.page('/index.html') };
}

const value = async (main, expr) => (await main.eval(expr)).value;
const face = (main) => value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null`);
const buttonText = (main) => value(main, `document.querySelector('[data-testid="home-action"]')?.textContent ?? null`);
const statusText = (main) => value(main, `document.querySelector('[data-testid="home-status"] [data-part="status-text"]')?.textContent ?? null`);
const press = (main) => main.eval(`document.querySelector('[data-testid="home-action"]').click()`);
async function waitStatus(main, text, limit = 30000) {
  let now;
  try {
    await until(async () => (now = await statusText(main)) === text, `the status "${text}"`, limit);
  } catch (e) {
    throw new Error(`${e.message}; the status reads ${JSON.stringify(now)}`);
  }
}

// The home view needs the signed-in launcher face, which waits for the
// page's own socket to the backend: a page that stays connecting fails the
// test, saying whether it ever asked for "/ws".
async function homeReached(main) {
  try {
    await until(async () => (await face(main)) === 'launcher', 'the launcher face', 20000);
  } catch (e) {
    const seen = (await srv.counters()).per_path ?? {};
    const socket = '/ws' in seen ? 'the page asked for "/ws"' : 'the page opened no socket to the backend ("/ws" never asked)';
    throw new Error(`${e.message}; the face reads ${JSON.stringify(await face(main))}, and ${socket}`);
  }
  await until(async () => value(main, `!!document.querySelector('[data-testid="home-view"]')`), 'the home view');
}

// How far the button's fill and the progress bar's fill reach, as drawn now
// (mid-transition too), beside the percentage written on the button.
const fills = `JSON.stringify((() => {
  const bar = document.querySelector('[role="progressbar"]');
  const barFill = bar.querySelector('[data-part="progress-fill"]');
  const buttonFill = document.querySelector('[data-testid="home-action"] [data-part="progress-fill"]');
  return {
    percent: Number(document.querySelector('[data-testid="home-action"] [data-part="percent"]').textContent.trim().replace('%', '')),
    button: new DOMMatrix(getComputedStyle(buttonFill).transform).a * 100,
    bar: (barFill.getBoundingClientRect().width / bar.getBoundingClientRect().width) * 100,
  };
})())`;

// Records every "launch_status" the page receives.
const recordStatuses = (main) =>
  main.eval(`(window.__statuses = [], window.__VYR__.event.listen('launch_status', (e) => window.__statuses.push(e.payload.status)), true)`);
const statuses = (main) => value(main, 'window.__statuses');

function expectRecord() {
  assert.equal(readFileSync(join(game, 'launch-record.txt'), 'utf8'),
    `cwd=${game}\narg=-windowed\narg=Torvanis Realm\narg=-console\n`);
}

test('sign in, choose the folder, install with progress, play; then a second run plays at once and a damaged file is repaired', async () => {
  let { app, main } = await launch();
  try {
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', 'ana');
    await fill(main, 'Password', PASSWORD);
    await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await homeReached(main);
    await until(async () => (await buttonText(main)) === 'Install Now', 'Install Now');
    assert.equal(await statusText(main), 'No installation path configured');
    await until(async () => value(main, `!!document.querySelector('[data-part="changelog-entry"]')`), 'the changelog');
    await shoot(main, 'road-1-signed-in');

    // The real folder picker, answered by typing the folder as a player would.
    await press(main);
    const dialog = await until(() => xdotool('search', '--name', `^${PICKER_TITLE}$`).stdout.trim().split('\n')[0], 'the folder dialog');
    await until(() => {
      xdotool('windowactivate', '--sync', dialog);
      return Number(xdotool('getactivewindow').stdout.trim()) === Number(dialog);
    }, 'the dialog active', 10000);
    xdotool('key', '--window', dialog, 'ctrl+a');
    xdotool('type', '--window', dialog, '--delay', '20', game);
    pressKeys('Return');
    await waitStatus(main, 'Game not installed');
    assert.equal(await buttonText(main), 'Install Now');
    assert.equal(JSON.parse(readFileSync(join(home.appData, 'settings.json'), 'utf8')).game_path, game);
    await shoot(main, 'road-2-folder-chosen');

    // Slow transfers, so the progress is there to be seen; one file held back
    // a while, so the progress stands still and the fills come to rest on it.
    await srv.setFaults([{ rate_bytes_per_s: 1_500_000 }, { path: '/files/Data/patch.MPQ', latency_ms: 5000, rate_bytes_per_s: 1_500_000 }]);
    await press(main);
    await until(async () => value(main, `!!document.querySelector('[role="progressbar"]')`), 'the progress bar');
    await until(async () => /^Installing +\d+%$/.test(await buttonText(main)), 'the installing button');
    await until(async () => /^\d+\/\d+ files/.test(await statusText(main)), 'the file count');
    await until(async () => {
      const f = JSON.parse(await value(main, fills));
      return f.percent > 50 && f.percent < 100 && Math.abs(f.button - f.percent) < 1 && Math.abs(f.bar - f.percent) < 1;
    }, 'both fills at the percentage', 15000);
    await shoot(main, 'road-3-installing');
    await waitStatus(main, 'Game ready to play', 60000);
    await srv.setFaults([]);
    for (const f of ['Brimvale-VyR.exe', 'Data/common.MPQ', 'Data/patch.MPQ', 'Data/enUS/realmlist.wtf'])
      assert.equal(digest(join(game, f)), digest(join(build, f)), f);
    await shoot(main, 'road-4-installed');

    await recordStatuses(main);
    await press(main);
    await waitStatus(main, 'Game launched successfully!');
    await until(() => existsSync(join(game, 'launch-record.txt')), 'the client to run');
    expectRecord();
    assert.deepEqual(await statuses(main), ['fetching_manifest', 'validating', 'validation_complete', 'launching', 'launched']);
    await shoot(main, 'road-5-launched');
    assert.match(app.output, /Launching with parameters: \["-windowed", "Torvanis Realm", "-console"\]/);
  } finally {
    await app.stop();
  }

  // Second run: signed in from the stored record, the folder is up to date.
  rmSync(join(game, 'launch-record.txt'));
  ({ app, main } = await launch());
  try {
    await homeReached(main);
    await waitStatus(main, 'Game ready to play');
    assert.equal(await buttonText(main), 'Play Now');
    await press(main);
    await until(() => existsSync(join(game, 'launch-record.txt')), 'the client to run again');
    expectRecord();

    // Damaged on disk: cut short, so the launch's check finds it.
    rmSync(join(game, 'launch-record.txt'));
    truncateSync(join(game, 'Data', 'patch.MPQ'), 1000);
    // The page checks the folder again when its window comes back into view
    // (the game's overlays can hide it for a moment), so it may see the
    // damage itself and offer Update; otherwise Play's own check finds it.
    const settled = ['Game ready to play', '1 file(s) need updating'];
    await until(async () => settled.includes(await statusText(main)), 'the page settled on the damaged folder', 10000);
    await srv.setFaults([{ rate_bytes_per_s: 600_000 }]);
    const seenByPage = (await statusText(main)) === '1 file(s) need updating';
    if (seenByPage) {
      assert.equal(await buttonText(main), 'Update Now');
      await press(main);
      await waitStatus(main, 'Game ready to play', 60000);
      assert.equal(digest(join(game, 'Data', 'patch.MPQ')), digest(join(build, 'Data', 'patch.MPQ')));
    }
    await recordStatuses(main);
    await press(main);
    if (!seenByPage) {
      await waitStatus(main, 'Downloading 1 files...');
      await shoot(main, 'road-6-repairing');
    }
    await waitStatus(main, 'Game launched successfully!', 60000);
    await srv.setFaults([]);
    assert.equal(digest(join(game, 'Data', 'patch.MPQ')), digest(join(build, 'Data', 'patch.MPQ')));
    await until(() => existsSync(join(game, 'launch-record.txt')), 'the client after the repair');
    expectRecord();
    assert.deepEqual(await statuses(main), seenByPage
      ? ['fetching_manifest', 'validating', 'validation_complete', 'launching', 'launched']
      : ['fetching_manifest', 'validating', 'deep_validating', 'downloading', 'validation_complete', 'launching', 'launched']);
  } finally {
    await app.stop();
  }
});
