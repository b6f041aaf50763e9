// Starts the devserver (build/devserver/vyr-devserver) on a free loopback
// port for a test, with this build folder's throw-away certificates:
//
//   const srv = await startDevServer({ buildDir, accounts: [{ username, email, password }] });
//   await fetch(srv.httpUrl + '/manifest.json');
//   await srv.control('POST', '/__control/faults', { path: '/manifest.json', status: 503 });
//   await srv.stop();
//
// `cert` is 'loopback' (default; 127.0.0.1, ::1 and localhost, signed by
// srv.caFile), 'other-host', 'other-ca' or 'none' (plain HTTP only).
// `port` asks for that port (a restart where the launcher still points);
// `tokenKeyFile` keeps the signing key there, so tokens outlive a restart.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { freePort } from './ports.mjs';

const root = resolve(import.meta.dirname, '../..');
const buildDir = join(root, process.env.BUILD_DIR || 'build');
export const devserverBin = process.env.VYR_DEVSERVER_BIN || join(buildDir, 'devserver', 'vyr-devserver');
export const certsDir = process.env.VYR_TEST_CERTS_DIR || join(buildDir, 'test-certs');

const live = new Set();
process.on('exit', () => { for (const c of live) c.kill('SIGKILL'); });

export function ensureCerts() {
  if (!existsSync(join(certsDir, 'ready'))) {
    const r = spawnSync('bash', [join(root, 'tests/support/make_test_certs.sh'), certsDir], { stdio: 'inherit' });
    if (r.status !== 0) throw new Error('cannot make the test certificates');
  }
  return {
    caFile: join(certsDir, 'ca.pem'),
    otherCaFile: join(certsDir, 'other-ca.pem'),
  };
}

const certFiles = { loopback: 'server', 'other-host': 'other-host', 'other-ca': 'other-ca-server' };

export async function startDevServer({ cert = 'loopback', buildDir: build, accounts, args = [], port: wantPort, tokenKeyFile } = {}) {
  wantPort ??= await freePort();
  const dir = mkdtempSync(join(tmpdir(), 'vyr-devserver-'));
  const portFile = join(dir, 'port');
  // Tests drive the server through its control routes, which are off unless asked for.
  const argv = ['--port', String(wantPort), '--port-file', portFile, '--control'];
  if (tokenKeyFile) argv.push('--token-key-file', tokenKeyFile);
  const { caFile, otherCaFile } = ensureCerts();
  if (cert !== 'none') {
    const base = certFiles[cert];
    if (!base) throw new Error(`unknown cert ${cert}`);
    argv.push('--cert', join(certsDir, `${base}.pem`), '--key', join(certsDir, `${base}.key`));
  }
  if (build) argv.push('--build-dir', build);
  if (accounts) {
    const f = join(dir, 'accounts.json');
    writeFileSync(f, typeof accounts === 'string' ? accounts : JSON.stringify(accounts));
    argv.push('--accounts', f);
  }
  argv.push(...args);
  const child = spawn(devserverBin, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
  live.add(child);
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  let exited = false;
  const exitPromise = new Promise((res) => child.on('exit', (code, signal) => {
    exited = true;
    live.delete(child);
    res(code ?? signal);
  }));

  const end = Date.now() + 15000;
  while (!existsSync(portFile)) {
    if (exited || Date.now() > end) {
      child.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
      throw new Error(`devserver did not start:\n${output}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  const port = Number(readFileSync(portFile, 'utf8').trim());
  const httpUrl = `http://127.0.0.1:${port}`;

  // One request to the control routes; resolves with { status, body, json }.
  async function control(method, path, body) {
    const init = { method, headers: {} };
    if (body !== undefined) {
      init.body = typeof body === 'string' ? body : JSON.stringify(body);
      init.headers['Content-Type'] = 'application/json';
    }
    const r = await fetch(httpUrl + path, init);
    const text = await r.text();
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    return { status: r.status, body: text, json };
  }

  return {
    port,
    pid: child.pid,
    httpUrl,
    httpsUrl: `https://127.0.0.1:${port}`,
    wsUrl: `ws://127.0.0.1:${port}`,
    caFile,
    otherCaFile,
    get output() { return output; },
    get exited() { return exited; },
    control,
    setFaults: (rules) => control('POST', '/__control/faults', rules),
    reset: () => control('POST', '/__control/reset'),
    counters: async () => (await control('GET', '/__control/counters')).json,
    requests: async () => (await control('GET', '/__control/requests')).json.requests,
    async stop() {
      if (!exited) {
        child.kill('SIGTERM');
        const t = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exitPromise;
        clearTimeout(t);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
