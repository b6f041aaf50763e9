// Heap snapshots of a page over the DevTools protocol, and what grew between
// two of them: self size and count per constructor (objects), per kind
// (strings, closures, code...), largest growth first.
import { writeFileSync } from 'node:fs';

export async function takeHeapSnapshot(page, file) {
  let chunks = [];
  const onMessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.method === 'HeapProfiler.addHeapSnapshotChunk') chunks.push(msg.params.chunk);
  };
  page.ws.addEventListener('message', onMessage);
  try {
    await page.send('HeapProfiler.enable');
    await page.send('HeapProfiler.collectGarbage');
    await page.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  } finally {
    page.ws.removeEventListener('message', onMessage);
  }
  const text = chunks.join('');
  chunks = [];
  if (file) writeFileSync(file, text);
  return summarise(JSON.parse(text));
}

/** Map "kind:name" -> { count, size } of a parsed snapshot. */
export function summarise(snap) {
  const fields = snap.snapshot.meta.node_fields;
  const types = snap.snapshot.meta.node_types[0];
  const width = fields.length;
  const iType = fields.indexOf('type');
  const iName = fields.indexOf('name');
  const iSize = fields.indexOf('self_size');
  const out = new Map();
  const nodes = snap.nodes;
  for (let i = 0; i < nodes.length; i += width) {
    const kind = types[nodes[i + iType]];
    // Object groups by constructor; everything else by its kind (a string's "name" is its text).
    const name = kind === 'object' || kind === 'native' ? snap.strings[nodes[i + iName]] : '';
    const key = `${kind}:${name}`;
    const e = out.get(key) ?? { count: 0, size: 0 };
    e.count += 1;
    e.size += nodes[i + iSize];
    out.set(key, e);
  }
  return out;
}

export function growth(before, after, top = 15) {
  const rows = [];
  for (const [key, b] of after) {
    const a = before.get(key) ?? { count: 0, size: 0 };
    rows.push({ key, count: b.count - a.count, size: b.size - a.size });
  }
  return rows.sort((x, y) => y.size - x.size).slice(0, top);
}
