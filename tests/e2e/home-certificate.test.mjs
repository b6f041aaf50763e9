// The shipped launcher against an HTTPS CDN whose certificate comes from an
// authority the launcher is not given (the devserver's throw-away CA, no
// VYR_CA_FILE): the home page names the certificate, not the network, and
// its small print says where further authorities are given. The button
// offers the check again, never Play. Screenshot under test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, makeHome, realLauncher, until, shoot, fill } from './harness.mjs';
import { startDevServer } from './devserver.mjs';
import { homeView, press, value } from './home-page.mjs';

const PASSWORD = 'cert-Passw0rd!';

let srv, home, build, folder;
before(async () => {
  build = mkdtempSync(join(tmpdir(), 'vyr-cert-build-'));
  mkdirSync(join(build, 'Data'), { recursive: true });
  writeFileSync(join(build, 'Brimvale-VyR.exe'), '#!/bin/sh\n');
  writeFileSync(join(build, 'Data', 'common.MPQ'), 'common');
  srv = await startDevServer({ buildDir: build, accounts: [{ username: 'cora', email: 'cora@example.test', password: PASSWORD }] });
  home = makeHome();
  folder = join(home.dir, 'Games', 'Torvanis');
  mkdirSync(folder, { recursive: true });
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ theme: 'dark', game_path: folder }, null, 2));
});
after(async () => {
  await srv?.stop();
  home?.remove();
  if (build) rmSync(build, { recursive: true, force: true });
});

const part = (main, name) =>
  value(main, `document.querySelector('[data-testid="home-status"] [data-part="${name}"]')?.textContent ?? null`);
const buttonText = (main) => value(main, `document.querySelector('[data-testid="home-action"]')?.textContent ?? null`);
const buttonFree = (main) => value(main, `document.querySelector('[data-testid="home-action"]')?.disabled === false`);

const NAMED = /^Could not check the game files: the game server's certificate is not trusted, so its list of game files was not fetched\.$/;

// Waits until the status line names the certificate and the button is free.
async function certificateNamed(main, what) {
  let text;
  try {
    await until(async () => NAMED.test((text = await part(main, 'status-text')) ?? '') && (await buttonFree(main)), what, 60000);
  } catch (e) {
    throw new Error(`${e.message}; the status reads ${JSON.stringify(text)}`);
  }
}

test('an untrusted CDN certificate is named as such on the home page, with where to add authorities', async () => {
  // The backend over plain HTTP on loopback, so the sign-in works; the CDN
  // and the changelog over HTTPS with a certificate nobody told the
  // launcher to trust.
  const app = await App.start(home, {
    binary: realLauncher,
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpsUrl, VYR_CHANGELOG_URL: srv.httpsUrl },
  });
  const main = await app.page('/index.html');
  try {
    await until(async () => value(main, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    await fill(main, 'Username', 'cora');
    await fill(main, 'Password', PASSWORD);
    await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
    await homeView(main);

    await certificateNamed(main, 'the certificate named');
    assert.doesNotMatch(await part(main, 'status-text'), /internet connection|could not be reached/);
    assert.match(await part(main, 'status-hint'), /VYR_CA_FILE/);
    // The launcher's own words on the refusal, for a report.
    assert.match(await part(main, 'status-detail'), /^Failed to fetch manifest: the certificate of 127\.0\.0\.1:\d+ is not trusted: /);
    assert.equal(await buttonText(main), 'Check Again');
    await shoot(main, 'home-certificate-1-untrusted');

    // Checking again fails the same way and says the same. The launcher's
    // log counts the manifest's fetches (the refused handshake reaches no
    // route of the server).
    const fetches = () => app.output.split('Fetching manifest from: ').length - 1;
    const before = fetches();
    await press(main);
    await until(() => fetches() > before, 'the manifest fetched again');
    await certificateNamed(main, 'the certificate named again');
    assert.equal(await buttonText(main), 'Check Again');
  } finally {
    await app.stop();
  }
});
