// A file whose body stalls half way while the others arrive whole: within a
// few seconds the home page says it waits for the download server and will
// retry, with the finished files counted; once the server answers again the
// stalled transfer is resumed after the stall limit and the install ends
// ready. Screenshots go under the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, makeHome, realLauncher, until, shoot, fill } from './harness.mjs';
import { startDevServer } from './devserver.mjs';

const PASSWORD = 'stall-Passw0rd!';
const WAITING = 'waiting for the download server…, retrying';

let srv, home, build, game;
before(async () => {
  build = mkdtempSync(join(tmpdir(), 'vyr-stall-build-'));
  mkdirSync(join(build, 'Data', 'enUS'), { recursive: true });
  writeFileSync(join(build, 'Brimvale-VyR.exe'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(build, 'Brimvale-VyR.exe'), 0o755);
  writeFileSync(join(build, 'Data', 'common.MPQ'), randomBytes(2_000_000));
  writeFileSync(join(build, 'Data', 'enUS', 'realmlist.wtf'), 'SET realmlist "127.0.0.1"\n');
  srv = await startDevServer({ buildDir: build, accounts: [{ username: 'ines', email: 'ines@example.test', password: PASSWORD, id: 71 }] });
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
const statusText = (main) => value(main, `document.querySelector('[data-testid="home-status"] [data-part="status-text"]')?.textContent ?? null`);
const press = (main) => main.eval(`document.querySelector('[data-testid="home-action"]').click()`);

test('a stalled body: the page says it waits and retries within seconds, counts the finished files, and the retry completes', async () => {
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpsUrl, VYR_CHANGELOG_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile },
  });
  try {
    const main = await app.page('/index.html');
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', 'ines');
    await fill(main, 'Password', PASSWORD);
    await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await until(async () => (await statusText(main)) === 'Game not installed', 'Game not installed', 30000);

    await srv.setFaults([{ path: '/files/Data/common.MPQ', stall_after_bytes: 300_000 }]);
    await press(main);
    const started = Date.now();
    // The two small files are whole and counted while the third one waits.
    await until(async () => (await statusText(main)) === `2/3 files (${WAITING})`, 'the waiting state with both small files counted', 15000);
    const seconds = (Date.now() - started) / 1000;
    await shoot(main, 'stall-1-waiting');
    assert.ok(seconds < 10, `the waiting state showed after ${seconds} s`);

    // The server answers again: the stalled transfer ends at the stall
    // limit and is resumed for the rest.
    await srv.setFaults([]);
    await until(async () => (await statusText(main)) === 'Game ready to play', 'Game ready to play', 60000);
    await shoot(main, 'stall-2-ready');
  } finally {
    await app.stop();
  }
  const served = (await srv.control('GET', '/__control/cdn')).json;
  assert.equal(served.range_replies, 1);
  assert.equal(served.bytes['/files/Data/common.MPQ'], 2_000_000);
});
