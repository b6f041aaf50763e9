// @vitest-environment node
// The front end stands on three floors. The ground (shared parts without a
// feature of their own) imports no feature and no frame; a feature imports
// the ground and other features but never the frame; the frame (the root,
// its layout and the page's entry) composes the features. A part that
// reached upwards could not be used, tested or replaced without the floors
// above it. Type-only imports and imports fetched on demand count, as in the
// circle check; a test beside its code may reach anything, as may the shared
// test helpers in test/, which no product file imports.
import madge from 'madge';
import { resolve } from 'node:path';

const ui = resolve(import.meta.dirname, '..');

type Floor = 'ground' | 'feature' | 'frame' | 'tests';

/** One line per folder (or top-level file) of src/: its floor. */
export const FLOORS: Record<string, Floor> = {
  lib: 'ground',
  components: 'ground',
  theme: 'ground',
  admin: 'feature',
  auth: 'feature',
  connection: 'feature',
  home: 'feature',
  navigation: 'feature',
  notifications: 'feature',
  overlays: 'feature',
  settings: 'feature',
  social: 'feature',
  splash: 'feature',
  updater: 'feature',
  voice: 'feature',
  app: 'frame',
  launcher: 'frame',
  'App.tsx': 'frame',
  'main.tsx': 'frame',
  'index.css': 'frame',
  test: 'tests',
};

// Imports upwards that are known and waiting for their move; none now.
const WAITING: string[] = [];

const height: Record<Exclude<Floor, 'tests'>, number> = { ground: 0, feature: 1, frame: 2 };

const isTest = (file: string) => /\.test\.tsx?$/.test(file);
const topOf = (file: string) => file.split('/')[0];

/** Every import that goes up a floor, as "file -> import (floor -> floor)", and every file whose folder has no line. */
export async function floorFaults(dir: string, floors: Record<string, Floor>, waiting: string[] = []): Promise<string[]> {
  const detective = { skipTypeImports: false, skipAsyncImports: false };
  const graph = await madge(dir, {
    fileExtensions: ['ts', 'tsx'],
    tsConfig: resolve(ui, 'tsconfig.json'),
    detectiveOptions: { ts: detective, tsx: detective },
  });
  const faults: string[] = [];
  for (const [file, imports] of Object.entries(graph.obj())) {
    if (isTest(file)) continue;
    const from = floors[topOf(file)];
    if (from === undefined) {
      faults.push(`${file}: its folder "${topOf(file)}" has no floor in the table`);
      continue;
    }
    for (const target of imports) {
      const to = floors[topOf(target)];
      if (to === undefined || waiting.includes(`${file} -> ${target}`)) continue; // an unlisted folder is reported as a file of its own
      if (to === 'tests' && from !== 'tests') faults.push(`${file} -> ${target} (${from} -> test helpers)`);
      else if (from !== 'tests' && to !== 'tests' && height[to] > height[from]) faults.push(`${file} -> ${target} (${from} -> ${to})`);
    }
  }
  return faults.sort();
}

describe('floors', () => {
  it('no file of src imports upwards, and every folder of src has its floor', async () => {
    expect(await floorFaults(resolve(ui, 'src'), FLOORS, WAITING)).toEqual([]);
  });

  it('the check names the file and the import of each upward import, and a folder without a line', async () => {
    const faults = await floorFaults(resolve(ui, 'test-fixtures/floors'), { lib: 'ground', social: 'feature', app: 'frame' });
    expect(faults).toEqual([
      'extra/stray.ts: its folder "extra" has no floor in the table',
      'lib/onDemand.ts -> app/frame.ts (ground -> frame)',
      'lib/upward.ts -> social/greet.ts (ground -> feature)',
      'social/needsFrame.ts -> app/frame.ts (feature -> frame)',
    ]);
  });
});
