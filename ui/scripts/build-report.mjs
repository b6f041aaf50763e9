// Prints the plain, gzip and Brotli sizes of every file of the production
// build (ui/dist), code first, with totals. Brotli is how the files are
// embedded in the executable; gzip is the usual yardstick for web bundles.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const dist = new URL('../dist/', import.meta.url).pathname;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const rows = walk(dist).map((path) => {
  const data = readFileSync(path);
  return {
    file: relative(dist, path),
    code: /\.(html|js|css)$/.test(path),
    plain: data.length,
    gzip: gzipSync(data, { level: 9 }).length,
    brotli: brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  };
});
rows.sort((a, b) => Number(b.code) - Number(a.code) || b.gzip - a.gzip);

const kb = (n) => (n / 1024).toFixed(2).padStart(9) + ' KiB';
const line = (label, r) => console.log(`${label.padEnd(44)}${kb(r.plain)}${kb(r.gzip)}${kb(r.brotli)}`);
const sum = (list) =>
  list.reduce((t, r) => ({ plain: t.plain + r.plain, gzip: t.gzip + r.gzip, brotli: t.brotli + r.brotli }), { plain: 0, gzip: 0, brotli: 0 });

console.log(`${'file (ui/dist)'.padEnd(44)}${'plain'.padStart(13)}${'gzip'.padStart(13)}${'brotli'.padStart(13)}`);
for (const r of rows) line(r.file, r);
line('total code (html, js, css)', sum(rows.filter((r) => r.code)));
line('total assets (fonts, images, other)', sum(rows.filter((r) => !r.code)));
line('total', sum(rows));
