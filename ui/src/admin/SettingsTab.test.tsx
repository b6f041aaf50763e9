import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AdminRestClient } from './adminClient';
import { HEALTH_INTERVAL_MS, useHealthCheck } from './health';
import { SettingsTab, testSummary } from './SettingsTab';
import { tabContext } from '../test/testTabContext';
import { AdminPanel } from './AdminPanel';
import { AdminServicesProvider } from './adminServices';

// A client over a fake transport: each URL's answer, and every request seen.
function transport(answers: Record<string, () => Response | Promise<Response>>) {
  const seen: string[] = [];
  const fetcher = async (url: string, init?: RequestInit) => {
    seen.push(`${init?.method ?? 'GET'} ${url}`);
    const a = Object.entries(answers).find(([k]) => url.endsWith(k));
    if (!a) throw new TypeError('unreachable');
    return a[1]();
  };
  return { seen, client: new AdminRestClient(fetcher, () => ({ backend: 'http://b', cdn: 'http://c' })) };
}
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

function Host({ client }: { client: AdminRestClient }) {
  const health = useHealthCheck(client);
  const { ctx } = tabContext({ client, health, showNotice: (type, message) => notices.push([type, message]) });
  return <SettingsTab ctx={ctx} />;
}
let notices: [string, string][] = [];

beforeEach(() => {
  notices = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const statusText = () => screen.getByTestId('health').textContent;

describe('the health poll', () => {
  it('checks at once and every 30 seconds, online with the version, offline when unreachable or failing', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const replies: (() => Response)[] = [
      () => json(200, { status: 'ok', version: '1.4.2' }),
      () => json(200, { status: 'ok' }),
      () => json(500, { error: 'down' }),
    ];
    let n = 0;
    const { client, seen } = transport({
      '/health': () => {
        const r = replies[n++];
        if (!r) throw new TypeError('connection refused');
        return r();
      },
    });
    const health = () => seen.filter((s) => s === 'GET http://b/health').length;
    render(<Host client={client} />);
    expect(statusText()).toContain('Admin Backend: Checking...');
    await act(async () => {});
    expect(statusText()).toContain('Admin Backend: Online');
    expect(screen.getByTestId('health-version').textContent).toBe('v1.4.2');
    expect(screen.getByText(/^Last checked: /)).toBeTruthy();
    expect(health()).toBe(1);

    await act(async () => vi.advanceTimersByTime(HEALTH_INTERVAL_MS - 1));
    expect(health()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(health()).toBe(2);
    // A reply without a version.
    expect(screen.getByTestId('health-version').textContent).toBe('vunknown');

    // A 500 is not a running backend.
    await act(async () => vi.advanceTimersByTime(HEALTH_INTERVAL_MS));
    expect(statusText()).toContain('Admin Backend: Offline');
    expect(screen.queryByTestId('health-version')).toBeNull();

    await act(async () => vi.advanceTimersByTime(HEALTH_INTERVAL_MS));
    expect(health()).toBe(4);
    expect(statusText()).toContain('Offline');
    expect(console.error).toHaveBeenCalledWith('Health check failed:', expect.objectContaining({ message: 'Admin backend is not running' }));
  });

  it('stops when the panel goes', async () => {
    vi.useFakeTimers();
    const { client, seen } = transport({ '/health': () => json(200, { version: 'x' }) });
    const view = render(<Host client={client} />);
    await act(async () => {});
    view.unmount();
    await act(async () => vi.advanceTimersByTime(5 * HEALTH_INTERVAL_MS));
    expect(seen).toHaveLength(1);
  });
});

describe('the panel', () => {
  it('keeps polling the backend while another tab is open, and shows the status when Settings opens', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { client, seen } = transport({
      '/health': () => json(200, { version: '3.0' }),
      '/api/admin/builds': () => json(200, { data: [] }),
      '/api/admin/changelog': () => json(200, { data: [] }),
      '/api/admin/users': () => json(200, { data: [] }),
    });
    const health = () => seen.filter((x) => x.endsWith('/health')).length;
    render(
      <AdminServicesProvider services={{ client, onDeploymentProgress: () => Promise.resolve(() => {}) }}>
        <AdminPanel />
      </AdminServicesProvider>,
    );
    await act(async () => {});
    expect(health()).toBe(1);
    fireEvent.click(screen.getByRole('tab', { name: /Users/ }));
    await act(async () => vi.advanceTimersByTime(2 * HEALTH_INTERVAL_MS));
    expect(health()).toBe(3);
    fireEvent.click(screen.getByRole('tab', { name: /Settings/ }));
    expect(statusText()).toContain('Admin Backend: Online');
    expect(screen.getByTestId('health-version').textContent).toBe('v3.0');
  });
});

describe('the purges', () => {
  it.each([
    ['Cancel', []],
    ['Close', []],
    ['Purge', ['POST http://b/api/admin/cdn/purge']],
  ])('the question answered with %s sends %j', async (answer, sent) => {
    const { client, seen } = transport({ '/health': () => json(200, {}), '/cdn/purge': () => json(200, { success: true }) });
    render(<Host client={client} />);
    fireEvent.click(screen.getByText('Purge all cache'));
    const dialog = screen.getByTestId('purge-confirm');
    expect(within(dialog).getByText('Are you sure you want to purge the entire CDN cache? This will ensure all files are served fresh.')).toBeTruthy();
    expect(seen.filter((s) => s.includes('/cdn/purge'))).toEqual([]);
    fireEvent.click(within(dialog).getByRole('button', { name: answer }));
    expect(screen.queryByTestId('purge-confirm')).toBeNull();
    await waitFor(() => expect(seen.filter((s) => s.includes('/cdn/purge'))).toEqual(sent));
    if (sent.length) await waitFor(() => expect(notices).toEqual([['success', '✅ CDN cache purged successfully!']]));
    else expect(notices).toEqual([]);
  });

  it("the manifest purge names the file and reports a failure with the backend's reason", async () => {
    const { client, seen } = transport({
      '/health': () => json(200, {}),
      '/cdn/purge/manifest.json': () => json(503, { success: false, error: 'CDN API unreachable' }),
    });
    render(<Host client={client} />);
    fireEvent.click(screen.getByText('Purge manifest cache'));
    expect(screen.getAllByText('Purging...')).toHaveLength(2);
    await waitFor(() => expect(notices).toEqual([['error', 'Failed to purge manifest cache: CDN API unreachable']]));
    expect(seen).toContain('POST http://b/api/admin/cdn/purge/manifest.json');
    expect(screen.getByText('Purge all cache')).toBeTruthy();
  });
});

describe('the CDN tests', () => {
  it.each([
    ['manifest', { files: { a: {}, b: {} } }, 'Downloaded successfully • 2 files in manifest'],
    ['manifest', {}, 'Downloaded successfully • 0 files in manifest'],
    ['changelog', [1, 2, 3], 'Downloaded successfully • 3 entries'],
    ['changelog', { entries: [] }, 'Downloaded successfully • Unknown entries'],
  ] as const)('%s %j reads %j', (name, content, line) => expect(testSummary(name, content)).toBe(line));

  it('a manifest that is not JSON fails with its reason; the changelog succeeds', async () => {
    const { client } = transport({
      '/health': () => json(200, {}),
      '/cdn/files/manifest.json': () => json(200, { data: { content: '<html>oops', size: 10 } }),
      '/cdn/files/changelog.json': () => json(200, { data: { content: '[{"version":"1"}]', size: 17 } }),
    });
    render(<Host client={client} />);
    fireEvent.click(screen.getByText('Test manifest.json'));
    const box = await screen.findByTestId('cdn-test-manifest');
    expect(within(box).getByText('Failed')).toBeTruthy();
    expect(within(box).getByText('Invalid JSON in manifest.json')).toBeTruthy();
    await waitFor(() => expect((screen.getByText('Test changelog.json').closest('button') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByText('Test changelog.json'));
    const ok = await screen.findByTestId('cdn-test-changelog');
    expect(within(ok).getByText('Success')).toBeTruthy();
    expect(within(ok).getByText('Downloaded successfully • 1 entries')).toBeTruthy();
  });

  it('generating changelog.json names where it went', async () => {
    const { client } = transport({
      '/health': () => json(200, {}),
      '/changelog/generate': () => json(200, { success: true, data: 'http://c/changelog.json' }),
    });
    render(<Host client={client} />);
    fireEvent.click(screen.getByText('Generate changelog.json'));
    await waitFor(() => expect(notices).toEqual([['success', '✅ Changelog generated and uploaded successfully to http://c/changelog.json']]));
  });
});
