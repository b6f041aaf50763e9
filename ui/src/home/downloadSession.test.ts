import {
  beginDownload,
  completionMark,
  DOWNLOAD_KEY,
  failuresSince,
  forgetDownload,
  keepCompletion,
  keepProgress,
  lastProgress,
  runningDownload,
} from './downloadSession';
import { NO_PROGRESS } from './types';

const deferred = () => {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => sessionStorage.clear());

describe('a running download', () => {
  it('is kept with its progress until it settles, either way', async () => {
    for (const end of ['resolve', 'reject'] as const) {
      const run = deferred();
      beginDownload('/games/a', 'install', run.promise);
      keepProgress({ ...NO_PROGRESS, percentage: 40, totalFiles: 3 });
      expect(runningDownload()).toMatchObject({ gamePath: '/games/a', kind: 'install', done: run.promise });
      expect(lastProgress().percentage).toBe(40);
      expect(JSON.parse(sessionStorage.getItem(DOWNLOAD_KEY)!)).toEqual({ gamePath: '/games/a', kind: 'install' });
      run[end](end === 'reject' ? 'Some downloads failed: x' : null);
      await run.promise.catch(() => undefined);
      await settle();
      expect(runningDownload()).toBeNull();
      expect(lastProgress()).toEqual(NO_PROGRESS);
      expect(sessionStorage.getItem(DOWNLOAD_KEY)).toBeNull();
    }
  });

  it('a newer run is not ended by the older one settling', async () => {
    const older = deferred();
    const newer = deferred();
    beginDownload('/games/a', 'install', older.promise);
    beginDownload('/games/a', 'update', newer.promise);
    older.resolve(null);
    await settle();
    expect(runningDownload()).toMatchObject({ kind: 'update', done: newer.promise });
    newer.resolve(null);
    await settle();
  });

  it.each([
    ['a reload record', JSON.stringify({ gamePath: '/games/b', kind: 'update' }), { gamePath: '/games/b', kind: 'update' }],
    ['no folder', JSON.stringify({ gamePath: '', kind: 'update' }), null],
    ['another kind', JSON.stringify({ gamePath: '/games/b', kind: 'delete' }), null],
    ['not JSON', '{', null],
  ])('after a reload, %s', (_name, stored, want) => {
    sessionStorage.setItem(DOWNLOAD_KEY, stored);
    expect(runningDownload()).toEqual(want);
    forgetDownload();
    expect(sessionStorage.getItem(DOWNLOAD_KEY)).toBeNull();
  });
});

describe('the failed files of a run', () => {
  it('are those of a run that ended after the mark, from the moment the run began', async () => {
    const damaged = [{ file: 'a', kind: 'damaged' as const, text: 't' }];
    keepCompletion([{ file: 'old', kind: 'no_space' as const, text: 'o' }]);
    const run = deferred();
    beginDownload('/games/a', 'install', run.promise);
    keepCompletion(damaged);
    // Asked for once the run ended (a page built meanwhile): still from its start.
    expect(failuresSince(completionMark(run.promise))).toBe(damaged);
    // A run that ends without its event (it never started transfers) has none.
    const later = completionMark();
    expect(failuresSince(later)).toBeUndefined();
    run.resolve(null);
    await settle();
  });
});
