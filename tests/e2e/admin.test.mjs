// The administration panel of the shipped launcher against the devserver and
// a loopback FTP server (pyftpdlib, explicit TLS), as an administrator meets
// it: sign in, open the panel, create a build from a folder chosen in the
// real picker, find it in the list, read its manifest, verify it against the
// manifest the CDN serves now (the previous deployment), deploy it with the
// banner following the deployment's events (a first try failing at its
// last large file, leaving the old build whole, then the switch to the new
// build shown), and find the FTP server's tree equal to the build byte for
// byte. A player who signs in never sees the
// panel, and the devserver refuses the player's administration requests.
// Screenshots of each stage are kept under the build folder's test-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { App, makeHome, pressKeys, realLauncher, sleep, until } from './harness.mjs';
import { certsDir, ensureCerts, startDevServer } from './devserver.mjs';

const root = resolve(import.meta.dirname, '../..');
const artefacts = join(root, process.env.BUILD_DIR || 'build', 'test-results');
const PICKER_TITLE = 'Select Source Folder';
const FTP_USER = 'deployer';
const FTP_PASSWORD = 'ftp-' + randomBytes(6).toString('hex');
const accounts = [
  { username: 'root', email: 'root@example.test', password: 'root-Passw0rd!', id: 7, role: 'admin' },
  { username: 'ana', email: 'ana@example.test', password: 'ana-Passw0rd!', id: 41 },
];
const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', env: process.env });
const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

// Every regular file under a folder, by its path relative to it.
function tree(dir) {
  const out = {};
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out[relative(dir, p)] = readFileSync(p);
    }
  };
  walk(dir);
  return out;
}

// The files of the build that a manifest lists (the generation passes over some).
const deployable = () => Object.fromEntries(Object.entries(tree(build)).filter(([p]) => !SKIPPED.includes(p)));

// The previous deployment (what the CDN serves and the FTP server holds) and
// the new build: one file kept, one changed, one gone, some new ones, a
// nested folder and a name with blanks and markup in it.
const KEPT = 'Data/common.MPQ';
const CHANGED = 'Data/patch.MPQ';
const GONE = 'Data/old-patch.MPQ';
const MARKUP = 'Data/Read me <img src=x onerror=alert(1)>.txt';
// Large enough, against the server's read limit, for the banner to move
// within it.
const BIG = 'Data/enUS/big-patch.MPQ';
const TEMP_BIG = BIG.replace(/[^/]+$/, (name) => `.${name}.vyr-part`);
const FTP_READ_LIMIT = 4_000_000;
// Passed over by the manifest generation, so never deployed.
const SKIPPED = ['Interface/FrameXML/ui.lua', 'Data/enUS/session.log'];
let previous, build, ftpRoot, srv, ftp, home;

function startFtp() {
  const dir = mkdtempSync(join(tmpdir(), 'vyr-ftp-peer-'));
  const portFile = join(dir, 'port');
  const trace = join(dir, 'trace');
  // Debian's own Python, which has the pyftpdlib package.
  const child = spawn('/usr/bin/python3', [
    join(root, 'tests/support/ftp_peer.py'), '--root', ftpRoot, '--port-file', portFile,
    '--user', FTP_USER, '--password', FTP_PASSWORD,
    '--tls', join(certsDir, 'server.pem'), join(certsDir, 'server.key'),
    '--trace', trace, '--quiet',
    // Each store and rename waits a little, so the banner can be watched.
    '--delay', 'STOR=0.4', '--delay', 'RNTO=0.3', '--read-limit', String(FTP_READ_LIMIT),
    // The first deployment fails at the large file's store.
    '--refuse-once', `STOR=${TEMP_BIG}`,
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

before(async () => {
  previous = mkdtempSync(join(tmpdir(), 'vyr-admin-previous-'));
  build = mkdtempSync(join(tmpdir(), 'vyr-admin-build-'));
  ftpRoot = mkdtempSync(join(tmpdir(), 'vyr-admin-ftp-'));
  for (const d of [previous, build]) mkdirSync(join(d, 'Data', 'enUS'), { recursive: true });
  const common = randomBytes(400_000);
  writeFileSync(join(previous, KEPT), common);
  writeFileSync(join(previous, CHANGED), randomBytes(200_000));
  writeFileSync(join(previous, GONE), randomBytes(50_000));
  writeFileSync(join(previous, 'Brimvale-VyR.exe'), 'old client\n');
  writeFileSync(join(build, KEPT), common);
  writeFileSync(join(build, CHANGED), randomBytes(250_000));
  writeFileSync(join(build, 'Brimvale-VyR.exe'), 'new client\n');
  writeFileSync(join(build, 'Data', 'enUS', 'realmlist.wtf'), 'SET realmlist "127.0.0.1"\n');
  writeFileSync(join(build, 'Data', 'enUS', 'locale.MPQ'), randomBytes(300_000));
  writeFileSync(join(build, BIG), randomBytes(8_000_000));
  writeFileSync(join(build, MARKUP), 'text\n');
  for (const p of SKIPPED) {
    mkdirSync(join(build, p, '..'), { recursive: true });
    writeFileSync(join(build, p), 'local only\n');
  }
  // The FTP server holds the previous deployment.
  cpSync(previous, ftpRoot, { recursive: true });

  ensureCerts();
  ftp = await startFtp();
  srv = await startDevServer({
    buildDir: previous,
    accounts,
    args: ['--ftp-credentials', JSON.stringify({ host: '127.0.0.1', port: ftp.port, username: FTP_USER, password: FTP_PASSWORD })],
  });
  writeFileSync(join(ftpRoot, 'manifest.json'), await (await fetch(srv.httpUrl + '/manifest.json')).text());
  home = makeHome({ settings: { theme: 'dark' } });
});
after(async () => {
  await srv?.stop();
  await ftp?.stop();
  home?.remove();
  for (const d of [previous, build, ftpRoot]) if (d) rmSync(d, { recursive: true, force: true });
});

async function launch() {
  const app = await App.start(home, {
    binary: realLauncher,
    // The page's own socket takes plain ws on loopback; the native side and
    // the HTTP facility take https towards the CDN with the test CA.
    extraEnv: { VYR_BACKEND_URL: srv.httpUrl, VYR_CDN_URL: srv.httpsUrl, VYR_CHANGELOG_URL: srv.httpsUrl, VYR_CA_FILE: srv.caFile },
  });
  const main = await app.page('/index.html');
  // Alerts would stop the page; they are recorded instead.
  await main.eval(`(window.__alerts = [], window.alert = (m) => window.__alerts.push(String(m)), true)`);
  return { app, main };
}

const value = async (main, expr) => (await main.eval(expr)).value;
const exists = (main, selector) => value(main, `!!document.querySelector(${JSON.stringify(selector)})`);
const text = (main, selector) => value(main, `document.querySelector(${JSON.stringify(selector)})?.innerText ?? null`);
// The text with each run of white space (line breaks between boxes too) as one blank.
const flat = async (main, selector) => ((await text(main, selector)) ?? '').replace(/\s+/g, ' ').trim();
const face = (main) => value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null`);
// A button by its visible text, inside an optional container.
const clickButton = async (main, label, within = 'body') => {
  const r = await main.eval(`(() => {
    const b = [...document.querySelector(${JSON.stringify(within)}).querySelectorAll('button')].find((x) => x.innerText.trim() === ${JSON.stringify(label)});
    if (!b) throw new Error('no button ' + ${JSON.stringify(label)});
    if (b.disabled) throw new Error('button disabled: ' + ${JSON.stringify(label)});
    b.click();
    return true;
  })()`);
  if (r.error) throw new Error(r.error);
};

async function shoot(main, name) {
  // Let entrance animations finish first.
  await sleep(500);
  const shot = await main.send('Page.captureScreenshot', { format: 'png' });
  mkdirSync(artefacts, { recursive: true });
  writeFileSync(join(artefacts, `${name}.png`), Buffer.from(shot.data, 'base64'));
}

async function fill(main, selector, textValue) {
  const r = await main.eval(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, ${JSON.stringify(textValue)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);
  if (r.error) throw new Error(r.error);
}

async function signIn(main, { username, password }) {
  await until(() => exists(main, '[data-testid="sign-in-form"]'), 'the sign-in form');
  await fill(main, 'input[placeholder="Username"]', username);
  await fill(main, 'input[placeholder="Password"]', password);
  await clickButton(main, 'Sign In');
  await until(async () => (await face(main)) === 'launcher', 'the launcher face', 40000);
}

// Every "deployment-progress" payload the page gets, and each state of the
// banner as it is drawn (its status, bar width and byte line).
const watchDeployment = (main) =>
  main.eval(`(() => {
    window.__events = [];
    window.__banner = [];
    window.__VYR__.event.listen('deployment-progress', (e) => window.__events.push(e.payload));
    const seen = () => {
      const b = document.querySelector('[data-testid="deploy-banner"]');
      if (!b) return;
      const state = { text: b.innerText, width: b.querySelector('[data-testid="deploy-bar"]').style.width };
      const last = window.__banner[window.__banner.length - 1];
      if (!last || last.text !== state.text || last.width !== state.width) window.__banner.push(state);
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    return true;
  })()`);

test('an administrator creates, inspects, verifies and deploys a build; the FTP tree equals it', async () => {
  let secondFrom = 0; // where the second deployment begins in the FTP trace
  const { app, main } = await launch();
  try {
    await signIn(main, accounts[0]);
    await until(() => exists(main, 'nav [data-tab="admin"]'), 'the administration tab');
    await main.eval(`document.querySelector('nav [data-tab="admin"]').click()`);
    await until(() => exists(main, '[data-testid="admin-panel"]'), 'the administration panel');
    await until(async () => (await text(main, '[data-testid="admin-panel"] h2')) === 'Build Management', 'the build list');
    assert.equal(await value(main, `document.querySelectorAll('[data-testid="build-card"]').length`), 0);
    await shoot(main, 'admin-1-panel');

    // Create a build from the folder chosen in the real picker.
    await clickButton(main, 'Create Build');
    await until(() => exists(main, '[data-testid="create-build-dialog"] form'), 'the create dialog');
    await fill(main, 'input[name="version"]', '3.3.5-e2e');
    await fill(main, 'textarea[name="description"]', 'Spring patch <script>alert(1)</script> & <b>fixes</b>');
    await clickButton(main, 'Browse', '[data-testid="create-build-dialog"]');
    const dialog = await until(() => xdotool('search', '--name', `^${PICKER_TITLE}$`).stdout.trim().split('\n')[0], 'the folder dialog');
    await until(() => {
      xdotool('windowactivate', '--sync', dialog);
      return Number(xdotool('getactivewindow').stdout.trim()) === Number(dialog);
    }, 'the dialog active', 10000);
    xdotool('key', '--window', dialog, 'ctrl+a');
    xdotool('type', '--window', dialog, '--delay', '20', build);
    pressKeys('Return');
    await until(async () => (await value(main, `document.querySelector('input[name="sourcePath"]').value`)) === build, 'the chosen folder');
    assert.equal(await text(main, '[data-testid="create-build-dialog"] form .text-xs'), `Selected: ${build}`);
    await shoot(main, 'admin-2-create');
    await main.eval(`document.querySelector('[data-testid="create-build-dialog"] button[type="submit"]').click()`);
    await until(async () => !(await exists(main, '[data-testid="create-build-dialog"]')), 'the dialog to close', 60000);

    // The list shows it, with the account that made it.
    await until(async () => (await value(main, `document.querySelectorAll('[data-testid="build-card"]').length`)) === 1, 'the new build');
    const card = await text(main, '[data-testid="build-card"]');
    const files = Object.keys(deployable()).length;
    const [stored] = (await (await fetch(srv.httpUrl + '/api/admin/builds', { headers: { Authorization: `Bearer ${await tokenOf(accounts[0])}` } })).json()).data;
    assert.equal(stored.created_by, 'root');
    assert.equal(stored.source_path, build);
    assert.deepEqual(Object.keys(stored.manifest_data.files).sort(), Object.keys(deployable()).sort(), app.output);
    assert.equal(stored.file_count, files);
    assert.match(card, /3\.3\.5-e2e/);
    assert.match(card, /\bready\b/);
    assert.match(card, new RegExp(`${files} files`));
    assert.match(card, /Created by root/);
    // Text stays text.
    assert.match(card, /Spring patch <script>alert\(1\)<\/script> & <b>fixes<\/b>/);
    assert.equal(await value(main, `document.querySelector('[data-testid="build-card"] script, [data-testid="build-card"] b') === null`), true);
    await shoot(main, 'admin-3-list');

    // The manifest viewer: the generated manifest, its entries as text.
    await main.eval(`document.querySelector('[data-testid="build-card"] button[aria-label="View manifest"]').click()`);
    await until(() => exists(main, '[data-testid="manifest-viewer"] [data-testid="json-viewer"]'), 'the manifest viewer');
    const viewer = await flat(main, '[data-testid="manifest-viewer"]');
    const totalBytes = Object.values(deployable()).reduce((n, b) => n + b.length, 0);
    assert.ok(viewer.includes(`3.3.5-e2e - ${files} files, ${(totalBytes / 1024 / 1024).toFixed(1)} MB`), viewer);
    assert.ok(viewer.includes(`"files": {${files} properties}`), viewer);
    assert.ok(viewer.includes(`"${MARKUP}": {4 properties}`), viewer);
    assert.match(viewer, /"version": "3\.3\.5-e2e"/);
    // Open one entry: its digest is the file's.
    await main.eval(`[...document.querySelectorAll('[data-testid="json-row"]')].find((r) => r.innerText.startsWith(${JSON.stringify(`"${CHANGED}"`)})).querySelector('button').click()`);
    await until(async () => (await flat(main, '[data-testid="manifest-viewer"]')).includes(`"hash": "${sha256(readFileSync(join(build, CHANGED)))}"`), 'the opened entry');
    assert.equal(await value(main, `document.querySelector('[data-testid="manifest-viewer"] img') === null`), true);
    await shoot(main, 'admin-4-manifest');
    await main.eval(`document.querySelector('[data-testid="manifest-viewer"] button[aria-label="Close"]').click()`);

    // Verification against the manifest the CDN serves (the previous deployment).
    await clickButton(main, 'Deploy', '[data-testid="build-card"]');
    await until(() => exists(main, '[data-testid="deploy-dialog"]'), 'the deployment dialog');
    await clickButton(main, 'Start Verification', '[data-testid="deploy-dialog"]');
    await until(() => exists(main, '[data-testid="verification-results"]'), 'the verification results');
    assert.match(await text(main, '[data-testid="verification-results"]'), /Found existing CDN manifest with 1 unchanged files\./);
    assert.match(await text(main, '[data-testid="tile-skip"]'), /^Files to Skip\s+1\s+Unchanged files$/);
    assert.match(await text(main, '[data-testid="tile-upload"]'), new RegExp(`^Files to Upload\\s+${files - 1}\\s+New or modified files$`));
    const uploadBytes = Object.entries(deployable()).filter(([p]) => p !== KEPT).reduce((n, [, b]) => n + b.length, 0);
    assert.match(await text(main, '[data-testid="tile-size"]'), new RegExp(`${(uploadBytes / 1024 / 1024).toFixed(1)} MB`));
    const changed = await value(main, `[...document.querySelectorAll('[data-testid="changed-file"]')].map((r) => r.innerText.replace(/\\s+/, ' '))`);
    assert.deepEqual(changed.slice().sort(), [
      `deleted ${GONE}`,
      `modified ${CHANGED}`,
      'modified Brimvale-VyR.exe',
      `new ${MARKUP}`,
      'new Data/enUS/locale.MPQ',
      `new ${BIG}`,
      'new Data/enUS/realmlist.wtf',
    ].sort());
    await shoot(main, 'admin-5-verified');

    // A first try fails at the large file's store: the notice says why (the
    // server's words, once), and the origin keeps its old build byte for
    // byte (every file and the manifest) with no temporary file: what was
    // staged before the failure is deleted again.
    const oldTree = tree(ftpRoot);
    await clickButton(main, 'Deploy Files', '[data-testid="deploy-dialog"]');
    await until(() => exists(main, '[data-testid="admin-notice"][data-type="error"]'), 'the failure notice', 60000);
    assert.equal(await text(main, '[data-testid="admin-notice"]'), `Deployment failed: Failed to upload file ${BIG}: 550 Refused by test peer.`);
    await until(async () => !(await exists(main, '[data-testid="deploy-banner"]')), 'the banner to go after the failure', 5000);
    await shoot(main, 'admin-5b-failed');
    const afterFailure = tree(ftpRoot);
    assert.deepEqual(Object.keys(afterFailure).sort(), Object.keys(oldTree).sort());
    for (const [p, bytes] of Object.entries(oldTree)) assert.ok(afterFailure[p].equals(bytes), p);
    assert.doesNotMatch(ftp.trace(), /^RN(FR|TO) /m);
    // The card's Deploy starts again from the verification.
    await clickButton(main, 'Deploy', '[data-testid="build-card"]');
    await until(() => exists(main, '[data-testid="deploy-dialog"]'), 'the deployment dialog again');
    await clickButton(main, 'Start Verification', '[data-testid="deploy-dialog"]');
    await until(() => exists(main, '[data-testid="verification-results"]'), 'the verification results again');

    // Deploy: the banner follows the events until the notice.
    secondFrom = ftp.trace().length;
    await watchDeployment(main);
    await clickButton(main, 'Deploy Files', '[data-testid="deploy-dialog"]');
    await until(() => exists(main, '[data-testid="deploy-banner"]'), 'the deploy banner');
    await until(async () => /Uploading files\.\.\./.test((await text(main, '[data-testid="deploy-banner"]')) ?? ''), 'the upload in the banner', 20000);
    await until(async () => (await value(main, 'window.__events.length')) >= 2, 'a second event', 20000);
    await shoot(main, 'admin-6-deploying');
    // Within the large file the bar and the MB line move.
    await until(
      async () => (await value(main, `window.__events.filter((e) => e.current_file === ${JSON.stringify(BIG)}).length`)) >= 3,
      'progress within the large file',
      30000,
    );
    assert.match(await text(main, '[data-testid="deploy-banner"]'), new RegExp(`Current: ${BIG}`));
    await shoot(main, 'admin-6b-within-file');
    // The switch: the banner says when the new build goes live.
    await until(async () => /Switching to the new build\.\.\./.test((await text(main, '[data-testid="deploy-banner"]')) ?? ''), 'the switch in the banner', 60000);
    await shoot(main, 'admin-6c-switching');
    await until(() => exists(main, '[data-testid="admin-notice"][data-type="success"]'), 'the outcome notice', 60000);
    assert.equal(await text(main, '[data-testid="admin-notice"]'), `Deployment completed successfully! ${files - 1} files uploaded, 1 files deleted.`);
    assert.equal(await value(main, `document.querySelector('[data-testid="admin-notice"]').dataset.type`), 'success');
    // The banner slides out.
    await until(async () => !(await exists(main, '[data-testid="deploy-banner"]')), 'the banner to go', 5000);

    const all = await value(main, 'window.__events');
    const banner = await value(main, 'window.__banner');
    // Events within a file repeat its announcement with more bytes, each
    // within the file's own size; the announcements alone follow the files.
    const events = all.filter((e, i) => i === 0 || e.current_file !== all[i - 1].current_file || e.files_uploaded !== all[i - 1].files_uploaded);
    const within = all.filter((e) => e.current_file === BIG);
    assert.ok(within.length >= 3, JSON.stringify(within));
    const bigSize = readFileSync(join(build, BIG)).length;
    for (let i = 1; i < within.length; i++) {
      assert.ok(within[i].bytes_uploaded > within[i - 1].bytes_uploaded, JSON.stringify(within));
      assert.ok(within[i].bytes_uploaded - within[0].bytes_uploaded <= bigSize, JSON.stringify(within));
    }
    assert.deepEqual(events.map((e) => e.status), [
      ...Array(files - 1).fill('Uploading files...'),
      'Uploading manifest...',
      'Switching to the new build...',
      'Deleting old files...',
    ]);
    assert.deepEqual(events.map((e) => e.files_uploaded), [...Array.from({ length: files - 1 }, (_, i) => i), files - 1, files - 1, files - 1]);
    assert.ok(events.every((e) => e.total_files === files - 1 && e.total_bytes === uploadBytes));
    // Each event showed in the banner: its status, file and bar (by bytes;
    // the page keeps six significant digits of a width).
    for (const e of events) {
      const pct = (e.bytes_uploaded * 100) / e.total_bytes;
      assert.ok(
        banner.some((b) => b.text.includes(e.status) && b.text.includes(`Current: ${e.current_file}`) && Math.abs(parseFloat(b.width) - pct) < 1e-3),
        `the banner never showed ${JSON.stringify(e)}; it showed ${JSON.stringify(banner)}`,
      );
    }
    assert.ok(banner.some((b) => /Getting FTP credentials\.\.\./.test(b.text)), JSON.stringify(banner));

    // The build is marked deployed by the signed-in administrator.
    await until(async () => /\bdeployed\b/.test(await text(main, '[data-testid="build-status"]')), 'the deployed status');
    assert.match(await text(main, '[data-testid="build-card"]'), /Deployed by root/);
    assert.equal(await value(main, `[...document.querySelectorAll('[data-testid="build-card"] button')].map((b) => b.getAttribute('aria-label') || b.innerText.trim()).join(',')`), 'View manifest');
    await shoot(main, 'admin-7-deployed');
    assert.deepEqual(await value(main, 'window.__alerts'), []);
  } finally {
    await app.stop();
  }

  // The FTP server's tree is the build and its manifest, nothing else.
  const served = tree(ftpRoot);
  const want = deployable();
  assert.equal(Object.keys(want).length, Object.keys(tree(build)).length - SKIPPED.length);
  assert.deepEqual(Object.keys(served).sort(), [...Object.keys(want), 'manifest.json'].sort());
  for (const [p, bytes] of Object.entries(want)) assert.ok(served[p].equals(bytes), p);
  const manifest = JSON.parse(served['manifest.json'].toString('utf8'));
  assert.equal(manifest.version, '3.3.5-e2e');
  assert.deepEqual(Object.keys(manifest.files).sort(), Object.keys(want).sort());
  for (const [p, bytes] of Object.entries(want)) {
    assert.equal(manifest.files[p].hash, sha256(bytes), p);
    assert.equal(manifest.files[p].size, bytes.length, p);
  }
  // Over TLS, with the account handed out by the devserver.
  const trace = ftp.trace();
  assert.match(trace, /^AUTH TLS$/m);
  assert.match(trace, new RegExp(`^USER ${FTP_USER}$`, 'm'));
  assert.ok(!trace.includes(FTP_PASSWORD));
  assert.match(trace, new RegExp(`^DELE ${GONE}$`, 'm'));
  // Every file went to a temporary name beside it and was renamed to its
  // name, all renames after every store; the manifest the same way, last.
  const second = trace.slice(secondFrom);
  const stores = [...second.matchAll(/^STOR (.*)$/gm)].map((m) => m[1]);
  assert.equal(stores.length, Object.keys(deployable()).length);
  for (const s of stores) assert.match(s, /(^|\/)\.[^/]+\.vyr-part$/);
  const renamed = [...second.matchAll(/^RNTO (.*)$/gm)].map((m) => m[1]);
  assert.deepEqual(renamed.slice().sort(), [...Object.keys(deployable()).filter((p) => p !== KEPT), 'manifest.json'].sort());
  assert.equal(renamed.at(-1), 'manifest.json');
  const lastStore = second.lastIndexOf('\nSTOR ');
  assert.ok(lastStore < second.indexOf('\nRNFR '), 'a rename before the last store');
});

async function tokenOf({ username, password }) {
  const r = await fetch(srv.httpUrl + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  return (await r.json()).data.token;
}

test('a player never sees the panel, and the devserver refuses the player\'s administration requests', async () => {
  await srv.control('DELETE', '/__control/requests');
  home.remove();
  home = makeHome({ settings: { theme: 'dark' } });
  const { app, main } = await launch();
  try {
    await signIn(main, accounts[1]);
    await sleep(1500);
    const tabs = await value(main, `[...document.querySelectorAll('nav [data-tab]')].map((t) => t.dataset.tab)`);
    assert.ok(tabs.length > 0 && !tabs.includes('admin'), JSON.stringify(tabs));
    assert.equal(await exists(main, '[data-testid="admin-panel"]'), false);
    await shoot(main, 'admin-8-player');

    // The native administrator check asked and was refused.
    const adminRequests = (await srv.requests()).filter((r) => r.path.startsWith('/api/admin/'));
    assert.ok(adminRequests.length > 0);
    assert.deepEqual([...new Set(adminRequests.map((r) => r.path))], ['/api/admin/users/profile']);

    // The player's own token, sent through the page's HTTP facility: refused.
    const token = await tokenOf(accounts[1]);
    const statuses = await value(main, `Promise.all(['/api/admin/builds', '/api/admin/cdn/ftp-credentials', '/api/admin/users'].map((p) =>
      window.__VYR__.http.fetch(${JSON.stringify(srv.httpUrl)} + p, { headers: { Authorization: 'Bearer ' + ${JSON.stringify(token)} } }).then((r) => r.status)))`);
    assert.deepEqual(statuses, [403, 403, 403]);
    const create = await fetch(srv.httpUrl + '/api/admin/builds', {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ version: 'x', source_path: '/', description: '', cdn_base_url: '', file_count: 0, total_size: 0 }),
    });
    assert.equal(create.status, 403);
    // The facility reaches only the configured addresses.
    const elsewhere = await main.eval(`window.__VYR__.http.fetch('http://127.0.0.1:9/api/admin/builds').then((r) => 'answered ' + r.status)`);
    assert.ok(elsewhere.error, JSON.stringify(elsewhere));
    assert.deepEqual(await value(main, 'window.__alerts'), []);
  } finally {
    await app.stop();
  }
});
