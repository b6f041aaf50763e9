// Large replies through the shell's bridge, in the real launcher (the e2e
// build: the shipped core with the test pages) under Xvfb.
//
// 1. The notification history export at each row count of
//    VYR_BENCH_EXPORT_ROWS (200,000 and 1,000,000), called from the page and
//    timed there until the call settles: with the text, or refused with the
//    words of an export larger than the page can take (never anything else).
//    The peer is `sqlite3 -json` running the export's statement on the same
//    file, with its time and peak memory. Ours: the peak resident memory of
//    the launcher's own process and of the web engine's processes over the
//    export, against the text's size.
// 2. A 32 MB reply ("e2e_large_reply", escapes and every width of UTF-8),
//    timed the same way; the peer is the page parsing the same JSON text
//    itself, so the ratio is what crossing the bridge adds.
// Each is measured on a launcher of its own, so a peak is its own.
import { readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { App, descendants, launcher, makeHome, until } from '../../tests/e2e/harness.mjs';
import { summaryNotRun, summaryRow } from '../summary_row.mjs';

const ROW_COUNTS = (process.env.VYR_BENCH_EXPORT_ROWS || '200000,1000000').split(',').map(Number);
const BINARY = process.env.VYR_BENCH_LAUNCHER || launcher;
const REPEATS = 3;

function status(pid, field) {
  try {
    return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
// The web engine's processes (its renderer is forked from a zygote and
// keeps the zygote's command line, so all of them are watched).
function engineProcesses(pid) {
  return descendants(pid).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('QtWebEngineProcess');
    } catch {
      return false;
    }
  });
}
// The largest growth of one engine process over its resident size at `idle`.
function engineGrowth(idle) {
  let most = 0;
  for (const [p, rss] of idle) most = Math.max(most, status(p, 'VmHWM') - rss);
  return most;
}
// Peak memory from here on: the kernel's high-water mark is reset.
function resetPeak(pid) {
  try {
    spawnSync('sh', ['-c', `echo 5 > /proc/${pid}/clear_refs`]);
  } catch {
    // not allowed: the peak is then the process's whole life
  }
}
const mib = (kib) => (kib / 1024).toFixed(0);

// A row's measurement: its summary row, or "did not run" with the reason
// when it throws (the run then fails, after the other rows).
let failed = false;
async function measured(work, peer, target, fn) {
  try {
    const ratio = await fn();
    if (typeof ratio === 'string') summaryNotRun(work, peer, target, ratio);
    else summaryRow(work, peer, ratio, target);
  } catch (e) {
    failed = true;
    console.error(`${work}: ${e.stack || e}`);
    summaryNotRun(work, peer, target, String(e.message || e).split('\n')[0]);
  }
}

async function call(page, expr) {
  const r = await page.eval(expr);
  if (!r || 'error' in r) throw new Error(JSON.stringify(r));
  return r.value;
}

async function withApp(fn) {
  const home = makeHome();
  const app = await App.start(home, { binary: BINARY });
  try {
    const main = await app.page('/index.html');
    return await fn(app, main, home);
  } finally {
    await app.stop();
    home.remove();
  }
}

// Rows newest first, 26 s apart; every 7th clicked: the shape of the
// notification database benchmark.
function seed(file, rows) {
  const sql = `PRAGMA busy_timeout = 10000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${rows})
INSERT INTO notifications (id, notification_type, title, message, timestamp, clicked_at, action_taken,
  priority, duration, sound_played, metadata)
SELECT 'b-' || i, 'social', 'Player ' || (i % 5000) || ' says hi', 'just a regular notification body ' || i,
  strftime('%Y-%m-%dT%H:%M:%S', '2026-12-01T00:00:00', '-' || (i * 26) || ' seconds') || '.000000000+00:00',
  CASE WHEN i % 7 = 0 THEN strftime('%Y-%m-%dT%H:%M:%S', '2026-12-01T00:00:00', '-' || (i * 26 - 5) || ' seconds') || '.000000000+00:00' END,
  CASE WHEN i % 7 = 0 THEN 'open' END, 'normal', 3000 + i % 4000, 'chime', '{"source":"bench"}'
FROM n;
COMMIT;`;
  const r = spawnSync('sqlite3', [file], { input: sql, encoding: 'utf8' });
  if (r.status !== 0) throw new Error('seeding failed: ' + r.stderr);
}

const START = '2000-01-01T00:00:00Z';
const END = '2100-01-01T00:00:00Z';

// The best time of REPEATS runs of sqlite3 -json, and its peak resident
// memory, measured by a parent of its own (python's view of its child).
function sqliteJson(file) {
  const cols = 'id, notification_type, title, message, timestamp, dismissed_at, clicked_at, action_taken, priority, ' +
    'duration, sound_played, metadata';
  const q = `SELECT ${cols} FROM notifications WHERE timestamp BETWEEN '2000-01-01T00:00:00.000000000+00:00' ` +
    `AND '2100-01-01T00:00:00.000000000+00:00' ORDER BY timestamp DESC`;
  const py = `import resource, subprocess, sys, time
best = float('inf')
for _ in range(${REPEATS}):
    t0 = time.perf_counter()
    subprocess.run(['sqlite3', '-json', sys.argv[1], sys.argv[2]], stdout=subprocess.DEVNULL, check=True)
    best = min(best, time.perf_counter() - t0)
print(best * 1000, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)`;
  const r = spawnSync('python3', ['-c', py, file, q], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('sqlite3 -json failed: ' + r.stderr);
  const [ms, kib] = r.stdout.trim().split(/\s+/).map(Number);
  return { ms, kib };
}

const REFUSED = /^Too many notifications to export at once: .* Choose a shorter date range and export each part on its own\.$/;

// The ratio of ours to the peer's time, or why there is none (an export
// refused at the page's bound: nothing of ours to set against the peer).
async function exportRow(rows) {
  return withApp(async (app, main, home) => {
    await call(main, `window.__VYR__.core.invoke('init_notification_db')`);
    const file = join(home.appData, 'notifications.db');
    seed(file, rows);
    const peer = sqliteJson(file);
    const pid = app.child.pid;
    const engine = engineProcesses(pid);
    for (const p of [pid, ...engine]) resetPeak(p);
    const idle = status(pid, 'VmRSS');
    const engineIdle = engine.map((p) => [p, status(p, 'VmRSS')]);
    let best = Infinity, size = 0, refused = null;
    for (let i = 0; i < REPEATS; i++) {
      const got = await call(main, `(async () => {
        const t0 = performance.now();
        try {
          const text = await window.__VYR__.core.invoke('export_notification_history',
            { startDate: ${JSON.stringify(START)}, endDate: ${JSON.stringify(END)} });
          return { ms: performance.now() - t0, size: text.length };
        } catch (e) {
          return { ms: performance.now() - t0, refused: String(e) };
        }
      })()`);
      if (app.exited) throw new Error(`the launcher ended during the export of ${rows} rows:\n` + app.output);
      if (got.refused !== undefined && !REFUSED.test(got.refused))
        throw new Error(`the export of ${rows} rows failed: ${got.refused}`);
      best = Math.min(best, got.ms);
      size = got.size ?? 0;
      refused = got.refused ?? null;
    }
    const peak = [status(pid, 'VmHWM') - idle, engineGrowth(engineIdle)];
    const ours = refused
      ? `refused in ${best.toFixed(0)} ms (best of ${REPEATS}): "${refused}"`
      : `${best.toFixed(0)} ms (best of ${REPEATS}), text ${(size / 1048576).toFixed(1)} Mi characters`;
    console.log(`export of ${rows} rows through the page: ${ours}; peak above idle: launcher ${mib(peak[0])} MiB, ` +
      `web engine ${mib(peak[1])} MiB; sqlite3 -json ${peer.ms.toFixed(0)} ms, peak ${mib(peer.kib)} MiB`);
    return refused ? `ours refused the export: ${refused}` : best / peer.ms;
  });
}

async function largeReplyRow() {
  return withApp(async (app, main) => {
    const pid = app.child.pid;
    const engine = engineProcesses(pid);
    for (const p of [pid, ...engine]) resetPeak(p);
    const idle = status(pid, 'VmRSS');
    const engineIdle = engine.map((p) => [p, status(p, 'VmRSS')]);
    const got = await call(main, `(async () => {
      const unit = 'a"\\\\é€😀\\n', units = 2000000;
      let best = Infinity, ok = false;
      for (let i = 0; i < ${REPEATS}; i++) {
        const t0 = performance.now();
        const v = await window.__VYR__.core.invoke('e2e_large_reply', { unit, units });
        best = Math.min(best, performance.now() - t0);
        ok = v.length === unit.length * units;
      }
      const text = JSON.stringify(unit.repeat(units));
      let parse = Infinity;
      for (let i = 0; i < ${REPEATS}; i++) {
        const t0 = performance.now();
        JSON.parse(text);
        parse = Math.min(parse, performance.now() - t0);
      }
      return { best, ok, parse, bytes: new TextEncoder().encode(text).length };
    })()`);
    if (!got.ok) throw new Error('the 32 MB reply did not arrive whole');
    const peak = [status(pid, 'VmHWM') - idle, engineGrowth(engineIdle)];
    console.log(`a ${(got.bytes / 1048576).toFixed(0)} MiB reply: ${got.best.toFixed(0)} ms (best of ${REPEATS}); ` +
      `the page parsing the same text: ${got.parse.toFixed(0)} ms; peak above idle: launcher ` +
      `${mib(peak[0])} MiB, web engine ${mib(peak[1])} MiB`);
    return got.best / got.parse;
  });
}

for (const rows of ROW_COUNTS)
  await measured(`history export ${rows} rows through the page`, 'sqlite3 -json', '<= 5', () => exportRow(rows));
if (process.env.VYR_BENCH_SKIP_LARGE !== '1')
  await measured('32 MiB reply through the bridge', 'the page parsing it', '<= 4', largeReplyRow);
if (failed) process.exit(1);
