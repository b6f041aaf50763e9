// What the administration panel tells an administrator when things do not
// go the plain way, in the shipped launcher against the devserver and a
// loopback FTP server without TLS:
// - Create Build on a folder with a subfolder the launcher cannot read shows
//   the walk's error in the page and creates no build; once the folder is
//   readable, the same dialog creates it;
// - "Copy All" of the manifest viewer puts the manifest on the X clipboard;
// - a deployment to a server that offers no TLS says in the banner, and in
//   the outcome, that the transfer is not encrypted.
// The launcher runs as root here, and root reads a folder of mode 000; it is
// started without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (setpriv), so the
// folder's mode bits count for it as for any other user.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { App, keysHeld, makeHome, pressKeys, realLauncher, sleep, until, windowsByTitle, xHelper } from './harness.mjs';
import { ensureCerts, startDevServer } from './devserver.mjs';

const root = resolve(import.meta.dirname, '../..');
const artefacts = join(root, process.env.BUILD_DIR || 'build', 'test-results');
const FTP_USER = 'deployer';
const FTP_PASSWORD = 'ftp-' + randomBytes(6).toString('hex');
const admin = { username: 'root', email: 'root@example.test', password: 'root-Passw0rd!', id: 7, role: 'admin' };
const WITHOUT_READ_OVERRIDE = ['setpriv', '--inh-caps=-dac_override,-dac_read_search', '--bounding-set=-dac_override,-dac_read_search'];
const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', env: process.env });
const activeWindow = () => Number(xdotool('getactivewindow').stdout.trim());
// Typed through the X test extension into whichever window has the focus,
// as a person's keyboard would. (With --window, xdotool chooses for each key
// event between that and an event sent to that window alone, by which window
// has the focus at that instant: a focus change between a press and its
// release leaves the key held on the server.)
function typeText(textValue) {
  xdotool('type', '--delay', '20', textValue);
  const held = keysHeld();
  if (held.length > 0) throw new Error(`keys still held after typing: ${held.join(', ')}`);
}
const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

let build, ftpRoot, srv, ftp, home, app, main;
const LOCKED = 'Data/Locked';
const FILES = { 'Brimvale-VyR.exe': randomBytes(30_000), 'Data/common.MPQ': randomBytes(200_000), 'Data/Locked/secret.MPQ': randomBytes(10_000), 'Data/enUS/locale.MPQ': randomBytes(50_000) };

function startFtp() {
  const dir = mkdtempSync(join(tmpdir(), 'vyr-ftp-plain-'));
  const portFile = join(dir, 'port');
  const trace = join(dir, 'trace');
  // No --tls: the server answers AUTH TLS with a refusal.
  const child = spawn('/usr/bin/python3', [
    join(root, 'tests/support/ftp_peer.py'), '--root', ftpRoot, '--port-file', portFile,
    '--user', FTP_USER, '--password', FTP_PASSWORD, '--trace', trace, '--quiet',
    // Each store waits a little, so the banner can be watched.
    '--delay', 'STOR=0.5',
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  process.on('exit', () => child.kill('SIGKILL'));
  return until(() => existsSync(portFile) || child.exitCode !== null, 'the FTP server', 15000).then(() => {
    if (child.exitCode !== null) throw new Error('the FTP server ended:\n' + output);
    return {
      port: Number(readFileSync(portFile, 'utf8')),
      trace: () => (existsSync(trace) ? readFileSync(trace, 'utf8') : ''),
      stop: async () => {
        child.kill('SIGTERM');
        await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
        rmSync(dir, { recursive: true, force: true });
      },
    };
  });
}

const value = async (expr) => (await main.eval(expr)).value;
const exists = (selector) => value(`!!document.querySelector(${JSON.stringify(selector)})`);
const text = (selector) => value(`document.querySelector(${JSON.stringify(selector)})?.innerText ?? null`);
const clickButton = async (label, within = 'body') => {
  const r = await main.eval(`(() => {
    const b = [...document.querySelector(${JSON.stringify(within)}).querySelectorAll('button')].find((x) => x.innerText.trim() === ${JSON.stringify(label)});
    if (!b) throw new Error('no button ' + ${JSON.stringify(label)});
    if (b.disabled) throw new Error('button disabled: ' + ${JSON.stringify(label)});
    b.click();
    return true;
  })()`);
  if (r.error) throw new Error(r.error);
};
// A real click of the mouse (the clipboard wants a user's gesture).
async function mouseClick(selector) {
  const rect = await value(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  for (const type of ['mousePressed', 'mouseReleased'])
    await main.send('Input.dispatchMouseEvent', { type, x: rect.x, y: rect.y, button: 'left', clickCount: 1 });
}
async function fill(selector, textValue) {
  const r = await main.eval(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, ${JSON.stringify(textValue)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);
  if (r.error) throw new Error(r.error);
}
async function shoot(name) {
  await sleep(500); // entrance animations
  const shot = await main.send('Page.captureScreenshot', { format: 'png' });
  mkdirSync(artefacts, { recursive: true });
  writeFileSync(join(artefacts, `${name}.png`), Buffer.from(shot.data, 'base64'));
}
// The whole X screen, for what lies outside the page (the folder dialog).
function shootScreen(name) {
  mkdirSync(artefacts, { recursive: true });
  const r = spawnSync(xHelper, ['screenshot', join(artefacts, `${name}.png`)], { encoding: 'utf8', env: process.env });
  if (r.status !== 0) throw new Error(`screenshot ${name}: ${r.stderr}`);
}
async function tokenOf({ username, password }) {
  const r = await fetch(srv.httpUrl + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username, password }) });
  return (await r.json()).data.token;
}
const storedBuilds = async () =>
  (await (await fetch(srv.httpUrl + '/api/admin/builds', { headers: { Authorization: `Bearer ${await tokenOf(admin)}` } })).json()).data;

before(async () => {
  build = mkdtempSync(join(tmpdir(), 'vyr-admin-locked-'));
  ftpRoot = mkdtempSync(join(tmpdir(), 'vyr-admin-ftp-plain-'));
  for (const [p, bytes] of Object.entries(FILES)) {
    mkdirSync(join(build, p, '..'), { recursive: true });
    writeFileSync(join(build, p), bytes);
  }
  chmodSync(join(build, LOCKED), 0o000);
  ensureCerts();
  ftp = await startFtp();
  srv = await startDevServer({
    accounts: [admin],
    args: ['--ftp-credentials', JSON.stringify({ host: '127.0.0.1', port: ftp.port, username: FTP_USER, password: FTP_PASSWORD })],
  });
  home = makeHome({ settings: { theme: 'dark' } });
  app = await App.start(home, {
    binary: realLauncher,
    wrap: WITHOUT_READ_OVERRIDE,
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpsUrl, VYR_CHANGELOG_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile },
  });
  main = await app.page('/index.html');
  // The page runs before its window is shown: the start-up sequence ends by
  // showing the main window and giving it the focus, which would put it over
  // a folder dialog opened before then.
  await until(async () => !(await app.targets()).some((t) => t.url.includes('splashscreen')), 'the splash window to close');
  await until(() => windowsByTitle(app.child.pid, 'VyR Launcher - Brimvale').some((w) => w.viewable), 'the main window shown');
  await until(() => exists('[data-testid="sign-in-form"]'), 'the sign-in form');
  await fill('input[placeholder="Username"]', admin.username);
  await fill('input[placeholder="Password"]', admin.password);
  await clickButton('Sign In');
  await until(async () => (await value(`document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null`)) === 'launcher', 'the launcher face', 40000);
  await until(() => exists('nav [data-tab="admin"]'), 'the administration tab');
  await main.eval(`document.querySelector('nav [data-tab="admin"]').click()`);
  await until(async () => (await text('[data-testid="admin-panel"] h2')) === 'Build Management', 'the build list');
});

after(async () => {
  await app?.stop();
  await srv?.stop();
  await ftp?.stop();
  home?.remove();
  if (build) {
    if (existsSync(join(build, LOCKED))) chmodSync(join(build, LOCKED), 0o755);
    rmSync(build, { recursive: true, force: true });
  }
  if (ftpRoot) rmSync(ftpRoot, { recursive: true, force: true });
});

test('Create Build on a folder with an unreadable subfolder shows the error and creates no build', async () => {
  await clickButton('Create Build');
  await until(() => exists('[data-testid="create-build-dialog"] form'), 'the create dialog');
  await fill('input[name="version"]', '3.3.5-locked');
  await clickButton('Browse', '[data-testid="create-build-dialog"]');
  // The dialog comes up with the focus in its folder name field.
  const [dialog] = await until(() => {
    const shown = windowsByTitle(app.child.pid, 'Select Source Folder').filter((w) => w.viewable);
    return shown.length ? shown : null;
  }, 'the folder dialog');
  await until(() => activeWindow() === Number(dialog.id), 'the folder dialog to have the focus', 10000);
  pressKeys('ctrl+a');
  typeText(build);
  assert.equal(activeWindow(), Number(dialog.id), 'the folder dialog kept the focus while it was typed into');
  shootScreen('admin-failures-0-folder-typed');
  pressKeys('Return');
  await until(async () => (await value(`document.querySelector('input[name="sourcePath"]').value`)) === build, 'the chosen folder');

  await main.eval(`document.querySelector('[data-testid="create-build-dialog"] button[type="submit"]').click()`);
  await until(() => exists('[data-testid="admin-notice"]'), 'the failure notice', 30000);
  assert.equal(await text('[data-testid="admin-notice"]'), `Failed to create build: Error walking directory: ${join(build, LOCKED)}: Permission denied`);
  assert.equal(await value(`document.querySelector('[data-testid="admin-notice"]').dataset.type`), 'error');
  // The dialog stays for another try, and the backend holds no build.
  assert.equal(await exists('[data-testid="create-build-dialog"] form'), true);
  assert.equal(await value(`document.querySelector('[data-testid="create-build-dialog"] button[type="submit"]').innerText.trim()`), 'Create Build');
  await shoot('admin-failures-1-unreadable-folder');
  assert.deepEqual(await storedBuilds(), []);
  assert.equal(await value(`document.querySelectorAll('[data-testid="build-card"]').length`), 0);

  // Readable again: the same dialog makes the build, with every file.
  chmodSync(join(build, LOCKED), 0o755);
  await main.eval(`document.querySelector('[data-testid="create-build-dialog"] button[type="submit"]').click()`);
  await until(async () => !(await exists('[data-testid="create-build-dialog"]')), 'the dialog to close', 60000);
  const [stored] = await storedBuilds();
  assert.deepEqual(Object.keys(stored.manifest_data.files).sort(), Object.keys(FILES).sort());
  assert.equal(stored.status, 'ready');
});

test('"Copy All" of the manifest viewer puts the manifest text on the X clipboard', async () => {
  await until(async () => (await value(`document.querySelectorAll('[data-testid="build-card"]').length`)) === 1, 'the build card');
  const [stored] = await storedBuilds();
  await main.eval(`document.querySelector('[data-testid="build-card"] button[aria-label="View manifest"]').click()`);
  await until(() => exists('[data-testid="manifest-viewer"] [data-testid="json-viewer"]'), 'the manifest viewer');
  const copyAll = await value(`(() => {
    const b = [...document.querySelectorAll('[data-testid="manifest-viewer"] button')].find((x) => x.innerText.trim() === 'Copy All');
    b.setAttribute('data-copy-all', '');
    return !!b;
  })()`);
  assert.ok(copyAll);
  await mouseClick('[data-copy-all]');
  await until(async () => (await value(`document.querySelector('[data-copy-all]').innerText.trim()`)) === 'Copied!', 'the Copied! mark', 5000);
  await shoot('admin-failures-2-copied');
  const want = JSON.stringify(stored.manifest_data, null, 2);
  const clipboard = await until(() => {
    const r = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', env: process.env, timeout: 5000 });
    return r.status === 0 && r.stdout === want ? r.stdout : null;
  }, 'the manifest on the clipboard', 10000);
  assert.equal(JSON.parse(clipboard).version, '3.3.5-locked');
  await main.eval(`document.querySelector('[data-testid="manifest-viewer"] button[aria-label="Close"]').click()`);
});

test('a deployment to an FTP server without TLS shows in the banner that it is not encrypted', async () => {
  await main.eval(`(() => {
    window.__banner = [];
    new MutationObserver(() => {
      const b = document.querySelector('[data-testid="deploy-banner"]');
      if (b) window.__banner.push(b.innerText);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;
  })()`);
  await clickButton('Deploy', '[data-testid="build-card"]');
  await until(() => exists('[data-testid="deploy-dialog"]'), 'the deployment dialog');
  await clickButton('Start Verification', '[data-testid="deploy-dialog"]');
  await until(() => exists('[data-testid="verification-results"]'), 'the verification results');
  await clickButton('Deploy Files', '[data-testid="deploy-dialog"]');
  await until(() => exists('[data-testid="deploy-unencrypted"]'), 'the unencrypted warning in the banner', 20000);
  const warning = await text('[data-testid="deploy-unencrypted"]');
  assert.match(warning, /Not encrypted: the FTP server offers no TLS, so the password and the files travel in plain FTP\./);
  assert.match(await text('[data-testid="deploy-banner"]'), /Uploading files\.\.\./);
  await shoot('admin-failures-3-unencrypted-banner');
  await until(async () => /Deployment completed successfully!/.test((await text('[data-testid="admin-notice"]')) ?? ''), 'the outcome notice', 60000);
  assert.equal(await text('[data-testid="admin-notice"]'), `Deployment completed successfully! ${Object.keys(FILES).length} files uploaded, 0 files deleted. ${warning.trim()}`);
  await shoot('admin-failures-4-unencrypted-outcome');
  // Plain FTP indeed, and every file arrived whole.
  const trace = ftp.trace();
  assert.match(trace, /^AUTH TLS$/m);
  assert.doesNotMatch(trace, /^PROT P$/m);
  for (const [p, bytes] of Object.entries(FILES)) assert.equal(sha256(readFileSync(join(ftpRoot, p))), sha256(bytes), p);
});
