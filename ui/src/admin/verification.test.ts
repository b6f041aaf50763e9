import { describe, expect, it } from 'vitest';
import { compareManifests } from './verification';
import type { FileManifest } from '../lib/serverCommands';

const entry = (path: string, hash: string, size: number) => ({ hash, size, path, url: `https://c/${path}` });
const manifest = (files: [string, string, number][]): FileManifest => ({
  files: Object.fromEntries(files.map(([p, h, s]) => [p, entry(p, h, s)])),
  version: '1',
  total_size: files.reduce((n, [, , s]) => n + s, 0),
});

describe('the deployment comparison', () => {
  const local = manifest([
    ['a.bin', 'h1', 10],
    ['b.bin', 'h2', 20],
    ['c/d.bin', 'h3', 30],
  ]);

  it.each([
    [
      'no current manifest',
      null,
      {
        up: 3,
        skip: 0,
        size: 60,
        changed: [
          ['new', 'a.bin'],
          ['new', 'b.bin'],
          ['new', 'c/d.bin'],
        ],
        existing: false,
      },
    ],
    [
      'a manifest without files',
      { version: '0', total_size: 0 } as unknown as FileManifest,
      {
        up: 3,
        skip: 0,
        size: 60,
        changed: [
          ['new', 'a.bin'],
          ['new', 'b.bin'],
          ['new', 'c/d.bin'],
        ],
        existing: false,
      },
    ],
    ['the same files', local, { up: 0, skip: 3, size: 0, changed: [], existing: true }],
    // Sizes are not compared: an equal hash is skipped.
    [
      'a size change under the same hash',
      manifest([
        ['a.bin', 'h1', 99],
        ['b.bin', 'h2', 20],
        ['c/d.bin', 'h3', 30],
      ]),
      { up: 0, skip: 3, size: 0, changed: [], existing: true },
    ],
    [
      'modified, new and deleted',
      manifest([
        ['a.bin', 'OLD', 10],
        ['c/d.bin', 'h3', 30],
        ['gone.bin', 'h9', 5],
      ]),
      {
        up: 2,
        skip: 1,
        size: 30,
        changed: [
          ['modified', 'a.bin'],
          ['new', 'b.bin'],
          ['deleted', 'gone.bin'],
        ],
        existing: true,
      },
    ],
  ])('%s', (_name, current, want) => {
    const r = compareManifests(local, current);
    expect([r.filesToUpload, r.filesToSkip, r.totalSizeToUpload, r.hasExistingManifest]).toEqual([want.up, want.skip, want.size, want.existing]);
    expect(r.changedFiles.map((f) => [f.action, f.path])).toEqual(want.changed);
  });

  it('keeps the first 50 marked paths and still counts every upload', () => {
    const many = manifest(Array.from({ length: 120 }, (_, i) => [`f${i}`, `h${i}`, 1] as [string, string, number]));
    const r = compareManifests(many, manifest([['old', 'x', 1]]));
    expect(r.changedFiles).toHaveLength(50);
    expect(r.changedFilesCount).toBe(121);
    expect(r.filesToUpload).toBe(120);
    expect(r.totalSizeToUpload).toBe(120);
  });

  it('takes a path that is also an object property name as a plain path', () => {
    const r = compareManifests(
      manifest([
        ['constructor', 'h', 1],
        ['toString', 'h', 2],
      ]),
      manifest([['x', 'y', 1]]),
    );
    expect(r.changedFiles.map((f) => [f.action, f.path])).toEqual([
      ['new', 'constructor'],
      ['new', 'toString'],
      ['deleted', 'x'],
    ]);
  });

  it('counts every deleted path but lists only what fits after the local marks', () => {
    // 45 new local paths leave room for 5 of the 8 deleted ones, in the current manifest's order.
    const many = manifest(Array.from({ length: 45 }, (_, i) => [`n${i}`, 'h', 1] as [string, string, number]));
    const gone = manifest(Array.from({ length: 8 }, (_, i) => [`gone${i}`, 'h', 1] as [string, string, number]));
    const r = compareManifests(many, gone);
    expect(r.changedFiles.filter((f) => f.action === 'deleted').map((f) => f.path)).toEqual(['gone0', 'gone1', 'gone2', 'gone3', 'gone4']);
    expect(r.changedFilesCount).toBe(53);
  });

  it('takes "__proto__" from a parsed manifest as a plain path on either side', () => {
    const parsed = (text: string) => JSON.parse(text) as FileManifest;
    const withProto = parsed(
      '{"files":{"__proto__":{"hash":"h","size":4,"path":"__proto__","url":"u"},"a":{"hash":"h","size":1,"path":"a","url":"u"}},"version":"1","total_size":5}',
    );
    const withoutProto = parsed('{"files":{"a":{"hash":"h","size":1,"path":"a","url":"u"}},"version":"1","total_size":1}');
    expect(compareManifests(withProto, withProto)).toMatchObject({ filesToUpload: 0, filesToSkip: 2, changedFiles: [] });
    const added = compareManifests(withProto, withoutProto);
    expect([added.filesToUpload, added.totalSizeToUpload, added.changedFiles]).toEqual([1, 4, [{ path: '__proto__', action: 'new' }]]);
    const removed = compareManifests(withoutProto, withProto);
    expect([removed.filesToUpload, removed.changedFiles, removed.changedFilesCount]).toEqual([0, [{ path: '__proto__', action: 'deleted' }], 1]);
  });

  it('refuses a build without a manifest', () => {
    expect(() => compareManifests(null, null)).toThrow('Local manifest is invalid or missing');
    expect(() => compareManifests({ version: '1' } as unknown as FileManifest, null)).toThrow('Local manifest is invalid or missing');
  });
});
