// Starts the real launcher under the X server of the test script (DISPLAY),
// with throw-away HOME and XDG folders, and drives its pages over the
// DevTools protocol on a loopback port.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, rmSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { listTargets, Page } from './cdp.mjs';
import { freePort } from './ports.mjs';

const root = resolve(import.meta.dirname, '../..');
const buildDir = join(root, process.env.BUILD_DIR || 'build');
// The shipped launcher, and the same program serving the test pages.
export const realLauncher = join(buildDir, 'src', 'vyr-launcher');
export const launcher = join(buildDir, 'tests', 'e2e', 'vyr-launcher-e2e');
// Where the screenshots of the tests are kept.
export const artefacts = join(buildDir, 'test-results');
// The small X client of the tests (x_helper.cpp).
export const xHelper = join(buildDir, 'tests', 'e2e', 'vyr-e2e-x');
export const identifier = 'com.brimvale.vyr-launcher';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns a truthy value; fails after `limitMs`.
export async function until(probe, what, limitMs = 30000) {
  const end = Date.now() + limitMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}


// A folder tree standing in for one user's home.
export function makeHome({ settings } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'vyr-e2e-'));
  const env = {
    HOME: join(dir, 'home'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
  };
  for (const d of Object.values(env)) mkdirSync(d, { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  const appData = join(env.XDG_DATA_HOME, identifier);
  if (settings !== undefined) {
    mkdirSync(appData, { recursive: true });
    writeFileSync(join(appData, 'settings.json'), typeof settings === 'string' ? settings : JSON.stringify(settings, null, 2));
  }
  return { dir, env, appData, cwd: join(dir, 'home'), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Every launcher still running when the test process ends is killed, so a
// failed test never leaves one behind (or keeps the runner waiting).
const live = new Set();
process.on('exit', () => { for (const c of live) c.kill('SIGKILL'); });

export class App {
  // `wrap` is a command that runs the launcher as its last argument (it must
  // exec it, so the pid stays the launcher's), e.g. setpriv with fewer rights.
  // `startLimitMs`: how long the pages may take to appear (longer under a profiler).
  static async start(home, { extraEnv = {}, binary = launcher, wrap = [], startLimitMs = 30000 } = {}) {
    // A key the server still holds would reach this launcher's windows.
    const held = keysHeld();
    if (held.length > 0) throw new Error(`keys held down on the display before the start: ${held.join(', ')}`);
    const port = await freePort();
    const env = {
      PATH: process.env.PATH,
      DISPLAY: process.env.DISPLAY,
      LANG: 'C.UTF-8',
      ...home.env,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      ...extraEnv,
    };
    const [cmd, ...args] = [...wrap, binary];
    const child = spawn(cmd, args, { env, cwd: home.cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    live.add(child);
    child.on('exit', () => live.delete(child));
    const app = new App(child, port, home);
    child.stdout.on('data', (d) => { app.output += d; });
    child.stderr.on('data', (d) => { app.output += d; });
    try {
      await until(async () => (await app.targets()).length >= 1 || app.exited, 'the pages to load', startLimitMs);
    } catch (e) {
      await app.stop();
      throw new Error(e.message + '\n' + app.output);
    }
    if (app.exited) throw new Error('the launcher ended at start:\n' + app.output);
    return app;
  }

  constructor(child, port, home) {
    this.child = child;
    this.port = port;
    this.home = home;
    this.output = '';
    this.exitCode = undefined;
    this.exited = false;
    this.pages = [];
    this.exitPromise = new Promise((res) => child.on('exit', (code, signal) => {
      this.exited = true;
      this.exitCode = code ?? signal;
      res(this.exitCode);
    }));
  }

  async targets() {
    return (await listTargets(this.port)).filter((t) => t.type === 'page');
  }

  // A DevTools connection to the page whose URL contains `part`, once the
  // bridge is there.
  // `part` may also be a test of the whole URL.
  async page(part) {
    const match = typeof part === 'function' ? part : (url) => url.includes(part);
    const t = await until(async () => (await this.targets()).find((x) => match(x.url)), `page ${part}`);
    const p = await Page.connect(t.webSocketDebuggerUrl);
    this.pages.push(p);
    await until(async () => (await p.eval('typeof window.__VYR__ === "object" && document.readyState === "complete"')).value,
      `the bridge in ${part}`);
    return p;
  }

  // Resolves with the exit code, or null if it is still running after limitMs.
  async waitExit(limitMs = 15000) {
    return Promise.race([this.exitPromise, sleep(limitMs).then(() => null)]);
  }

  async stop() {
    for (const p of this.pages) p.close();
    if (!this.exited) {
      this.child.kill('SIGTERM');
      if ((await this.waitExit(10000)) === null) {
        this.child.kill('SIGKILL');
        await this.exitPromise;
      }
    }
  }
}

// Keeps a screenshot of the page as test-results/NAME.png.
export async function shoot(page, name) {
  const shot = await page.send('Page.captureScreenshot', { format: 'png' });
  mkdirSync(artefacts, { recursive: true });
  writeFileSync(join(artefacts, `${name}.png`), Buffer.from(shot.data, 'base64'));
}

// Types `text` into the input with this placeholder as the page's own input
// handling sees it.
export async function fill(page, placeholder, text) {
  await page.eval(`(() => {
    const el = document.querySelector('input[placeholder=${JSON.stringify(placeholder)}]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(text)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
  })()`);
}

// --- X11 queries (xdotool, xwininfo, xprop)

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', env: process.env });
  return r.status === 0 ? r.stdout : '';
}

// The client windows of a process with this exact title.
export function windowsByTitle(pid, title) {
  const ids = run('xdotool', ['search', '--all', '--pid', String(pid), '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`])
    .split('\n').filter(Boolean);
  return ids.map((id) => windowInfo(id)).filter((w) => w.width > 1);
}

// The keys the X server holds pressed (names), none normally.
export function keysHeld() {
  return existsSync(xHelper) ? run(xHelper, ['keys-down']).split('\n').filter(Boolean) : [];
}

// Presses and releases keys in the active window. Both go through the X test
// extension: a key sent with `xdotool key --window` goes that way only while
// that window has the focus, so the release of a key that closes a dialog is
// sent to a window that is gone, and the server keeps the key held for every
// window on the display after it.
export function pressKeys(...keys) {
  run('xdotool', ['key', ...keys]);
  const held = keysHeld();
  if (held.length > 0) throw new Error(`keys still held after pressing ${keys.join(' ')}: ${held.join(', ')}`);
}

export function windowInfo(id) {
  const info = run('xwininfo', ['-id', id]);
  const num = (label) => Number((info.match(new RegExp(label + ':\\s+(-?\\d+)')) || [])[1]);
  const props = run('xprop', ['-id', id]);
  const hints = props.split('\n');
  const section = (name) => {
    const i = hints.findIndex((l) => l.startsWith(name));
    if (i < 0) return '';
    const out = [];
    for (let k = i + 1; k < hints.length && hints[k].startsWith('\t'); k++) out.push(hints[k].trim());
    return out.join('\n');
  };
  const normal = section('WM_NORMAL_HINTS');
  const size = (label) => {
    const m = normal.match(new RegExp(label + ': (\\d+) by (\\d+)'));
    return m ? [Number(m[1]), Number(m[2])] : null;
  };
  const motif = (props.match(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/) || [])[1] || '';
  const motifParts = motif.split(',').map((s) => parseInt(s.trim(), 16));
  return {
    id,
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    viewable: /Map State: IsViewable/.test(info),
    state: (props.match(/_NET_WM_STATE\(ATOM\) = (.*)/) || [])[1] || '',
    type: (props.match(/_NET_WM_WINDOW_TYPE\(ATOM\) = (.*)/) || [])[1] || '',
    // Decorations off: the flags word has the decorations bit and the value is 0.
    undecorated: motifParts.length >= 3 && (motifParts[0] & 2) !== 0 && motifParts[2] === 0,
    minSize: size('program specified minimum size'),
    maxSize: size('program specified maximum size'),
  };
}

export function screenSize() {
  const info = run('xwininfo', ['-root']);
  return [Number(info.match(/Width:\s+(\d+)/)[1]), Number(info.match(/Height:\s+(\d+)/)[1])];
}

// The processes started by `pid`, at any depth.
export function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

export { existsSync };
