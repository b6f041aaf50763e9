import { act, fireEvent, render, screen } from '@testing-library/react';
import { commandRejection } from '../lib/bridge';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { createTestServices, type TestServices } from '../test/testServices';
import type { UpdateDialogProps } from './types';
import { useUpdateCheck, useUpdateProgressRelay } from './useUpdateCheck';

let mock: MockShell;
let t: TestServices;

// The update dialog as the launcher draws it from the check.
function Updates() {
  const update = useUpdateCheck(t.services.customUpdaterApi);
  useUpdateProgressRelay();
  const { UpdateDialog } = t.services.components;
  return update.updateStatus ? (
    <UpdateDialog
      isOpen={update.showUpdateDialog}
      updateStatus={update.updateStatus}
      onInstallUpdate={update.onInstallUpdate}
      onCancel={update.onCancelUpdate}
    />
  ) : null;
}

// Moves the fake clock and lets the answers settle.
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  mock = installMockShell({ label: 'main' });
  t = createTestServices();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  uninstallMockShell();
});

describe('update check', () => {
  it('checks for updates once, 3 s after start, and "Later" removes the dialog', async () => {
    const seen: UpdateDialogProps[] = [];
    t.services.components.UpdateDialog = (p) => {
      seen.push(p);
      return p.isOpen ? (
        <button type="button" onClick={p.onCancel}>
          Later
        </button>
      ) : null;
    };
    t.answers.checkForUpdates = async () => ({ available: true, latest_version: '9.9.9' });
    render(<Updates />);
    await advance(2999);
    expect(t.callsOf('checkForUpdates')).toHaveLength(0);
    await advance(1);
    expect(t.callsOf('checkForUpdates')).toHaveLength(1);
    expect(seen[seen.length - 1]?.updateStatus.latest_version).toBe('9.9.9');
    fireEvent.click(screen.getByText('Later'));
    expect(screen.queryByText('Later')).toBeNull();
    await advance(60_000);
    expect(t.callsOf('checkForUpdates')).toHaveLength(1);
  });

  // The check's failure reaches the console only; one of an untrusted
  // certificate says so there, with where more authorities are given.
  it.each([
    ['an untrusted certificate', commandRejection('Failed to fetch update info: the certificate of x is not trusted: y', 'certificate_untrusted'), true],
    ['an unreachable server', 'Failed to fetch update info: cannot connect to x', false],
  ])('logs %s in its own words', async (_name, rejection, named) => {
    t.answers.checkForUpdates = async () => {
      throw rejection;
    };
    render(<Updates />);
    await advance(3000);
    const lines = (console.error as unknown as { mock: { calls: unknown[][] } }).mock.calls.map((c) => c.map(String).join(' '));
    const line = lines.find((l) => l.includes('[App] Update check failed:'));
    expect(line).toBeDefined();
    expect(line?.includes("the update server's certificate is not trusted")).toBe(named);
    expect(line?.includes('VYR_CA_FILE')).toBe(named);
    expect(line).toContain(String(rejection));
  });

  it('raises the shell\'s "update-progress" again as a window event', async () => {
    render(<Updates />);
    await advance();
    const got: unknown[] = [];
    const onProgress = (e: Event) => got.push((e as CustomEvent).detail);
    window.addEventListener('update-progress', onProgress);
    mock.emitEvent('update-progress', { status: 'downloading', progress: 40, message: 'x' });
    window.removeEventListener('update-progress', onProgress);
    expect(got).toEqual([{ status: 'downloading', progress: 40, message: 'x' }]);
  });
});
