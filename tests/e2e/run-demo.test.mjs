// The README's run command as a newcomer meets it: scripts/run.sh makes the
// demo, starts the devserver and the launcher against it, and the devserver
// goes when the launcher exits. (Installing and building are skipped: the
// suite runs on the build it tests.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App, makeHome, until } from './harness.mjs';

const root = resolve(import.meta.dirname, '../..');
const buildDir = resolve(root, process.env.BUILD_DIR || 'build');
const artefacts = join(buildDir, 'test-results');

// Direct children of a process: [{ pid, comm }], from /proc (no ps needed).
function children(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    if (ppid === pid) out.push({ pid: Number(name), comm });
  }
  return out;
}
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

test('run.sh serves the demo on loopback, the launcher reaches the sign-in face, and the devserver ends with it', async () => {
  const home = makeHome();
  const app = await App.start(home, {
    binary: join(root, 'scripts', 'run.sh'),
    extraEnv: { BUILD_DIR: buildDir, VYR_RUN_NO_BUILD: '1' },
  });
  let serverPid;
  try {
    const banner = await until(() => {
      const m = app.output.match(/Local devserver on (http:\/\/127\.0\.0\.1:\d+)/);
      const u = app.output.match(/user name: (\S+)/);
      const p = app.output.match(/password: +(\S+)/);
      return m && u && p ? { base: m[1], username: u[1], password: p[1] } : null;
    }, 'the demo banner');

    // The devserver answers with the demo build and the printed account.
    const manifest = await (await fetch(banner.base + '/manifest.json')).json();
    assert.ok(manifest.files['Brimvale-VyR.exe'], Object.keys(manifest.files).join());
    assert.ok(manifest.files['Data/common.MPQ'].size > 0);
    assert.ok(manifest.files['Data/common.MPQ'].url.startsWith(banner.base + '/files/'));
    const login = await fetch(banner.base + '/api/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: banner.password, username: banner.username }),
    });
    assert.equal(login.status, 200);
    assert.ok(existsSync(join(buildDir, 'demo', 'game-build', 'Brimvale-VyR.exe')));
    // The changelog card reads the devserver's document, and the banner tells the road.
    assert.equal((await fetch(banner.base + '/changelog.json')).status, 200);
    // The demo serves no control routes: nothing there mints a token or
    // reads the request log, also not through the page's HTTP facility.
    for (const [method, path] of [['POST', '/__control/tokens/issue'], ['GET', '/__control/requests'], ['GET', '/__control/state']])
      assert.equal((await fetch(banner.base + path, { method, body: method === 'POST' ? '{"username":"demo","iat":0,"exp":9999999999}' : undefined })).status, 404, path);
    await until(() => /Sign in, press Install Now/.test(app.output), 'the road in the banner');

    const kids = children(app.child.pid);
    const server = kids.find((k) => k.comm === 'vyr-devserver');
    const launcher = kids.find((k) => k.comm.startsWith('vyr-launcher'));
    assert.ok(server && launcher, JSON.stringify(kids));
    serverPid = server.pid;

    const main = await app.page('/index.html');
    await until(async () => (await main.eval(`document.querySelector('[data-testid="launcher"]')?.dataset.face`)).value === 'sign-in',
      'the sign-in face', 60000);
    const shot = await main.send('Page.captureScreenshot', { format: 'png' });
    mkdirSync(artefacts, { recursive: true });
    writeFileSync(join(artefacts, 'run-demo-sign-in.png'), Buffer.from(shot.data, 'base64'));
    main.close();

    // The launcher exits; run.sh stops the devserver and ends.
    process.kill(launcher.pid, 'SIGTERM');
    assert.notEqual(await app.waitExit(20000), null, 'run.sh ended');
    await until(() => !alive(serverPid), 'the devserver to end', 10000);
    await assert.rejects(fetch(banner.base + '/latest.json'));
  } finally {
    await app.stop();
    if (serverPid && alive(serverPid)) process.kill(serverPid, 'SIGKILL');
    home.remove();
  }
});
