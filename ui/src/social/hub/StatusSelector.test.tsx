import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createStore } from 'zustand/vanilla';
import { createStatusSelector } from './StatusSelector';

function setup(reply: () => Promise<unknown>) {
  const auth = createStore(() => ({ user: { id: 41, username: 'ana' } as { id: number; username: string } | null }));
  const api = {
    getUserStatus: vi.fn(reply),
    broadcastLoginStatus: vi.fn(async () => 'ok'),
    updateUserStatus: vi.fn(async (_s: string) => 'Status updated successfully'),
  };
  const log = { log: vi.fn(), error: vi.fn() };
  const Selector = createStatusSelector({ auth, api, log });
  render(<Selector />);
  const button = () => screen.getByTestId('status-selector').querySelector('button') as HTMLButtonElement;
  return { api, log, auth, button };
}

describe('status selector', () => {
  it('reads "Loading..." and is disabled until the status is read', async () => {
    let answer!: (v: unknown) => void;
    const t = setup(() => new Promise((r) => (answer = r)));
    expect(t.button().textContent).toContain('Loading...');
    expect(t.button().disabled).toBe(true);
    answer({ status: 'away' });
    await waitFor(() => expect(t.button().textContent).toContain('Away'));
    expect(t.button().disabled).toBe(false);
  });

  it.each([
    ['offline', 'Online', 0],
    ['invisible', 'Invisible', 0],
    ['busy', 'Do Not Disturb', 1],
    ['DND', 'Do Not Disturb', 1],
    ['in-game', 'Online', 1],
  ])('backend %s is shown as %s and broadcast %i times', async (status, label, broadcasts) => {
    const t = setup(async () => ({ status, status_message: null }));
    await waitFor(() => expect(t.button().disabled).toBe(false));
    expect(t.button().textContent).toContain(label);
    expect(t.api.broadcastLoginStatus).toHaveBeenCalledTimes(broadcasts);
  });

  it('shows Online when the status cannot be read, and logs a failed broadcast', async () => {
    const t = setup(() => Promise.reject('Failed to get user status: 500 Internal Server Error'));
    await waitFor(() => expect(t.button().disabled).toBe(false));
    expect(t.button().textContent).toContain('Online');
    expect(t.log.error).toHaveBeenCalledWith('Failed to load user status:', 'Failed to get user status: 500 Internal Server Error');

    const u = setup(async () => ({ status: 'online' }));
    u.api.broadcastLoginStatus.mockRejectedValueOnce('down');
    await waitFor(() => expect(u.log.error).toHaveBeenCalledWith('Failed to broadcast login status:', 'down'));
  });

  it('offers the four options, sets the chosen one at once and keeps it when the change fails', async () => {
    const t = setup(async () => ({ status: 'online' }));
    await waitFor(() => expect(t.button().disabled).toBe(false));
    fireEvent.click(t.button());
    const items = screen.getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['Online', 'Away', 'Do Not Disturb', 'Invisible']);
    expect(items[0].className).toContain('font-bold');
    t.api.updateUserStatus.mockRejectedValueOnce('Failed to update status: 400 Bad Request');
    fireEvent.click(items[2]);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(t.button().textContent).toContain('Do Not Disturb');
    expect(t.api.updateUserStatus).toHaveBeenCalledWith('dnd');
    await waitFor(() => expect(t.log.error).toHaveBeenCalledWith('Failed to update user status:', 'Failed to update status: 400 Bad Request'));
    expect(t.button().textContent).toContain('Do Not Disturb');
  });

  it('closes the menu on a press outside it', async () => {
    const t = setup(async () => ({ status: 'online' }));
    await waitFor(() => expect(t.button().disabled).toBe(false));
    fireEvent.click(t.button());
    fireEvent.mouseDown(screen.getAllByRole('menuitem')[1]);
    expect(screen.queryByRole('menu')).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(t.api.updateUserStatus).not.toHaveBeenCalled();
  });
});
