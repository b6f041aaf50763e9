import { runStartupSequence, type StartupDeps } from './startup';
import { standInInvoke } from '../lib/bridge-mock';

interface Run {
  reports: Array<[number, number, string]>;
  closedAt: number[];
  connects: number[];
  lines: string[];
}

// Runs the sequence on a virtual clock; every call is stamped with its time.
async function run(
  over: { auth?: Partial<StartupDeps['auth']>; invoke?: (cmd: string, args?: Record<string, unknown>) => unknown; sync?: () => Promise<unknown> } = {},
) {
  let now = 0;
  const timers: Array<{ at: number; fire: () => void }> = [];
  const out: Run = { reports: [], closedAt: [], connects: [], lines: [] };
  const deps: StartupDeps = {
    invoke: standInInvoke(async (cmd, args) => {
      if (over.invoke) await over.invoke(cmd, args);
      if (cmd === 'update_splash_progress') out.reports.push([now, args!.progress as number, args!.text as string]);
      if (cmd === 'close_splashscreen') out.closedAt.push(now);
      return null;
    }),
    auth: { isAuthenticated: false, user: null, token: null, attemptAutoLogin: async () => false, ...over.auth },
    authApi: { syncAuthContext: over.sync ?? (async () => null) },
    webSocket: { connect: () => void out.connects.push(now) },
    sleep: (ms) => new Promise((resolve) => timers.push({ at: now + ms, fire: resolve })),
    log: {
      log: (...a: unknown[]) => void out.lines.push(a.map(String).join(' ')),
      error: (...a: unknown[]) => void out.lines.push(a.map(String).join(' ')),
    },
  };
  const done = runStartupSequence(deps);
  let finished = false;
  void done.then(() => (finished = true));
  for (let guard = 0; guard < 100 && !finished; guard++) {
    await new Promise((r) => setTimeout(r, 0));
    timers.sort((a, b) => a.at - b.at);
    const next = timers.shift();
    if (next) {
      now = next.at;
      next.fire();
    }
  }
  await done;
  return out;
}

const user = { id: 5, username: 'ana' };

describe('start-up sequence', () => {
  it('signed in and synchronised: eight reports, the socket, and the close 200 ms after the last', async () => {
    const sync = vi.fn(async () => null);
    const r = await run({ auth: { isAuthenticated: true, user, token: 't0k' }, sync });
    expect(sync).toHaveBeenCalledWith(user, 't0k');
    expect(r.reports).toEqual([
      [0, 10, 'Checking authentication...'],
      [0, 30, 'Authentication successful'],
      [0, 40, 'Connecting to servers...'],
      [500, 60, 'Loading user data...'],
      [500, 70, 'Setting up voice chat...'],
      [800, 80, 'Finalizing setup...'],
      [1000, 95, 'Ready!'],
      [1300, 100, 'Ready!'],
    ]);
    expect(r.connects).toEqual([0]);
    expect(r.closedAt).toEqual([1500]);
    expect(r.lines).toContain('[App] Splash screen closed, main window shown');
  });

  it.each([
    ['auto-login fails', { attemptAutoLogin: async () => false }, '[App] Auto-login failed - user will need to login manually'],
    ['auto-login throws', { attemptAutoLogin: async () => Promise.reject('disk gone') }, '[App] Auto-login error: disk gone'],
    ['signed in without a token', { isAuthenticated: true, user, token: null }, undefined],
  ])('%s: proceeds without authentication and skips the socket wait', async (_n, auth, line) => {
    const r = await run({ auth });
    expect(r.reports.map(([t, p, text]) => [t, p, text])).toEqual([
      [0, 10, 'Checking authentication...'],
      [0, 30, 'Proceeding without authentication'],
      [0, 40, 'Connecting to servers...'],
      [0, 60, 'Loading user data...'],
      [0, 70, 'Setting up voice chat...'],
      [300, 80, 'Finalizing setup...'],
      [500, 95, 'Ready!'],
      [800, 100, 'Ready!'],
    ]);
    expect(r.connects).toEqual([]);
    expect(r.closedAt).toEqual([1000]);
    if (line) expect(r.lines).toContain(line);
  });

  it('a successful auto-login counts as authenticated', async () => {
    const r = await run({ auth: { attemptAutoLogin: async () => true } });
    expect(r.reports[1][2]).toBe('Authentication successful');
    expect(r.connects).toEqual([0]);
  });

  it('a failed synchronisation is logged and the sequence goes on unauthenticated', async () => {
    const r = await run({ auth: { isAuthenticated: true, user, token: 't' }, sync: () => Promise.reject('backend down') });
    expect(r.reports[1][2]).toBe('Proceeding without authentication');
    expect(r.lines.some((l) => l.includes('backend down'))).toBe(true);
    expect(r.closedAt).toEqual([1000]);
  });

  it('a rejected report skips the rest: error text at 100 % and the close 1000 ms later', async () => {
    const r = await run({
      invoke: (cmd, args) => {
        if (cmd === 'update_splash_progress' && args!.progress === 10) throw 'emit failed';
      },
    });
    expect(r.reports).toEqual([[0, 100, 'Error occurred - check console']]);
    expect(r.closedAt).toEqual([1000]);
    expect(r.lines).toContain('[App] Initialization failed: emit failed');
  });

  it('when even the error report and the close fail, both are logged and nothing throws', async () => {
    const r = await run({ invoke: () => Promise.reject('gone') });
    expect(r.lines).toEqual(
      expect.arrayContaining([
        '[App] Initialization failed: gone',
        '[App] Failed to update splash with error state: gone',
        '[App] Failed to close splash screen after error: gone',
      ]),
    );
  });
});
