import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { UsersTab } from './UsersTab';
import { AdminRestClient, type AdminUser } from './adminClient';
import { adminUser, tabContext } from '../test/testTabContext';

function setup(initial: AdminUser[], replies: Partial<Record<'createUser' | 'updateUser' | 'deleteUser', (...a: never[]) => Promise<unknown>>> = {}) {
  const t = tabContext();
  const calls: Record<string, unknown[][]> = {};
  for (const [name, fn] of Object.entries(replies))
    Object.assign(t.client, { [name]: (...a: unknown[]) => ((calls[name] ??= []).push(a), (fn as (...x: unknown[]) => Promise<unknown>)(...a)) });
  function Host() {
    const [users, setUsers] = useState(initial);
    return <UsersTab ctx={{ ...t.ctx, users, setUsers }} />;
  }
  render(<Host />);
  return { calls, notices: t.notices };
}

const rows = () => screen.getAllByTestId('user-row');

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the users tab', () => {
  it('lists each account with its role, status and dates; names stay text', () => {
    setup([
      adminUser({ username: '<b>x</b>', role: 'admin' }),
      adminUser({ id: 8, username: 'g', role: 'gm', is_active: false, last_login: '2026-02-03T00:00:00Z' }),
    ]);
    const [a, g] = rows();
    expect(within(a).getByText('<b>x</b>')).toBeTruthy();
    expect(a.querySelector('b')).toBeNull();
    expect(within(a).getByText('ADMIN').className).toContain('red');
    expect(within(a).getByText('Never')).toBeTruthy();
    expect(within(a).getByText('Deactivate')).toBeTruthy();
    expect(within(g).getByText('GM').className).toContain('yellow');
    expect(within(g).getByText('Inactive')).toBeTruthy();
    expect(within(g).getByText('Activate')).toBeTruthy();
    expect(within(g).getByText(new Date('2026-02-03T00:00:00Z').toLocaleDateString())).toBeTruthy();
  });

  it.each([
    ['the reply says inactive', false, 'User dev7 deactivated successfully!', 'Inactive'],
    ['the reply still says active', true, 'User dev7 activated successfully!', 'Active'],
  ])('deactivating when %s', async (_, replyActive, notice, shown) => {
    const { calls, notices } = setup([adminUser()], { updateUser: async () => adminUser({ is_active: replyActive }) });
    fireEvent.click(screen.getByText('Deactivate'));
    await waitFor(() => expect(notices).toEqual([['success', notice]]));
    expect(calls.updateUser[0]).toEqual([7, { is_active: false }]);
    expect(within(rows()[0]).getByTestId('user-status').textContent).toBe(shown);
  });

  it('creates a user and puts it first; a failure keeps the dialog open with the reason', async () => {
    let fail = true;
    const { calls, notices } = setup([adminUser()], {
      createUser: async () => {
        if (fail) throw new Error('HTTP 409');
        return adminUser({ id: 9, username: 'newgm', role: 'gm' });
      },
    });
    fireEvent.click(screen.getByText('Add User'));
    const dialog = screen.getByTestId('create-user-dialog');
    const input = (label: string) => within(dialog).getByLabelText(label) as HTMLInputElement;
    fireEvent.change(input('Username'), { target: { value: 'newgm' } });
    fireEvent.change(input('Email'), { target: { value: 'newgm@example.test' } });
    fireEvent.change(input('Password'), { target: { value: 's3cret-pass' } });
    expect(input('Password').type).toBe('password');
    fireEvent.change(within(dialog).getByLabelText('Role'), { target: { value: 'gm' } });
    fireEvent.click(within(dialog).getByText('Create User'));
    await waitFor(() => expect(notices).toEqual([['error', 'Failed to create user: HTTP 409']]));
    expect(screen.getByTestId('create-user-dialog')).toBeTruthy();
    fail = false;
    fireEvent.click(within(dialog).getByText('Create User'));
    await waitFor(() => expect(screen.queryByTestId('create-user-dialog')).toBeNull());
    expect(calls.createUser[1]).toEqual([{ username: 'newgm', email: 'newgm@example.test', password: 's3cret-pass', role: 'gm' }]);
    expect(rows().map((r) => r.dataset.user)).toEqual(['newgm', 'dev7']);
    expect(notices[1]).toEqual(['success', 'User newgm created successfully!']);
    // The password reaches no log line.
    expect(JSON.stringify((console.error as ReturnType<typeof vi.fn>).mock.calls)).not.toContain('s3cret-pass');
  });

  // Through the real client on a scripted reply: the backend's own reason
  // reaches the notice, and the status only when the body gives none.
  it("a refused change says the backend's reason, or the status when it sent none", async () => {
    const t = tabContext();
    const replies = [
      new Response(JSON.stringify({ success: false, error: 'You cannot remove your own administrator rights' }), { status: 400 }),
      new Response('', { status: 503 }),
    ];
    const client = new AdminRestClient(
      async () => replies.shift()!,
      () => ({ backend: 'http://b', cdn: 'http://c' }),
    );
    function Host() {
      const [users, setUsers] = useState([adminUser({ username: 'rootadmin', role: 'admin' })]);
      return <UsersTab ctx={{ ...t.ctx, client, users, setUsers }} />;
    }
    render(<Host />);
    fireEvent.click(screen.getByLabelText('Edit user'));
    const dialog = screen.getByTestId('edit-user-dialog');
    fireEvent.change(within(dialog).getByLabelText('Role'), { target: { value: 'developer' } });
    fireEvent.click(within(dialog).getByText('Update User'));
    await waitFor(() => expect(t.notices).toEqual([['error', 'Failed to update user: You cannot remove your own administrator rights']]));
    expect(screen.getByTestId('edit-user-dialog')).toBeTruthy();
    fireEvent.click(screen.getByText('Deactivate'));
    await waitFor(() => expect(t.notices[1]).toEqual(['error', 'Failed to toggle user status: HTTP 503']));
  });

  it('edits e-mail, role and the active flag; the returned user replaces the row', async () => {
    const { calls, notices } = setup([adminUser(), adminUser({ id: 8, username: 'other' })], {
      updateUser: async () => adminUser({ id: 8, username: 'other', email: 'new@example.test', role: 'admin', is_active: false }),
    });
    fireEvent.click(within(rows()[1]).getByLabelText('Edit user'));
    const dialog = screen.getByTestId('edit-user-dialog');
    expect((within(dialog).getByDisplayValue('other') as HTMLInputElement).disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Email'), { target: { value: 'new@example.test' } });
    fireEvent.change(within(dialog).getByLabelText('Role'), { target: { value: 'admin' } });
    fireEvent.click(within(dialog).getByLabelText('Active Account'));
    fireEvent.click(within(dialog).getByText('Update User'));
    await waitFor(() => expect(notices).toEqual([['success', 'User other updated successfully!']]));
    expect(calls.updateUser[0]).toEqual([8, { email: 'new@example.test', role: 'admin', is_active: false }]);
    expect(within(rows()[1]).getByText('new@example.test')).toBeTruthy();
    expect(within(rows()[0]).getByText('dev7@example.test')).toBeTruthy();
  });

  it('deletes after the question; a refusal keeps the dialog and says why', async () => {
    let refuse = true;
    const { notices } = setup([adminUser()], {
      deleteUser: async () => {
        if (refuse) throw new Error('HTTP 400');
        return { success: true };
      },
    });
    fireEvent.click(screen.getByLabelText('Delete user'));
    const dialog = screen.getByTestId('delete-user-dialog');
    expect(within(dialog).getByText('dev7').tagName).toBe('STRONG');
    fireEvent.click(within(dialog).getByText('Delete'));
    await waitFor(() => expect(notices).toEqual([['error', 'Failed to delete user: HTTP 400']]));
    expect(screen.getByTestId('delete-user-dialog')).toBeTruthy();
    refuse = false;
    fireEvent.click(within(dialog).getByText('Delete'));
    await waitFor(() => expect(screen.queryAllByTestId('user-row')).toHaveLength(0));
    expect(notices[1]).toEqual(['success', 'User dev7 deleted successfully!']);
  });
});
