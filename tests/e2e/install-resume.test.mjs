// An install killed with SIGKILL half way, as a crash or a power cut would
// end it, and the launcher started again: the next install resumes the file
// that was under way from its part file (the CDN answers a range request for
// the rest), the folder ends equal to the build, and no part file is left.
// Then a file whose body stalls half way while the others arrive whole:
// within a few seconds the page says it waits for the download server and
// will retry, with the finished files counted, and once the server answers
// again the stalled transfer is resumed after the stall limit.
// Screenshots of the runs go under the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { App, makeHome, realLauncher, until, shoot, fill } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const PASSWORD = 'resume-Passw0rd!';
const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

let srv, home, build, game;
before(async () => {
  build = mkdtempSync(join(tmpdir(), 'vyr-resume-build-'));
  mkdirSync(join(build, 'Data', 'enUS'), { recursive: true });
  writeFileSync(join(build, 'Brimvale-VyR.exe'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(build, 'Brimvale-VyR.exe'), 0o755);
  writeFileSync(join(build, 'Data', 'common.MPQ'), randomBytes(6_000_000));
  writeFileSync(join(build, 'Data', 'patch.MPQ'), randomBytes(400_000));
  writeFileSync(join(build, 'Data', 'enUS', 'realmlist.wtf'), 'SET realmlist "127.0.0.1"\n');
  srv = await startDevServer({ buildDir: build, accounts: [{ username: 'kai', email: 'kai@example.test', password: PASSWORD, id: 63 }] });
  home = makeHome();
  game = join(home.dir, 'Games', 'Torvanis');
  mkdirSync(game, { recursive: true });
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ theme: 'dark', game_path: game }, null, 2));
});
after(async () => {
  await srv?.stop();
  home?.remove();
  if (build) rmSync(build, { recursive: true, force: true });
});

const value = async (main, expr) => (await main.eval(expr)).value;
const buttonText = (main) => value(main, `document.querySelector('[data-testid="home-action"]')?.textContent ?? null`);
const statusText = (main) => value(main, `document.querySelector('[data-testid="home-status"] [data-part="status-text"]')?.textContent ?? null`);
const press = (main) => main.eval(`document.querySelector('[data-testid="home-action"]').click()`);
const homeView = (main) => until(async () =>
  value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face === 'launcher' && !!document.querySelector('[data-testid="home-view"]')`),
'the home view');

// Every file below `dir`, relative, "/" separated.
function tree(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(relative(dir, p));
    }
  };
  walk(dir);
  return out.sort();
}
const partFiles = () => tree(game).filter((f) => /(^|\/)\.vyr-[^/]*\.part$/.test(f));

async function launch() {
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpsUrl, VYR_CHANGELOG_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile },
  });
  return { app, main: await app.page('/index.html') };
}

test('kill -9 mid-install, start again: the install resumes, completes equal to the build and leaves no part file', async () => {
  let { app, main } = await launch();
  let partBytes = 0;
  try {
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', 'kai');
    await fill(main, 'Password', PASSWORD);
    await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await homeView(main);
    await until(async () => (await statusText(main)) === 'Game not installed', 'Game not installed');

    // Slow enough to be caught half way through the large file.
    await srv.setFaults([{ path: '/files/Data/common.MPQ', rate_bytes_per_s: 1_000_000 }]);
    await press(main);
    await until(async () => /^\d+\/\d+ files/.test((await statusText(main)) ?? ''), 'the file count');
    await until(() => {
      const parts = partFiles();
      return parts.length === 1 && statSync(join(game, parts[0])).size > 2_000_000;
    }, 'a part file two megabytes long', 30000);
    await shoot(main, 'resume-1-before-kill');
  } finally {
    app.child.kill('SIGKILL');
    await app.exitPromise;
  }
  const left = partFiles();
  assert.equal(left.length, 1, `one part file after the kill: ${left}`);
  partBytes = statSync(join(game, left[0])).size;
  assert.ok(partBytes > 2_000_000 && partBytes < 6_000_000, `part of ${partBytes} bytes`);

  await srv.setFaults([]);
  await srv.control('POST', '/__control/cdn', { reset_served: true });
  ({ app, main } = await launch());
  try {
    // Signed in from the stored record; the folder is half installed.
    await homeView(main);
    await until(async () => /^(Install Now|Update Now)$/.test((await buttonText(main)) ?? ''), 'the install button');
    await shoot(main, 'resume-2-after-restart');
    await press(main);
    await until(async () => (await statusText(main)) === 'Game ready to play', 'Game ready to play', 60000);
    await shoot(main, 'resume-3-completed');
  } finally {
    await app.stop();
  }
  const files = tree(game).filter((f) => f !== '.vyr_verified.json');
  assert.deepEqual(files, tree(build));
  for (const f of files) assert.equal(digest(join(game, f)), digest(join(build, f)), f);
  assert.deepEqual(partFiles(), []);
  // The second run asked only for the rest of the file it had begun.
  const served = (await srv.control('GET', '/__control/cdn')).json;
  assert.equal(served.range_replies, 1);
  assert.equal(served.bytes['/files/Data/common.MPQ'], 6_000_000 - partBytes);
});

test('a stalled body: the page says it waits and retries within seconds, counts the finished files, and the retry completes', async () => {
  const WAITING = 'waiting for the download server…, retrying';
  const second = join(home.dir, 'Games', 'Stalled');
  mkdirSync(second, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ theme: 'dark', game_path: second }, null, 2));
  await srv.control('POST', '/__control/cdn', { reset_served: true });
  const { app, main } = await launch();
  try {
    // Signed in from the first test's record, or here when run alone.
    const form = `!!document.querySelector('[data-testid="sign-in-form"]')`;
    const shown = `document.querySelector('[data-testid="launcher"]')?.dataset.face === 'launcher' && !!document.querySelector('[data-testid="home-view"]')`;
    await until(async () => value(main, `${form} || (${shown})`), 'the sign-in form or the home view');
    if (await value(main, form)) {
      await fill(main, 'Username', 'kai');
      await fill(main, 'Password', PASSWORD);
      await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    }
    await homeView(main);
    await until(async () => (await statusText(main)) === 'Game not installed', 'Game not installed', 30000);
    await srv.setFaults([{ path: '/files/Data/common.MPQ', stall_after_bytes: 300_000 }]);
    await press(main);
    const started = Date.now();
    // The three other files are whole and counted while this one waits.
    await until(async () => (await statusText(main)) === `3/4 files (${WAITING})`, 'the waiting state, the finished files counted', 15000);
    const seconds = (Date.now() - started) / 1000;
    await shoot(main, 'stall-1-waiting');
    assert.ok(seconds < 10, `the waiting state showed after ${seconds} s`);

    // The server answers again: the stalled transfer ends at the stall
    // limit and is resumed for the rest.
    await srv.control('DELETE', '/__control/faults');
    try {
      await until(async () => (await statusText(main)) === 'Game ready to play', 'Game ready to play', 60000);
    } finally {
      await shoot(main, 'stall-2-after');
    }
  } finally {
    await app.stop();
  }
  // One resume, for the rest of the stalled file, and the file whole.
  const served = (await srv.control('GET', '/__control/cdn')).json;
  assert.equal(served.range_replies, 1);
  assert.equal(digest(join(second, 'Data', 'common.MPQ')), digest(join(build, 'Data', 'common.MPQ')));
  assert.deepEqual(tree(second).filter((f) => /\.part$/.test(f)), []);
});
