// @vitest-environment node
// No module of the front end may import itself back through others: a
// circle hides which part stands on which, and at start the module whose
// turn comes first meets the other one half-evaluated. Type-only imports
// and imports fetched on demand count too, since they tie the parts just
// the same.
import madge from 'madge';
import { resolve } from 'node:path';

const ui = resolve(import.meta.dirname, '..');

async function importGraph(dir: string) {
  const detective = { skipTypeImports: false, skipAsyncImports: false };
  const graph = await madge(dir, {
    fileExtensions: ['ts', 'tsx'],
    tsConfig: resolve(ui, 'tsconfig.json'),
    detectiveOptions: { ts: detective, tsx: detective },
  });
  return {
    circles: graph.circular().map((circle) => [...circle].sort()),
    // Imports the tool could not follow to a file: a circle through one would go unseen.
    unresolved: graph.warnings().skipped,
  };
}

describe('import circles', () => {
  it('there are none in src, and every import there is followed to its file', async () => {
    expect(await importGraph(resolve(ui, 'src'))).toEqual({ circles: [], unresolved: [] });
  });

  it('the check finds one of each kind: plain, type-only, on demand, through a folder index', async () => {
    const { circles } = await importGraph(resolve(ui, 'test-fixtures/import-circles'));
    expect(circles.sort()).toEqual(
      [
        ['plain-a.ts', 'plain-b.ts'],
        ['types-a.ts', 'types-b.ts'],
        ['lazy-a.ts', 'lazy-b.tsx'],
        ['feature/feature.ts', 'feature/index.ts', 'frame.ts'],
      ].sort(),
    );
  });
});
