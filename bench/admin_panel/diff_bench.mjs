// The deployment comparison of the administration panel (compareManifests)
// on manifests of 10,000 and 100,000 files, against JSON.parse of the same
// manifest text (what the panel pays anyway to read the CDN manifest) and
// Python comparing the same two manifests with dicts, all in this run.
//
// Both sides get their manifests the way the panel does, parsed from JSON
// text; the rounds take turns (node, then Python, three times) so that a
// change in the machine's load meets both, and each figure is the best run.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

setFlagsFromString('--expose-gc');
const gc = runInNewContext('gc');

const root = new URL('../..', import.meta.url).pathname;
const require = createRequire(join(root, 'ui/package.json'));
const ts = require('typescript');
const dir = mkdtempSync(join(tmpdir(), 'vyr-diff-bench-'));
const ROUNDS = 3;
const RUNS = 7;

const PYTHON = `
import json, sys, time
local = json.load(open(sys.argv[1]))['files']; cur = json.load(open(sys.argv[2]))['files']
best = 1e9
for _ in range(int(sys.argv[3])):
    t = time.perf_counter()
    up = skip = size = 0; marked = []
    for p, info in local.items():
        old = cur.get(p)
        if old is not None and old['hash'] == info['hash']: skip += 1; continue
        marked.append(p); up += 1; size += info.get('size', 0)
    for p in cur:
        if p not in local: marked.append(p)
    best = min(best, (time.perf_counter() - t) * 1000)
print(best, up, skip, len(marked))
`;

try {
  const source = readFileSync(join(root, 'ui/src/admin/verification.ts'), 'utf8');
  const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
  writeFileSync(join(dir, 'verification.mjs'), js);
  const { compareManifests } = await import(pathToFileURL(join(dir, 'verification.mjs')).href);

  const hex = (i, salt) => (salt + i.toString(16)).padStart(64, '0');
  const manifestText = (n, change) => {
    const files = {};
    for (let i = 0; i < n; i++) {
      // One file in ten changed, one in twenty missing from the other side.
      if (change && i % 20 === 0) continue;
      const path = `Data/enUS/patch-${i % 97}/file-${i}.MPQ`;
      files[path] = { hash: hex(i, change && i % 10 === 0 ? 'f' : 'a'), size: 1000 + i, path, url: `https://cdn.test/${path}` };
    }
    if (change) for (let i = 0; i < n / 50; i++) files[`Extra/new-${i}.bin`] = { hash: hex(i, 'b'), size: 7, path: `Extra/new-${i}.bin`, url: 'x' };
    return JSON.stringify({ files, version: '1.0', total_size: 0 });
  };
  const best = (runs, fn) => {
    let min = Infinity;
    for (let r = 0; r < runs; r++) {
      const t0 = process.hrtime.bigint();
      fn();
      min = Math.min(min, Number(process.hrtime.bigint() - t0) / 1e6);
    }
    return min;
  };

  console.log('files    compare ms   JSON.parse ms   python ms   compare/parse   compare/python');
  for (const n of [10_000, 100_000]) {
    const localText = manifestText(n, false);
    const currentText = manifestText(n, true);
    writeFileSync(join(dir, 'local.json'), localText);
    writeFileSync(join(dir, 'current.json'), currentText);
    const local = JSON.parse(localText);
    const current = JSON.parse(currentText);
    let cmp = Infinity;
    let py = Infinity;
    let parse = Infinity;
    let r;
    let peer;
    for (let round = 0; round < ROUNDS; round++) {
      gc();
      cmp = Math.min(cmp, best(RUNS, () => (r = compareManifests(local, current))));
      peer = execFileSync('python3', ['-c', PYTHON, join(dir, 'local.json'), join(dir, 'current.json'), String(RUNS)]).toString().trim().split(' ').map(Number);
      py = Math.min(py, peer[0]);
    }
    gc();
    parse = best(3, () => JSON.parse(currentText));
    // Both sides must have found the same thing.
    if (r.filesToUpload !== peer[1] || r.filesToSkip !== peer[2] || r.changedFilesCount !== peer[3])
      throw new Error(`the comparison differs from the peer: ${JSON.stringify([r.filesToUpload, r.filesToSkip, r.changedFilesCount])} vs ${peer.slice(1)}`);
    console.log(
      `${String(n).padStart(7)}   ${cmp.toFixed(1).padStart(10)}   ${parse.toFixed(1).padStart(13)}   ${py.toFixed(1).padStart(9)}   ${(cmp / parse).toFixed(2).padStart(13)}   ${(cmp / py).toFixed(2).padStart(14)}`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
