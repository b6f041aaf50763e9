import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DIALOG_DATA, type PermissionDialogHandler } from './permissionManager';
import { createPermissionDialogController, createUsePermissionDialog } from './usePermissionDialog';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup() {
  let handler: PermissionDialogHandler | null = null;
  const manager = { setCustomDialogHandler: (h: PermissionDialogHandler | null) => void (handler = h) };
  const controller = createPermissionDialogController({ log: () => {} });
  const useHook = createUsePermissionDialog(manager as never, controller);
  function Root({ draw }: { draw: boolean }) {
    const { PermissionDialogComponent } = useHook();
    return draw ? <PermissionDialogComponent /> : null;
  }
  return { Root, ask: () => handler!({ ...DIALOG_DATA }), handler: () => handler };
}

describe('the permission dialog', () => {
  it('shows the question with its texts; Deny answers no at once', async () => {
    const { Root, ask } = setup();
    render(<Root draw />);
    let answer: boolean | undefined;
    await act(async () => void ask().then((a) => (answer = a)));
    expect(screen.getByText('Microphone Access Required')).toBeTruthy();
    expect(screen.getByText('VyR Launcher - Brimvale')).toBeTruthy();
    expect(screen.getByText('This application needs microphone access for voice chat features.')).toBeTruthy();
    expect(screen.getByText('Secure encrypted transmission')).toBeTruthy();
    expect(screen.queryByText('Video calling capabilities')).toBeNull();
    act(() => screen.getByText('Privacy & Security Information').click());
    const privacy = screen.getByTestId('privacy-info').textContent ?? '';
    expect(privacy).toContain('Voice audio is encrypted in transit between participants');
    expect(privacy).not.toMatch(/end-to-end/i);
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(document.activeElement?.textContent).toBe('Allow Access');
    await act(async () => screen.getByText('Deny').click());
    expect(answer).toBe(false);
  });

  it('Allow shows "Requesting..." and answers yes 300 ms later', async () => {
    const { Root, ask } = setup();
    render(<Root draw />);
    let answer: boolean | undefined;
    await act(async () => void ask().then((a) => (answer = a)));
    act(() => screen.getByText('Allow Access').click());
    expect(screen.getByText('Requesting...')).toBeTruthy();
    expect((screen.getByText('Deny') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(299));
    expect(answer).toBeUndefined();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(answer).toBe(true);
  });

  it('a window that draws no dialog hands the question to the platform prompt', async () => {
    const { Root, ask } = setup();
    render(<Root draw={false} />);
    expect(await ask()).toBe(true);
    expect(screen.queryByTestId('permission-dialog')).toBeNull();
  });

  it('an open question is a no when the dialog goes away; an unmounted root answers no', async () => {
    const { Root, ask, handler } = setup();
    const view = render(<Root draw />);
    let answer: boolean | undefined;
    await act(async () => void ask().then((a) => (answer = a)));
    view.rerender(<Root draw={false} />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(answer).toBe(false);
    view.unmount();
    expect(await handler()!({ ...DIALOG_DATA })).toBe(false);
  });
});
