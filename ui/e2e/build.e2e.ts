// The shipped build as the Chromium 102 web view and the embedding see it.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { DIST } from './harness';

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const files = walk(DIST)
  .map((p) => relative(DIST, p))
  .sort();
const read = (f: string) => readFileSync(join(DIST, f), 'utf8');
const styleBlocks = (html: string) => [...html.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]);
const stylesheets = () => [
  ...files.filter((f) => f.endsWith('.css')).map((f) => [f, read(f)] as const),
  ...files.filter((f) => f.endsWith('.html')).flatMap((f) => styleBlocks(read(f)).map((css) => [f, css] as const)),
];

describe('production build', () => {
  it('has the two pages and no test page', () => {
    expect(files.filter((f) => f.endsWith('.html'))).toEqual(['index.html', 'splashscreen.html']);
    // The component sheet's own page and script; the stock-named sounds contain "kit" too.
    expect(files.filter((f) => /(^|\/)kit[-.]/.test(f))).toEqual([]);
  });

  it.each([
    ['oklch()', /oklch\(/],
    ['color-mix()', /color-mix\(/],
    ['lab()/lch()', /\b(?:ok)?l(?:ab|ch)\(/],
    ['CSS nesting', /&/],
    [':has()', /:has\(/],
    ['container queries', /@container/],
  ])('its styles use no %s (unknown to Chromium 102)', (_what, pattern) => {
    for (const [file, css] of stylesheets()) expect([file, pattern.test(css)]).toEqual([file, false]);
  });

  it('its scripts call no built-in newer than Chromium 102', () => {
    const scripts = [...files.filter((f) => f.endsWith('.js')).map((f) => [f, read(f)] as const), ['splashscreen.html', read('splashscreen.html')] as const];
    const newer =
      /\.(?:toSorted|toReversed|toSpliced)\(|Promise\.withResolvers|(?:Object|Map)\.groupBy|\.isWellFormed\(|Array\.fromAsync|Iterator\.from|\.(?:union|intersection|symmetricDifference)\(/g;
    for (const [file, code] of scripts) expect([file, code.match(newer)]).toEqual([file, null]);
  });

  it('refers to no remote host from its pages and styles', () => {
    for (const [file, css] of stylesheets()) expect([file, css.match(/url\(\s*['"]?(?:https?:)?\/\//g)]).toEqual([file, null]);
    for (const page of ['index.html', 'splashscreen.html']) {
      expect([page, read(page).match(/(?:src|href)=["']?(?:https?:)?\/\//g)]).toEqual([page, null]);
    }
  });

  it('carries every font file its styles name', () => {
    const named = new Set<string>();
    for (const [, css] of stylesheets()) {
      for (const m of css.matchAll(/url\(\s*['"]?([^'")]+\.woff2)/g)) named.add(m[1].replace(/^(\.\.\/)+/, ''));
    }
    expect([...named].sort()).toEqual(['Light', 'Regular', 'Medium', 'SemiBold', 'Bold', 'ExtraBold'].map((w) => `fonts/Inter-${w}.woff2`).sort());
    for (const f of named) expect([f, existsSync(join(DIST, f))]).toEqual([f, true]);
  });

  it('keeps the splash page self-contained: inline script and styles, no chunk', () => {
    const html = read('splashscreen.html');
    expect(html).not.toMatch(/<script[^>]*\bsrc=/);
    expect(html).not.toMatch(/<link[^>]*stylesheet/);
    expect(html).toMatch(/<script type="module">/);
    expect(html).toContain('src="images/logo.png"');
    expect(files).toContain('images/logo.png');
  });

  it('loads its script and icon with relative addresses (base "./")', () => {
    expect(read('index.html')).toMatch(/<script type="module" crossorigin src="\.\/assets\/index-[\w-]+\.js">/);
    expect(read('index.html')).toContain('href="./icon.ico"');
    // One 32 x 32 image of 32 bits per pixel.
    const ico = readFileSync(join(DIST, 'icon.ico'));
    expect([ico.readUInt16LE(2), ico.readUInt16LE(4), ico[6], ico[7], ico.readUInt16LE(12)]).toEqual([1, 1, 32, 32, 32]);
  });

  // What the entry page's script pulls in before anything is drawn: its
  // static imports, followed through every chunk.
  function startCode(): string[] {
    const entry = /<script type="module"[^>]*src="\.\/(assets\/[^"]+\.js)"/.exec(read('index.html'))?.[1];
    expect(entry).toBeTruthy();
    const seen = new Set<string>();
    const todo = [entry!];
    while (todo.length) {
      const f = todo.pop()!;
      if (seen.has(f)) continue;
      seen.add(f);
      const text = read(f);
      // Static imports only: `import ... from "./x.js"` and `import "./x.js"`, never `import("./x.js")`.
      for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*)["'](\.\/[^"']+\.js)["']/g)) todo.push(join('assets', m[1].slice(2)));
    }
    return [...seen];
  }

  it.each([
    ['the voice stack', /^assets\/voice-/],
    ['the administration panel', /^assets\/AdminPanel-/],
    ['the social hub', /^assets\/SlideOutSocialHub-/],
    ['the voice overlay', /^assets\/VoiceOverlay-/],
    ['the notification overlay', /^assets\/NotificationOverlay-/],
    ['the sound layer', /^assets\/sound(Manager|SystemInitializer)-/],
    ['the update dialog', /^assets\/UpdateDialog-/],
  ])('starts without %s: a chunk of its own, fetched on first use', (_what, chunk) => {
    expect(files.some((f) => chunk.test(f))).toBe(true);
    expect(startCode().filter((f) => chunk.test(f))).toEqual([]);
  });

  it('starts without code that makes an audio context', () => {
    for (const f of startCode()) expect([f, /AudioContext/.test(read(f))]).toEqual([f, false]);
  });
});
