// Two launchers (ana and bo, each with a home of its own, so two instances
// run side by side) chat through their chat windows against the devserver
// for VYR_BENCH_CHAT_SECONDS at VYR_BENCH_CHAT_RATE messages per second, the
// two taking turns, while ana's presence changes every 15 s. Each message is
// typed into the sender's chat window and pressed off with Enter; the
// receiver's page notes when its bubble appears. Prints each launcher's
// resident memory (its own process and the web engine's, from /proc) at
// minute 1 and at the end, the messages lost and duplicated, and the
// send-to-display latency. The peer of the memory figure is the same
// process at minute 1: the target is that ten minutes of chat cost at most
// a few per cent more.
import { readFileSync } from 'node:fs';
import { App, descendants, makeHome, realLauncher, sleep, until } from '../../tests/e2e/harness.mjs';
import { backendClient } from '../../tests/e2e/backend.mjs';
import { startDevServer } from '../../tests/e2e/devserver.mjs';
import { growth, takeHeapSnapshot } from './heap.mjs';
import { summaryNotRun, summaryRow } from '../summary_row.mjs';

const SECONDS = Number(process.env.VYR_BENCH_CHAT_SECONDS || 600);
const RATE = Number(process.env.VYR_BENCH_CHAT_RATE || 2);
// "Minute 1" of a shorter run: a tenth of it, at least 20 s.
const FIRST_MARK = SECONDS >= 600 ? 60 : Math.max(20, Math.round(SECONDS / 10));
const PRESENCE_EVERY_S = 15;
// A folder: heap snapshots of both pages at minute 1 and at the end go there, and what grew between them is printed.
// Making a snapshot costs the web engine tens of MiB that it keeps: measure memory without it.
const HEAP_DIR = process.env.VYR_BENCH_CHAT_HEAP || '';
// A file: ana's launcher runs under heaptrack, which writes its profile there (its memory figures then include heaptrack's own).
const HEAPTRACK = process.env.VYR_BENCH_CHAT_HEAPTRACK || '';

const people = [
  { username: 'ana', email: 'ana@example.test', password: 'ana-Passw0rd!', id: 71 },
  { username: 'bo', email: 'bo@example.test', password: 'bo-Passw0rd!', id: 72 },
];
const json = (v) => JSON.stringify(v);

async function value(page, expr) {
  const r = await page.eval(expr);
  if (r && 'error' in r) throw new Error(r.error);
  return r.value;
}

// A process and everything it started.
const tree = (pid) => [pid, ...descendants(pid)];
function rssKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
// The web engine's process kind, from its --type= switch.
function kindOf(pid) {
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    const type = args.find((a) => a.startsWith('--type='));
    return type ? type.slice(7) : args[0].split('/').pop();
  } catch {
    return '?';
  }
}
function memoryOf(app) {
  const pids = tree(app.child.pid);
  const own = rssKiB(app.child.pid);
  const kinds = {};
  for (const p of pids.slice(1)) {
    const k = kindOf(p);
    kinds[k] = (kinds[k] ?? 0) + rssKiB(p);
  }
  const engine = Object.values(kinds).reduce((a, b) => a + b, 0);
  return { own, engine, total: own + engine, processes: pids.length, kinds };
}
async function pageMemory(page) {
  await page.send('HeapProfiler.enable').catch(() => {});
  await page.send('HeapProfiler.collectGarbage').catch(() => {});
  const heap = await page.send('Runtime.getHeapUsage');
  const dom = await page.send('Memory.getDOMCounters');
  return { heapMiB: heap.usedSize / 1048576, nodes: dom.nodes, listeners: dom.jsEventListeners };
}
const mib = (k) => (k / 1024).toFixed(1);

const srv = await startDevServer({ accounts: people });
const homes = people.map(() => makeHome());
const apps = [];
try {
  const { api, tokenOf, befriend } = backendClient(srv.httpUrl);
  const tokens = await Promise.all(people.map(tokenOf));
  await befriend({ ...people[0], token: tokens[0] }, { ...people[1], token: tokens[1] });

  const pages = [];
  for (const [i, p] of people.entries()) {
    const wrap = HEAPTRACK && i === 0 ? ['heaptrack', '-o', HEAPTRACK] : [];
    const app = await App.start(homes[i], { binary: realLauncher, wrap, startLimitMs: wrap.length ? 180000 : 30000, extraEnv: { VYR_BACKEND_URL: srv.httpUrl } });
    apps.push(app);
    const page = await app.page('/index.html');
    pages.push(page);
    await until(async () => value(page, `!!document.querySelector('[data-testid="sign-in-form"]')`), 'the sign-in form');
    for (const [placeholder, text] of [['Username', p.username], ['Password', p.password]]) {
      await value(page, `(() => {
        const el = document.querySelector('input[placeholder=${json(placeholder)}]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${json(text)});
        el.dispatchEvent(new Event('input', { bubbles: true }));
      })()`);
    }
    await value(page, `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In').click()`);
  }
  for (const [i, page] of pages.entries()) {
    const friend = people[1 - i];
    await until(async () => (await value(page, `document.querySelector('[data-testid="launcher"]')?.dataset.face`)) === 'launcher', 'the launcher', 60000);
    await until(async () => value(page, `!!document.querySelector('[data-testid="friends-button"]')`), 'the title bar');
    await value(page, `document.querySelector('[data-testid="friends-button"]').click()`);
    const row = `[data-testid="friend-row"][data-friend-id="${friend.id}"] button[title="Chat"]`;
    await until(async () => value(page, `!!document.querySelector(${json(row)})`), 'the friend row');
    await value(page, `document.querySelector(${json(row)}).click()`);
    await until(async () => value(page, `!!document.querySelector('[data-testid="chat-window"] input')`), 'the chat window');
    await value(page, `document.querySelector('[data-testid="friends-button"]').click()`);
    // The receiving side notes each friend's bubble once, and a second live bubble of the same message.
    await value(page, `(() => {
      const s = (window.__soak = { arrivals: [], seen: new Set(), live: new Map(), dup: 0 });
      const scan = (n) => {
        if (n.nodeType !== 1) return;
        const list = n.matches('[data-part="bubble"]') ? [n] : n.querySelectorAll('[data-part="bubble"]');
        for (const b of list) {
          const m = /^soak (\\d+)$/.exec(b.textContent);
          if (!m || b.closest('[data-own="true"]')) continue;
          const seq = Number(m[1]);
          const before = s.live.get(seq)?.deref();
          if (before && before !== b && before.isConnected) s.dup += 1;
          s.live.set(seq, new WeakRef(b));
          if (!s.seen.has(seq)) { s.seen.add(seq); s.arrivals.push([seq, Date.now()]); }
        }
      };
      new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach(scan))).observe(document.body, { subtree: true, childList: true });
    })()`);
  }
  await sleep(1000);

  const sentAt = new Map(); // seq -> [sender index, time]
  const arrived = new Map(); // seq -> time
  const drain = async () => {
    for (const page of pages) {
      const got = await value(page, `(() => { const a = window.__soak.arrivals; window.__soak.arrivals = []; return a; })()`);
      for (const [seq, t] of got) if (!arrived.has(seq)) arrived.set(seq, t);
    }
  };
  const send = async (i, seq) => {
    const page = pages[i];
    // The previous message of this side left the field once the backend took it.
    for (let k = 0; k < 50 && (await value(page, `document.querySelector('[data-testid="chat-window"] input').value`)) !== ''; k++) await sleep(20);
    await value(page, `(() => {
      const el = document.querySelector('[data-testid="chat-window"] input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${json(`soak ${seq}`)});
      el.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);
    const t = await value(page, `(() => {
      const t = Date.now();
      document.querySelector('[data-testid="chat-window"] input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      return t;
    })()`);
    sentAt.set(seq, [i, t]);
  };

  console.log(`chat soak: 2 launchers, ${SECONDS} s at ${RATE} messages/s, presence every ${PRESENCE_EVERY_S} s`);
  const marks = [];
  const mark = async (label) => {
    const row = { label, launchers: [] };
    for (const [i, app] of apps.entries()) row.launchers.push({ ...memoryOf(app), page: await pageMemory(pages[i]) });
    marks.push(row);
    if (HEAP_DIR) {
      row.heaps = [];
      for (const [i, page] of pages.entries()) row.heaps.push(await takeHeapSnapshot(page, `${HEAP_DIR}/${people[i].username}-${label.replace(/\W+/g, '-')}.heapsnapshot`));
    }
    console.log(
      `${label.padEnd(10)} ` +
        row.launchers
          .map((l, i) => `${people[i].username}: RSS ${mib(l.total)} MiB (launcher ${mib(l.own)}, web engine ${mib(l.engine)}: ${Object.entries(l.kinds).map(([k, v]) => `${k} ${mib(v)}`).join(', ')}), page heap ${l.page.heapMiB.toFixed(1)} MiB, ${l.page.nodes} DOM nodes`)
          .join('; '),
    );
  };
  const start = Date.now();
  let seq = 0;
  let firstDone = false;
  let nextPresence = PRESENCE_EVERY_S;
  let nextMinute = 60;
  let away = false;
  // Ctrl+C ends the chat early; the launchers and the devserver are still stopped.
  let stopping = false;
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => (stopping = true));
  while (!stopping && Date.now() - start < SECONDS * 1000) {
    const due = start + (seq * 1000) / RATE;
    if (due > Date.now()) await sleep(due - Date.now());
    await send(seq % 2, seq);
    seq += 1;
    const elapsed = (Date.now() - start) / 1000;
    if (elapsed >= nextPresence) {
      nextPresence += PRESENCE_EVERY_S;
      away = !away;
      await api(tokens[0], 'PUT', '/api/friends/status', { status: away ? 'away' : 'online' });
    }
    if (seq % 20 === 0) await drain();
    if (!firstDone && elapsed >= FIRST_MARK) {
      firstDone = true;
      await mark(`minute 1`);
    } else if (elapsed >= nextMinute && nextMinute > FIRST_MARK) {
      await mark(`at ${Math.round(elapsed)} s`);
    }
    if (elapsed >= nextMinute) nextMinute += 60;
  }
  const ran = Math.round((Date.now() - start) / 1000);
  // What is still on its way has a few seconds to arrive.
  const sent = seq;
  await until(async () => (await drain(), arrived.size >= sent), 'the last messages', 15000).catch(() => {});
  await mark('end');

  const latencies = [];
  let lost = 0;
  for (const [s, [, t]] of sentAt) {
    if (!arrived.has(s)) lost += 1;
    else latencies.push(arrived.get(s) - t);
  }
  let duplicated = 0;
  for (const page of pages) duplicated += await value(page, `window.__soak.dup`);
  latencies.sort((a, b) => a - b);
  const pct = (p) => (latencies.length ? latencies[Math.min(latencies.length - 1, Math.floor((p / 100) * latencies.length))] : NaN);
  console.log(`messages: ${sent} sent, ${lost} lost, ${duplicated} duplicated`);
  console.log(`send-to-display latency: p50 ${pct(50)} ms, p99 ${pct(99)} ms, max ${latencies[latencies.length - 1]} ms`);
  const first = marks[0];
  const last = marks[marks.length - 1];
  for (const [i, p] of people.entries()) {
    const a = first.launchers[i];
    const b = last.launchers[i];
    const ratio = b.total / a.total;
    console.log(`${p.username}: RSS minute 1 ${mib(a.total)} MiB -> end ${mib(b.total)} MiB (x${ratio.toFixed(3)}); page heap ${a.page.heapMiB.toFixed(1)} -> ${b.page.heapMiB.toFixed(1)} MiB; DOM nodes ${a.page.nodes} -> ${b.page.nodes}`);
    if (first.heaps && last.heaps) {
      console.log(`${p.username}'s page, what grew most (self size, count):`);
      for (const g of growth(first.heaps[i], last.heaps[i])) console.log(`  ${(g.size / 1024).toFixed(0).padStart(8)} KiB  ${String(g.count).padStart(7)}  ${g.key}`);
    }
    // Stopped before its first mark, the end is measured against itself.
    const work = `chat soak ${SECONDS} s: ${p.username}'s launcher RSS at the end`;
    if (!firstDone) summaryNotRun(work, 'the same at minute 1', '<= 1.05', `the soak stopped after ${ran} s, before its first mark`);
    else summaryRow(ran < SECONDS ? `${work} (stopped after ${ran} s)` : work, 'the same at minute 1', ratio, '<= 1.05');
  }
  const work = `chat soak: messages lost and duplicated of ${sent}`;
  if (sent === 0) summaryNotRun(work, 'none', '<= 0', 'no message was sent');
  else summaryRow(work, 'none', lost + duplicated, '<= 0');
  if (lost > 0 || duplicated > 0) process.exitCode = 1;
} finally {
  // heaptrack's script does not pass a signal on: the launcher under it is ended by its own pid.
  if (HEAPTRACK && apps[0]) {
    const pid = tree(apps[0].child.pid).find((p) => p !== apps[0].child.pid && kindOf(p) === 'vyr-launcher');
    if (pid) process.kill(pid, 'SIGTERM');
    await apps[0].waitExit(60000);
  }
  for (const app of apps) await app.stop();
  await srv.stop();
  for (const h of homes) h.remove();
}
