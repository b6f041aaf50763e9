// The home page of the shipped launcher as a player meets it on a broken
// CDN and a changing folder: every failed install or update is shown in
// player words and kept in view after a fresh check (damaged file, missing
// file, manifest unreachable or empty, a read-only folder, a full disk); a
// folder saved in Settings is the one the home page checks and Play starts;
// a deleted client is brought back by Play; a socket blip and a
// reload during an update leave the run in view and its button held.
// Screenshots of each stage go under the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, makeHome, realLauncher, until, shoot, fill } from './harness.mjs';
import { startDevServer } from './devserver.mjs';
import { face, homeView, press, useFolder, value } from './home-page.mjs';

const PASSWORD = 'home-Passw0rd!';
const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const isRoot = process.getuid?.() === 0;
const sh = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8' });

let srv, home, build, folderA, folderB;
before(async () => {
  build = mkdtempSync(join(tmpdir(), 'vyr-home-build-'));
  mkdirSync(join(build, 'Data', 'enUS'), { recursive: true });
  writeFileSync(join(build, 'Brimvale-VyR.exe'),
    '#!/bin/sh\nprintf "cwd=%s\\n" "$PWD" > launch-record.tmp\nmv launch-record.tmp launch-record.txt\n');
  chmodSync(join(build, 'Brimvale-VyR.exe'), 0o755);
  writeFileSync(join(build, 'Data', 'common.MPQ'), randomBytes(3_000_000));
  writeFileSync(join(build, 'Data', 'patch.MPQ'), randomBytes(300_000));
  writeFileSync(join(build, 'Data', 'enUS', 'realmlist.wtf'), 'SET realmlist "127.0.0.1"\n');
  srv = await startDevServer({ buildDir: build, accounts: [{ username: 'ida', email: 'ida@example.test', password: PASSWORD, id: 52 }] });
  home = makeHome();
  folderA = join(home.dir, 'Games', 'First');
  folderB = join(home.dir, 'Games', 'Second');
  mkdirSync(folderA, { recursive: true });
  mkdirSync(folderB, { recursive: true });
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ theme: 'dark', game_path: folderA }, null, 2));
});
after(async () => {
  await srv?.stop();
  home?.remove();
  if (build) rmSync(build, { recursive: true, force: true });
});

const buttonText = (main) => value(main, `document.querySelector('[data-testid="home-action"]')?.textContent ?? null`);
const buttonDisabled = (main) => value(main, `document.querySelector('[data-testid="home-action"]')?.disabled ?? null`);
const statusText = (main) => value(main, `document.querySelector('[data-testid="home-status"] [data-part="status-text"]')?.textContent ?? null`);
// The status line's text and icon, read in one go: the page may move on
// between two reads.
const statusNow = (main) => main.eval(`(() => {
  const el = document.querySelector('[data-testid="home-status"]');
  return JSON.stringify({ text: el?.querySelector('[data-part="status-text"]')?.textContent ?? null, icon: el?.dataset.icon ?? null });
})()`).then((r) => JSON.parse(r.value));
// Resolves with the first reading whose text matches.
async function waitStatusLine(main, want, limit = 30000) {
  let now;
  try {
    return await until(async () => {
      now = await statusNow(main);
      return (want instanceof RegExp ? want.test(now.text ?? '') : now.text === want) ? now : false;
    }, `the status ${want}`, limit);
  } catch (e) {
    throw new Error(`${e.message}; the status reads ${JSON.stringify(now?.text)}`);
  }
}
const waitStatus = async (main, want, limit) => (await waitStatusLine(main, want, limit)).text;
const waitButton = (main, want, limit = 30000) =>
  until(async () => (await buttonText(main)) === want, `the button "${want}"`, limit);

// Presses the button and waits for a failure on the status line, kept in
// view after the fresh check that follows it.
// `fetches`: the manifest reads the action and its re-check make together.
async function failWith(main, pattern, shot, fetches) {
  const checks = async () => (await srv.requests()).filter((r) => r.path === '/manifest.json').length;
  const before = await checks();
  await press(main);
  const { text, icon } = await waitStatusLine(main, pattern, 60000);
  assert.equal(icon, 'error');
  // The check after the failure has run once the button is back.
  await until(async () => !(await buttonDisabled(main)), 'the button back');
  assert.match(await statusText(main), pattern, 'kept after the check');
  await shoot(main, shot);
  assert.equal((await checks()) - before, fetches, 'the manifest reads of the action and its re-check');
  return text;
}

test('failures in player words, the folder saved in Settings followed, a deleted client, and a run kept across a blip and a reload', async () => {
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpsUrl, VYR_CHANGELOG_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile },
  });
  const main = await app.page('/index.html');
  const mounts = [];
  try {
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', 'ida');
    await fill(main, 'Password', PASSWORD);
    await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await homeView(main);
    // The page checks the folder again when its window comes into view; the
    // main window's first show must be past before the reads are counted.
    await until(async () => value(main, `document.visibilityState === 'visible'`), 'the main window in view');
    await waitStatus(main, 'Game not installed');
    await until(async () => !(await buttonDisabled(main)), 'the button free');

    // A damaged file: the rest is installed, the player is told which one.
    await srv.setFaults([{ path: '/files/Data/patch.MPQ', tamper: true }]);
    await failWith(main, /^Installation failed: Data\/patch\.MPQ arrived damaged from the download server; please try again\.$/, 'home-fail-1-digest', 2);
    // The re-check found the game files that did come down.
    assert.equal(await buttonText(main), 'Update Now');
    assert.ok(!existsSync(join(folderA, 'Data', 'patch.MPQ')));

    // A file the CDN does not have.
    await srv.setFaults([{ path: '/files/Data/patch.MPQ', status: 404, body: 'gone' }]);
    await failWith(main, /^Update failed: Data\/patch\.MPQ is missing on the download server; please try again later\.$/, 'home-fail-2-404', 3);

    await srv.control('DELETE', '/__control/faults');
    // A folder that cannot be written to: mounted read-only as root, where
    // permissions do not stop a write; without write permission otherwise.
    let undo;
    if (isRoot && sh('mount', '--bind', folderA, folderA).status === 0) {
      mounts.push(folderA);
      assert.equal(sh('mount', '-o', 'remount,bind,ro', folderA).status, 0);
      undo = () => { sh('umount', folderA); mounts.splice(mounts.indexOf(folderA), 1); };
    } else {
      chmodSync(join(folderA, 'Data'), 0o555);
      chmodSync(folderA, 0o555);
      undo = () => { chmodSync(folderA, 0o755); chmodSync(join(folderA, 'Data'), 0o755); };
    }
    try {
      await failWith(main, /^Update failed: the game folder cannot be written to; choose another folder in Settings, or make this one writable, and try again\.$/, 'home-fail-3a-read-only', 3);
    } finally {
      undo();
    }

    // The manifest cut off, refused or empty: named as the list of game
    // files, never as a missing client. The update's check fails first; with
    // no check to go by the button offers the check again (never Play),
    // which fails the same way while the manifest stays bad.
    await srv.setFaults([{ path: '/manifest.json', close_after_headers: true }]);
    await failWith(main, /^Could not check the game files: the game server could not be reached for its list of game files; check your internet connection and try again\.$/, 'home-fail-3-manifest-unreachable', 1);
    assert.equal(await buttonText(main), 'Check Again');
    await srv.setFaults([{ path: '/manifest.json', status: 503, body: 'busy' }]);
    await failWith(main, /^Could not check the game files: the server did not hand out its list of game files \(503 Service Unavailable\); please try again later\.$/, 'home-fail-4-manifest-503', 1);
    await srv.setFaults([{ path: '/manifest.json', status: 200, body: '{"files":{},"version":"9","total_size":0}' }]);
    await failWith(main, /^Could not check the game files: the server's list of game files is empty, so there is nothing to install; please try again later\.$/, 'home-fail-5-empty-manifest', 1);
    assert.equal(await buttonText(main), 'Check Again');
    await srv.control('DELETE', '/__control/faults');

    // The next action clears the failure: the check finds the folder to
    // update, the update completes it, and Play starts the client.
    await press(main);
    await waitButton(main, 'Update Now');
    await press(main);
    await waitStatus(main, 'Game ready to play', 60000);
    await press(main);
    await until(() => existsSync(join(folderA, 'launch-record.txt')), 'the client in the first folder');
    await waitStatus(main, 'Game launched successfully!');
    assert.equal(digest(join(folderA, 'Data', 'patch.MPQ')), digest(join(build, 'Data', 'patch.MPQ')));
    rmSync(join(folderA, 'launch-record.txt'));

    // Settings saves another folder: the home page checks that one at once,
    // installs into it, and Play starts the client from there.
    await useFolder(main, home, folderB);
    await waitStatus(main, 'Game not installed');
    await shoot(main, 'home-folder-1-followed');
    await press(main);
    await waitStatus(main, 'Game ready to play', 60000);
    await press(main);
    await until(() => existsSync(join(folderB, 'launch-record.txt')), 'the client to run from the new folder');
    assert.equal(readFileSync(join(folderB, 'launch-record.txt'), 'utf8'), `cwd=${folderB}\n`);
    assert.ok(!existsSync(join(folderA, 'launch-record.txt')), 'nothing started from the old folder');
    assert.match(app.output, new RegExp(`Attempting to launch game from: ${folderB.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n`));
    await shoot(main, 'home-folder-2-played');

    // The client deleted: Play's own check finds it missing, downloads it
    // and starts the game.
    await waitStatus(main, 'Game ready to play', 10000);
    rmSync(join(folderB, 'Brimvale-VyR.exe'));
    rmSync(join(folderB, 'launch-record.txt'));
    await press(main);
    await until(() => existsSync(join(folderB, 'launch-record.txt')), 'the repaired client to run');
    await waitStatus(main, 'Game launched successfully!');
    await shoot(main, 'home-client-1-deleted');
    assert.equal(digest(join(folderB, 'Brimvale-VyR.exe')), digest(join(build, 'Brimvale-VyR.exe')));
    await waitStatus(main, 'Game ready to play', 10000);

    // A full disk: a small file system as the folder, where mounting is allowed.
    if (isRoot) {
      const folderD = join(home.dir, 'Games', 'Small');
      mkdirSync(folderD, { recursive: true });
      if (sh('mount', '-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', folderD).status === 0) {
        mounts.push(folderD);
        await useFolder(main, home, folderD);
        await waitStatus(main, 'Game not installed');
        await failWith(main, /^Installation failed: there is not enough free disk space; free some space on the game folder's drive and try again( \(\d+ more files? failed too\))?\.$/, 'home-fail-7-no-space', 2);
      }
    }

    // A third folder, installed slowly: a socket blip and then a reload
    // during the run leave it in view with its button held.
    const folderC = join(home.dir, 'Games', 'Third');
    mkdirSync(folderC, { recursive: true });
    await useFolder(main, home, folderC);
    await waitStatus(main, 'Game not installed');
    for (const m of [...mounts]) { sh('umount', m); mounts.splice(mounts.indexOf(m), 1); }
    await srv.control('POST', '/__control/counters/reset');
    await srv.setFaults([{ path: '/files/Data/common.MPQ', rate_bytes_per_s: 250_000 }]);
    await press(main);
    // The run keeps its kind on a fresh page, although part of the game is in place by then.
    const installing = async () => {
      const b = JSON.parse(await value(main, `JSON.stringify((({ textContent, disabled }) => ({ textContent, disabled }))(document.querySelector('[data-testid="home-action"]') ?? {}))`));
      return /^Installing +\d+%$/.test(b.textContent ?? '') && b.disabled === true;
    };
    await until(installing, 'the installing button');
    // Files finished of all, the current speed and the time left.
    await waitStatus(main, /^\d\/4 files \([\d.,]+ (MB|kB|B)\/s(, [\d.,]+ files\/s)?, (\d+ s|\d+ min \d\d s) left\)$/);
    await shoot(main, 'home-run-1-installing');

    await srv.control('POST', '/__control/ws', { close: 1006 });
    // A short drop keeps the home page with a notice (a chain that ended shows the connection face).
    await until(async () => (await face(main)) === 'connecting' || (await value(main, `!!document.querySelector('[data-testid="reconnecting-notice"]')`)), 'the blip');
    await homeView(main);
    assert.ok(await installing(), `after the blip: ${await buttonText(main)}`);
    await shoot(main, 'home-run-2-after-blip');
    const served = (await srv.counters()).per_path ?? {};
    assert.equal(served['/files/Data/common.MPQ'], 1, JSON.stringify(served));

    await main.send('Page.reload');
    await homeView(main);
    await until(installing, 'the installing button after the reload');
    await shoot(main, 'home-run-3-after-reload');
    await waitStatus(main, 'Game ready to play', 90000);
    await srv.control('DELETE', '/__control/faults');
    for (const f of ['Brimvale-VyR.exe', 'Data/common.MPQ', 'Data/patch.MPQ', 'Data/enUS/realmlist.wtf'])
      assert.equal(digest(join(folderC, f)), digest(join(build, f)), f);
    console.log('served after the reload:', JSON.stringify((await srv.counters()).per_path));
  } finally {
    for (const m of [...mounts]) sh('umount', m);
    await app.stop();
  }
});
