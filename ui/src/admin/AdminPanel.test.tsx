import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { AdminPanel } from './AdminPanel';
import { AdminServicesProvider, type AdminServices } from './adminServices';
import { NOTICE_MS, useNotice } from './notice';
import { UNENCRYPTED_WARNING } from './builds/DeployBanner';
import { AdminRestClient, type Build } from './adminClient';
import { createNullServices, type AuthState } from '../app/services';
import type { DeploymentProgress, FileManifest, ScanProgress } from '../lib/serverCommands';
import { JsonViewer, ROW_HEIGHT } from './JsonViewer';
import { commandRejection } from '../lib/bridge';
import { CA_FILE_HINT } from '../lib/trust';

const manifestOf = (n: number): FileManifest => {
  const files: FileManifest['files'] = {};
  for (let i = 0; i < n; i++) files[`Data/f${i}.MPQ`] = { hash: `h${i}`, size: 1024 * 1024, path: `Data/f${i}.MPQ`, url: `u${i}` };
  return { files, version: '2.0', total_size: n * 1024 * 1024 };
};

const build = (over: Partial<Build> = {}): Build => ({
  id: 'build-1',
  version: '2.0',
  status: 'ready',
  description: 'First build',
  source_path: '/builds/2.0',
  cdn_base_url: 'https://changelog.test',
  manifest_data: manifestOf(3),
  file_count: 1234,
  total_size: 3 * 1024 * 1024,
  created_by: 'root',
  deployed_by: null,
  ...over,
});

interface SetupOptions {
  builds?: Build[];
  cdn?: FileManifest | null;
  generateManifest?: () => Promise<FileManifest>;
  selectSourceFolder?: () => Promise<string>;
  getBuilds?: () => Promise<Build[]>;
  getChangelogEntries?: () => Promise<unknown[]>;
  getUsers?: () => Promise<unknown[]>;
}

function setup(opts: SetupOptions = {}) {
  let builds = opts.builds ?? [build()];
  const client = new AdminRestClient(
    () => Promise.reject(new Error('no transport')),
    () => ({ backend: 'b', cdn: 'c' }),
  );
  const calls: Record<string, unknown[][]> = {};
  const spy = <T,>(name: string, fn: (...a: never[]) => T) => ((...a: unknown[]) => ((calls[name] ??= []).push(a), fn(...(a as never[])))) as never;
  Object.assign(client, {
    getBuilds: spy('getBuilds', opts.getBuilds ?? (() => Promise.resolve(builds))),
    getChangelogEntries: spy('getChangelogEntries', opts.getChangelogEntries ?? (() => Promise.resolve([]))),
    getUsers: spy('getUsers', opts.getUsers ?? (() => Promise.resolve([]))),
    getCdnManifest: spy('getCdnManifest', () => Promise.resolve(opts.cdn ?? null)),
    getFtpCredentials: spy('getFtpCredentials', () => Promise.resolve({ host: 'h', port: 21, username: 'u', password: 'p' })),
    updateBuildStatus: spy('updateBuildStatus', () => Promise.resolve({ success: true })),
    createBuild: spy('createBuild', () => Promise.resolve(build())),
    deleteBuild: spy('deleteBuild', () => {
      builds = [];
      return Promise.resolve({ success: true });
    }),
  });
  let progress: ((p: DeploymentProgress) => void) | null = null;
  let scan: ((p: ScanProgress) => void) | null = null;
  let finish!: (r: unknown) => void;
  const deps: Partial<AdminServices> = {
    client,
    adminApi: {
      selectSourceFolder: spy('selectSourceFolder', opts.selectSourceFolder ?? (() => Promise.resolve('/picked/folder'))),
      generateManifest: spy('generateManifest', opts.generateManifest ?? (() => Promise.resolve(manifestOf(2)))),
    },
    deployBuild: spy('deployBuild', () => new Promise((r) => (finish = r))),
    onDeploymentProgress: (h) => {
      progress = h;
      return Promise.resolve(() => (progress = null));
    },
    onScanProgress: (h) => {
      scan = h;
      return Promise.resolve(() => (scan = null));
    },
    changelogCdnUrl: () => 'https://changelog.test',
  };
  const auth = createStore<AuthState>(() => ({
    ...createNullServices().auth.getState(),
    isAuthenticated: true,
    user: { id: 5, username: 'rootadmin' },
    token: 't',
  }));
  const view = render(
    <AdminServicesProvider services={{ ...deps, auth }}>
      <AdminPanel />
    </AdminServicesProvider>,
  );
  return {
    view,
    calls,
    emit: (p: DeploymentProgress) => act(() => progress?.(p)),
    scan: (p: Partial<ScanProgress>) => act(() => scan?.({ current_file: '', files_processed: 0, total_files: 0, percentage: 0, total_size_scanned: 0, ...p })),
    scanning: () => scan !== null,
    finish: (r: unknown) => act(() => finish(r)),
    hasListener: () => progress !== null,
  };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the notices', () => {
  // On a fake clock: each notice stays its full time, whenever the one
  // before it was shown, and a cleared notice's timer takes nothing later.
  it('a new notice replaces the old one at once and stays its own full time', () => {
    vi.useFakeTimers();
    try {
      const { result } = renderHook(() => useNotice());
      const shownFor = (message: string) => {
        let ms = 0;
        while (result.current.notice?.message === message) {
          act(() => vi.advanceTimersByTime(1));
          ms += 1;
        }
        return ms;
      };
      act(() => result.current.showNotice('success', 'first'));
      act(() => vi.advanceTimersByTime(3000));
      act(() => result.current.showNotice('error', 'second'));
      expect(result.current.notice).toEqual({ type: 'error', message: 'second', visible: true });
      expect(shownFor('second')).toBe(NOTICE_MS);
      expect(result.current.notice).toBeNull();

      // A quick run of notices, as a failing action tried again and again.
      for (const [i, gap] of [0, 1, 900, 4999].entries()) {
        act(() => result.current.showNotice('error', `try ${i}`));
        act(() => vi.advanceTimersByTime(gap));
      }
      expect(result.current.notice?.message).toBe('try 3');
      expect(shownFor('try 3')).toBe(1);

      act(() => result.current.showNotice('error', 'cleared'));
      act(() => vi.advanceTimersByTime(2000));
      act(() => result.current.clearNotice());
      act(() => vi.advanceTimersByTime(1000));
      act(() => result.current.showNotice('success', 'after the clear'));
      expect(shownFor('after the clear')).toBe(NOTICE_MS);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

async function browse() {
  fireEvent.click(await screen.findByText('Create Build'));
  fireEvent.click(within(screen.getByTestId('create-build-dialog')).getByText('Browse'));
}

async function createFrom() {
  await browse();
  const dialog = screen.getByTestId('create-build-dialog');
  fireEvent.change(within(dialog).getByPlaceholderText('e.g., 3.3.5.12340'), { target: { value: '2.1' } });
  await within(dialog).findByText('Selected: /picked/folder');
  fireEvent.click(within(dialog).getByRole('button', { name: 'Create Build' }));
}

describe('the build list', () => {
  it('shows each build, its numbers and only the actions its state allows; texts stay text', async () => {
    setup({
      builds: [
        build({ description: '<img src=x onerror=alert(1)>' }),
        build({ id: 'build-2', status: 'deployed', deployed_by: 'someone', manifest_data: null, created_by: null }),
      ],
    });
    const cards = await screen.findAllByTestId('build-card');
    expect(cards).toHaveLength(2);
    expect(within(cards[0]).getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
    expect(within(cards[0]).getByTestId('build-files').textContent).toBe(`${(1234).toLocaleString()} files`);
    expect(within(cards[0]).getByText('3.0 MB')).toBeTruthy();
    expect(within(cards[0]).getByText('Deploy')).toBeTruthy();
    expect(within(cards[1]).queryByText('Deploy')).toBeNull();
    expect(within(cards[1]).queryByLabelText('View manifest')).toBeNull();
    expect(within(cards[1]).getByText('Created by Unknown')).toBeTruthy();
    expect(within(cards[1]).getByText('Deployed by someone')).toBeTruthy();
  });

  it('creates a build from the picked folder with the changelog address and the signed-in user', async () => {
    const { calls } = setup();
    fireEvent.click(await screen.findByText('Create Build'));
    const dialog = screen.getByTestId('create-build-dialog');
    fireEvent.change(within(dialog).getByPlaceholderText('e.g., 3.3.5.12340'), { target: { value: '2.1' } });
    fireEvent.click(within(dialog).getByText('Browse'));
    await within(dialog).findByText('Selected: /picked/folder');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create Build' }));
    await waitFor(() => expect(screen.queryByTestId('create-build-dialog')).toBeNull());
    expect(calls.generateManifest[0]).toEqual(['/picked/folder', '2.1', 'https://changelog.test', 'rootadmin']);
    expect(calls.createBuild[0][0]).toMatchObject({
      version: '2.1',
      source_path: '/picked/folder',
      cdn_base_url: 'https://changelog.test',
      file_count: 2,
      total_size: 2 * 1024 * 1024,
    });
    expect(calls.getBuilds.length).toBe(2);
  });

  it("the bar follows the generation's scan_progress events, a late lower count left out", async () => {
    let done!: (m: FileManifest) => void;
    const { scan, scanning } = setup({ generateManifest: () => new Promise((r) => (done = r)) });
    fireEvent.click(await screen.findByText('Create Build'));
    const dialog = screen.getByTestId('create-build-dialog');
    fireEvent.change(within(dialog).getByPlaceholderText('e.g., 3.3.5.12340'), { target: { value: '2.1' } });
    fireEvent.click(within(dialog).getByText('Browse'));
    await within(dialog).findByText('Selected: /picked/folder');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create Build' }));
    await waitFor(() => expect(scanning()).toBe(true));
    const box = () => screen.getByTestId('build-progress').textContent;
    scan({ current_file: 'Data/a.MPQ', files_processed: 20, total_files: 30, percentage: 66.66666666666667 });
    expect(box()).toContain('67%');
    expect(box()).toContain('Data/a.MPQ');
    expect(box()).toContain('Processed 20 of 30 files');
    scan({ current_file: 'Data/late.MPQ', files_processed: 10, total_files: 30, percentage: 33.333333333333336 });
    expect(box()).toContain('67%');
    expect(box()).not.toContain('Data/late.MPQ');
    await act(async () => done(manifestOf(2)));
    await waitFor(() => expect(screen.queryByTestId('create-build-dialog')).toBeNull());
    expect(scanning()).toBe(false);
  });

  it('failures of the build tab show in the page, with their texts', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const cases: { name: string; opts: SetupOptions; act(): Promise<void>; notice: string | null; createBuild?: number }[] = [
      {
        name: 'a generation that fails',
        opts: { generateManifest: () => Promise.reject('Error walking directory: /b/Locked: Permission denied') },
        act: createFrom,
        notice: 'Failed to create build: Error walking directory: /b/Locked: Permission denied',
        createBuild: 0,
      },
      {
        name: 'a picker that fails',
        opts: { selectSourceFolder: () => Promise.reject('Dialog error') },
        act: browse,
        notice: 'Failed to select source folder: Dialog error',
      },
      {
        name: 'a picker closed without a choice',
        opts: { selectSourceFolder: () => Promise.reject(commandRejection('No folder selected', 'cancelled')) },
        act: browse,
        notice: null,
      },
      {
        name: "a picker that fails with the cancel's words but not its kind",
        opts: { selectSourceFolder: () => Promise.reject('No folder selected') },
        act: browse,
        notice: 'Failed to select source folder: No folder selected',
      },
      {
        name: 'a list that does not load',
        opts: { getBuilds: () => Promise.reject(new Error('HTTP 500')) },
        act: () => waitFor(() => expect(screen.getByTestId('admin-panel')).toBeTruthy()),
        notice: 'Failed to load admin data: builds: HTTP 500. Each tab offers to try again.',
      },
    ];
    for (const c of cases) {
      const { view, calls } = setup(c.opts);
      await c.act();
      if (c.notice === null) {
        await act(async () => {});
        expect(screen.queryByTestId('admin-notice'), c.name).toBeNull();
      } else {
        const notice = await screen.findByTestId('admin-notice');
        expect(notice.textContent, c.name).toBe(c.notice);
        expect(notice.dataset.type).toBe('error');
      }
      if (c.createBuild !== undefined) {
        expect(calls.createBuild?.length ?? 0, c.name).toBe(c.createBuild);
        // The dialog stays for another try.
        expect(screen.getByTestId('create-build-dialog')).toBeTruthy();
      }
      view.unmount();
    }
  });

  it("a second try from the same dialog takes the first one's failure away", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let tries = 0;
    const { calls } = setup({
      generateManifest: () => (++tries === 1 ? Promise.reject('Error walking directory: /b/Locked: Permission denied') : Promise.resolve(manifestOf(2))),
    });
    await createFrom();
    expect((await screen.findByTestId('admin-notice')).textContent).toContain('Failed to create build');
    fireEvent.click(within(screen.getByTestId('create-build-dialog')).getByRole('button', { name: 'Create Build' }));
    await waitFor(() => expect(screen.queryByTestId('create-build-dialog')).toBeNull());
    expect(calls.createBuild?.length).toBe(1);
    expect(screen.queryByTestId('admin-notice')).toBeNull();
  });

  it('deletes a build and says so', async () => {
    const { calls } = setup();
    fireEvent.click(await screen.findByLabelText('Delete build'));
    fireEvent.click(screen.getByText('Delete'));
    expect((await screen.findByTestId('admin-notice')).textContent).toBe('Build deleted successfully!');
    expect(calls.deleteBuild[0]).toEqual(['build-1']);
    expect(screen.queryAllByTestId('build-card')).toHaveLength(0);
  });
});

describe('lists that do not load', () => {
  // A list call that fails until `up` is set, then answers `value`.
  const flaky =
    <T,>(reason: string, value: T[], state: { up: boolean }) =>
    (): Promise<T[]> =>
      state.up ? Promise.resolve(value) : Promise.reject(new Error(reason));
  const openTab = (id: string) => fireEvent.click(document.querySelector(`[role="tab"][data-tab="${id}"]`)!);
  const failureIn = (list: string) => document.querySelector(`[data-testid="list-load-failure"][data-list="${list}"]`);
  const tryAgain = (list: string) => within(failureIn(list) as HTMLElement).getByRole('button', { name: /Try again/ });

  it('each tab says which of its lists failed and why, until a try again loads it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const state = { up: false };
    const user = { id: 3, username: 'dev3', email: 'd@x', role: 'developer', is_active: true, created_at: '2026-01-01T00:00:00Z', last_login: null };
    const entry = { id: 4, version: '2.4', title: 'Version 2.4', description: '', type: 'update', priority: 'low', changes: [] };
    const { calls } = setup({
      getBuilds: flaky('Builds store offline', [build()], state),
      getChangelogEntries: flaky('HTTP 503', [entry], state),
      getUsers: flaky('Accounts unavailable', [user], state),
    });
    const notice = await screen.findByTestId('admin-notice');
    expect(notice.textContent).toBe(
      'Failed to load admin data: builds: Builds store offline; changelog entries: HTTP 503; users: Accounts unavailable. Each tab offers to try again.',
    );
    const cases = [
      { tab: 'builds', call: 'getBuilds', text: 'Could not load the buildsBuilds store offline', row: 'build-card' },
      { tab: 'changelog', call: 'getChangelogEntries', text: 'Could not load the changelog entriesHTTP 503', row: 'changelog-card' },
      { tab: 'users', call: 'getUsers', text: 'Could not load the usersAccounts unavailable', row: 'user-row' },
    ];
    for (const c of cases) {
      openTab(c.tab);
      await waitFor(() => expect(failureIn(c.tab)?.textContent, c.tab).toContain(c.text));
      expect(screen.queryAllByTestId(c.row), c.tab).toHaveLength(0);
      // While the list is still down, trying again keeps its failure.
      const before = calls[c.call].length;
      fireEvent.click(tryAgain(c.tab));
      await waitFor(() => expect(calls[c.call].length).toBe(before + 1));
      await waitFor(() => expect(tryAgain(c.tab)).toBeTruthy());
      expect(failureIn(c.tab)?.textContent).toContain(c.text);
    }
    state.up = true;
    for (const c of cases) {
      openTab(c.tab);
      // The notice names the lists that failed until the last one loads.
      expect(screen.queryByTestId('admin-notice')?.textContent, c.tab).toMatch(/^Failed to load admin data: /);
      fireEvent.click(tryAgain(c.tab));
      await waitFor(() => expect(screen.queryAllByTestId(c.row), c.tab).toHaveLength(1));
      expect(failureIn(c.tab), c.tab).toBeNull();
    }
    // Gone with the last load, not at the end of its own time.
    await act(async () => {});
    expect(screen.queryByTestId('admin-notice')).toBeNull();
  });

  it('a deleted build is told as deleted when the list then fails to load, and the tab says so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let loads = 0;
    setup({ getBuilds: () => (++loads === 1 ? Promise.resolve([build()]) : Promise.reject(new Error('Builds store offline'))) });
    fireEvent.click(await screen.findByLabelText('Delete build'));
    fireEvent.click(screen.getByText('Delete'));
    expect((await screen.findByTestId('admin-notice')).textContent).toBe('Build deleted successfully!');
    await waitFor(() => expect(failureIn('builds')?.textContent).toContain('Builds store offline'));
  });
});

describe('the deployment', () => {
  it('verifies against the CDN manifest, then deploys with the banner following the events', async () => {
    const cdn = manifestOf(3);
    cdn.files['Data/f1.MPQ'] = { ...cdn.files['Data/f1.MPQ'], hash: 'changed' };
    cdn.files['Data/old.MPQ'] = { hash: 'o', size: 1, path: 'Data/old.MPQ', url: 'o' };
    delete cdn.files['Data/f2.MPQ'];
    const { calls, emit, finish } = setup({ cdn });
    fireEvent.click(await screen.findByText('Deploy'));
    fireEvent.click(screen.getByText('Start Verification'));
    const results = await screen.findByTestId('verification-results');
    expect(within(results).getByText('Found existing CDN manifest with 1 unchanged files.')).toBeTruthy();
    expect(within(screen.getByTestId('tile-upload')).getByText('2')).toBeTruthy();
    expect(within(screen.getByTestId('tile-size')).getByText('2.0 MB')).toBeTruthy();
    expect(screen.getAllByTestId('changed-file').map((r) => r.textContent)).toEqual(['modifiedData/f1.MPQ', 'newData/f2.MPQ', 'deletedData/old.MPQ']);

    fireEvent.click(screen.getByText('Deploy Files'));
    await waitFor(() => expect(calls.deployBuild?.length).toBe(1));
    expect(screen.queryByTestId('deploy-dialog')).toBeNull();
    expect(screen.getByTestId('deploy-status').textContent).toBe('Starting file deployment...');
    const [id, source, manifest, creds, old] = calls.deployBuild[0];
    expect([id, source, creds, old]).toEqual(['build-1', '/builds/2.0', { host: 'h', port: 21, username: 'u', password: 'p' }, cdn]);
    expect(Object.keys((manifest as FileManifest).files)).toHaveLength(3);

    emit({ current_file: 'Data/f1.MPQ', files_uploaded: 1, total_files: 2, bytes_uploaded: 1048576, total_bytes: 2097152, status: 'Uploading files...' });
    expect(screen.getByTestId('deploy-status').textContent).toBe('Uploading files...');
    expect(screen.getByText('Current: Data/f1.MPQ')).toBeTruthy();
    expect((screen.getByTestId('deploy-bar') as HTMLElement).style.width).toBe('50%');
    expect(screen.getByText('1.0 MB /2.0 MB uploaded')).toBeTruthy();

    finish({ success: true, files_uploaded: 2, files_deleted: 1, total_bytes_uploaded: 2097152, error: null });
    expect((await screen.findByTestId('admin-notice')).textContent).toBe('Deployment completed successfully! 2 files uploaded, 1 files deleted.');
    // Marked deployed by whoever is signed in.
    expect(calls.updateBuildStatus[0]).toEqual(['build-1', 'deployed', 'rootadmin']);
    await waitFor(() => expect(screen.queryByTestId('deploy-banner')).toBeNull());
  });

  it('a deployment in plain FTP says so in the banner and in the outcome', async () => {
    const { emit, finish } = setup();
    fireEvent.click(await screen.findByText('Deploy'));
    fireEvent.click(screen.getByText('Start Verification'));
    fireEvent.click(await screen.findByText('Deploy Files'));
    await screen.findByTestId('deploy-banner');
    const base = { current_file: 'Data/f0.MPQ', files_uploaded: 0, total_files: 3, bytes_uploaded: 0, total_bytes: 3, status: 'Uploading files...' };
    emit({ ...base, encrypted: true });
    expect(screen.queryByTestId('deploy-unencrypted')).toBeNull();
    emit({ ...base, encrypted: false });
    expect(screen.getByTestId('deploy-unencrypted').textContent).toContain(UNENCRYPTED_WARNING);
    finish({ success: true, files_uploaded: 3, files_deleted: 0, total_bytes_uploaded: 3, error: null });
    expect((await screen.findByTestId('admin-notice')).textContent).toBe(
      `Deployment completed successfully! 3 files uploaded, 0 files deleted. ${UNENCRYPTED_WARNING}`,
    );
  });

  it('the banner moves within a large file', async () => {
    const { emit } = setup();
    fireEvent.click(await screen.findByText('Deploy'));
    fireEvent.click(screen.getByText('Start Verification'));
    fireEvent.click(await screen.findByText('Deploy Files'));
    await screen.findByTestId('deploy-banner');
    const gib = 1024 * 1024 * 1024;
    const base = { current_file: 'Data/big.MPQ', files_uploaded: 0, total_files: 1, total_bytes: gib, status: 'Uploading files...' };
    emit({ ...base, bytes_uploaded: 0 });
    expect(screen.getByText('0.0 MB /1024.0 MB uploaded')).toBeTruthy();
    emit({ ...base, bytes_uploaded: gib / 4 });
    expect(screen.getByText('256.0 MB /1024.0 MB uploaded')).toBeTruthy();
    expect((screen.getByTestId('deploy-bar') as HTMLElement).style.width).toBe('25%');
    // Without bytes to count, files make the bar.
    emit({ ...base, files_uploaded: 1, total_files: 4, bytes_uploaded: 0, total_bytes: 0 });
    expect((screen.getByTestId('deploy-bar') as HTMLElement).style.width).toBe('25%');
  });

  it('a rejected deployment command gives its text in the notice', async () => {
    const { finish } = setup();
    fireEvent.click(await screen.findByText('Deploy'));
    fireEvent.click(screen.getByText('Start Verification'));
    expect(await screen.findByText('No existing CDN manifest found - this appears to be the first deployment.')).toBeTruthy();
    fireEvent.click(screen.getByText('Deploy Files'));
    await screen.findByTestId('deploy-banner');
    await act(async () => {
      finish(Promise.reject('Deployment failed: Failed to login to FTP: 530 Login incorrect.'));
    });
    // Its text begins with the words already: they are said once.
    expect((await screen.findByTestId('admin-notice')).textContent).toBe('Deployment failed: Failed to login to FTP: 530 Login incorrect.');
  });

  it('a deployment refused for an untrusted certificate says so, and where more authorities are given', async () => {
    const { finish } = setup();
    fireEvent.click(await screen.findByText('Deploy'));
    fireEvent.click(screen.getByText('Start Verification'));
    fireEvent.click(await screen.findByText('Deploy Files'));
    await screen.findByTestId('deploy-banner');
    const raw = 'Deployment failed: Failed to connect to FTP server: SSL certificate problem: unable to get local issuer certificate';
    await act(async () => {
      finish(Promise.reject(commandRejection(raw, 'certificate_untrusted')));
    });
    expect((await screen.findByTestId('admin-notice')).textContent).toBe(
      `Deployment failed: the FTP server's certificate is not trusted, so nothing was uploaded. ${CA_FILE_HINT} (${raw})`,
    );
  });

  it('stops listening to the progress when the panel goes', async () => {
    const { view, hasListener } = setup();
    await waitFor(() => expect(hasListener()).toBe(true));
    view.unmount();
    expect(hasListener()).toBe(false);
  });
});

describe('the manifest viewer', () => {
  it('opens a 100,000-entry manifest drawing only the rows in view', { timeout: 60_000 }, () => {
    const data = manifestOf(100_000);
    render(<JsonViewer data={data} />);
    const scroll = screen.getByTestId('json-scroll');
    // The root, "files", its 100,000 entries (closed at depth 2), "version", "total_size".
    expect(scroll.getAttribute('data-rows')).toBe(String(100_004));
    const drawn = screen.getAllByTestId('json-row');
    expect(drawn.length).toBeLessThan(100);
    expect(drawn[1].textContent).toContain('"files": {100000 properties}');
    fireEvent.scroll(scroll, { target: { scrollTop: 50_000 * ROW_HEIGHT } });
    expect(screen.getAllByTestId('json-row').some((r) => r.textContent?.includes('"Data/f50000.MPQ"'))).toBe(true);
  });

  it('shows only a summary with a copy button at the depth limit', () => {
    render(<JsonViewer data={{ a: { b: { c: { d: 1 } } }, e: [], f: null, g: 'x' }} />);
    const rows = screen.getAllByTestId('json-row').map((r) => r.textContent);
    expect(rows).toEqual(['{4 properties}', '"a": {1 properties}', '"b": {1 properties}', '"e": []', '"f": null', '"g": "x"']);
    fireEvent.click(screen.getAllByLabelText('Expand')[0]);
    expect(screen.getAllByTestId('json-row').map((r) => r.textContent)).toContain('"c": {1 properties}');
    const c = screen.getAllByTestId('json-row').find((r) => r.textContent === '"c": {1 properties}')!;
    expect(within(c).queryByLabelText('Expand')).toBeNull();
    expect(within(c).getByLabelText('Copy')).toBeTruthy();
  });
});
