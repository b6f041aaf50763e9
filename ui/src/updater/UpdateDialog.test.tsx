import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ProgressBar } from '../components/ui';
import { UpdateDialog, type UpdateProgress } from './UpdateDialog';
import { EVENT } from '../lib/wire';

const status = (over: Record<string, unknown> = {}) => ({
  available: true,
  current_version: '0.2.71',
  latest_version: '0.2.72',
  update_info: { version: '0.2.72', notes: 'Line one\nLine two', signature: 's', url: 'u', date: 'd' },
  ...over,
});
const progress = (p: UpdateProgress) => act(() => void window.dispatchEvent(new CustomEvent(EVENT.UPDATE_PROGRESS, { detail: p })));
const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent);

describe('update dialog', () => {
  it('shows versions and notes, and nothing when no update is available or it is closed', () => {
    const { rerender } = render(<UpdateDialog isOpen updateStatus={status()} onInstallUpdate={async () => {}} onCancel={() => {}} />);
    expect(screen.getByText('Version 0.2.72 is ready to install')).toBeTruthy();
    expect(screen.getByText("What's New:")).toBeTruthy();
    expect(buttons()).toEqual(['Later', 'Install Update']);
    rerender(<UpdateDialog isOpen updateStatus={status({ update_info: { notes: '' } })} onInstallUpdate={async () => {}} onCancel={() => {}} />);
    expect(screen.queryByText("What's New:")).toBeNull();
    rerender(<UpdateDialog isOpen updateStatus={status({ available: false })} onInstallUpdate={async () => {}} onCancel={() => {}} />);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
    rerender(<UpdateDialog isOpen={false} updateStatus={status()} onInstallUpdate={async () => {}} onCancel={() => {}} />);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
  });

  it('goes installing, failed with Retry and Later, and retries', async () => {
    const install = vi.fn(async () => {});
    const cancel = vi.fn();
    render(<UpdateDialog isOpen updateStatus={status()} onInstallUpdate={install} onCancel={cancel} />);
    await act(async () => fireEvent.click(screen.getByText('Install Update')));
    expect(install).toHaveBeenCalledTimes(1);
    progress({ status: 'preparing', progress: 0, message: 'Preparing for update...' });
    expect(screen.getByText('Please do not close the application during the update process.')).toBeTruthy();
    expect(buttons()).toEqual([]);
    progress({ status: 'downloading', progress: 30, message: 'Downloading update files...' });
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('30');
    progress({ status: 'error', progress: 0, message: 'Updater functionality temporarily disabled during migration' });
    expect(screen.getByText('Update Failed')).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(buttons()).toEqual(['Later', 'Retry']);
    await act(async () => fireEvent.click(screen.getByText('Retry')));
    expect(install).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByText('Later'));
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it('a throwing install shows its message, or a fallback text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { unmount } = render(
      <UpdateDialog isOpen updateStatus={status()} onInstallUpdate={async () => Promise.reject(new Error('disk full'))} onCancel={() => {}} />,
    );
    await act(async () => fireEvent.click(screen.getByText('Install Update')));
    expect(screen.getByText('disk full')).toBeTruthy();
    unmount();
    render(<UpdateDialog isOpen updateStatus={status()} onInstallUpdate={async () => Promise.reject('x')} onCancel={() => {}} />);
    await act(async () => fireEvent.click(screen.getByText('Install Update')));
    expect(screen.getByText('Update failed')).toBeTruthy();
    vi.restoreAllMocks();
  });

  it('a complete progress shows Restarting... disabled', async () => {
    render(<UpdateDialog isOpen updateStatus={status()} onInstallUpdate={async () => {}} />);
    progress({ status: 'complete', progress: 100, message: 'Done' });
    expect(screen.getByText('Update Complete')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Restarting...' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('progress bar', () => {
  it.each([
    [150, '100'],
    [-5, '0'],
    [42.4, '42.4'],
  ])('%s fills %s %%', (value, now) => {
    const { unmount } = render(<ProgressBar value={value} showLabel />);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe(now);
    unmount();
  });
});
