// The deployment comparison of the administration panel (compareManifests)
// on manifests of 10,000 and 100,000 files, against JSON.parse of the same
// manifest text (what the panel pays anyway to read the CDN manifest) and
// Python comparing the same two manifests with dicts, all in this run.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const root = new URL('../..', import.meta.url).pathname;
const require = createRequire(join(root, 'ui/package.json'));
const ts = require('typescript');
const dir = mkdtempSync(join(tmpdir(), 'vyr-diff-bench-'));
try {
  const source = readFileSync(join(root, 'ui/src/admin/verification.ts'), 'utf8');
  const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
  writeFileSync(join(dir, 'verification.mjs'), js);
  const { compareManifests } = await import(pathToFileURL(join(dir, 'verification.mjs')).href);

  const hex = (i, salt) => (salt + i.toString(16)).padStart(64, '0');
  const manifest = (n, change) => {
    const files = {};
    for (let i = 0; i < n; i++) {
      // One file in ten changed, one in twenty missing from the other side.
      if (change && i % 20 === 0) continue;
      const path = `Data/enUS/patch-${i % 97}/file-${i}.MPQ`;
      files[path] = { hash: hex(i, change && i % 10 === 0 ? 'f' : 'a'), size: 1000 + i, path, url: `https://cdn.test/${path}` };
    }
    if (change) for (let i = 0; i < n / 50; i++) files[`Extra/new-${i}.bin`] = { hash: hex(i, 'b'), size: 7, path: `Extra/new-${i}.bin`, url: 'x' };
    return { files, version: '1.0', total_size: 0 };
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
    const local = manifest(n, false);
    const current = manifest(n, true);
    const currentText = JSON.stringify(current);
    const localText = JSON.stringify(local);
    let r;
    const cmp = best(5, () => (r = compareManifests(local, current)));
    const parse = best(5, () => JSON.parse(currentText));
    writeFileSync(join(dir, 'local.json'), localText);
    writeFileSync(join(dir, 'current.json'), currentText);
    const py = Number(
      execFileSync('python3', ['-c', `
import json, sys, time
local = json.load(open(sys.argv[1]))['files']; cur = json.load(open(sys.argv[2]))['files']
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    up = skip = size = 0; marked = []
    for p, info in local.items():
        old = cur.get(p)
        if old is not None and old['hash'] == info['hash']: skip += 1; continue
        marked.append(p); up += 1; size += info.get('size', 0)
    for p in cur:
        if p not in local: marked.append(p)
    best = min(best, (time.perf_counter() - t) * 1000)
print(best)
`, join(dir, 'local.json'), join(dir, 'current.json')]).toString().trim(),
    );
    if (r.filesToUpload + r.filesToSkip !== Object.keys(local.files).length) throw new Error('the comparison lost files');
    console.log(
      `${String(n).padStart(7)}   ${cmp.toFixed(1).padStart(10)}   ${parse.toFixed(1).padStart(13)}   ${py.toFixed(1).padStart(9)}   ${(cmp / parse).toFixed(2).padStart(13)}   ${(cmp / py).toFixed(2).padStart(14)}`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
