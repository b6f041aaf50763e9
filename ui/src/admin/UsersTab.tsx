// The Users tab: the administration backend's accounts, with create, edit,
// activate/deactivate and delete.
import { useState, type FormEvent } from 'react';
import { Pencil, Trash2, UserPlus } from 'lucide-react';
import type { AdminUser, NewAdminUser } from './adminClient';
import type { AdminTabContext } from './AdminTabContext';
import { Chip, DeleteConfirm, Dialog, ListLoadFailure, field, iconBtn, primary, secondary } from './adminUi';
import { failureText } from './format';
import { log } from '../lib/log';

const ROLES: { value: string; label: string }[] = [
  { value: 'developer', label: 'Developer' },
  { value: 'gm', label: 'Game Master' },
  { value: 'admin', label: 'Admin' },
];

const roleColor = (role: string) => (role === 'admin' ? 'red' : role === 'gm' ? 'yellow' : 'blue');

const localDate = (text: string | null | undefined) => {
  if (!text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleDateString();
};

function RoleSelect({ value, onChange }: { value: string; onChange(v: string): void }) {
  return (
    <label className="block space-y-1 text-sm text-foreground">
      <span>Role</span>
      <select className={field} value={value} onChange={(e) => onChange(e.target.value)} name="role">
        {ROLES.map((r) => (
          <option key={r.value} value={r.value}>
            {r.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function CreateUserForm({ onSubmit, onCancel }: { onSubmit(user: NewAdminUser): void; onCancel(): void }) {
  const [user, setUser] = useState<NewAdminUser>({ username: '', email: '', password: '', role: 'developer' });
  const set = (k: keyof NewAdminUser) => (v: string) => setUser((u) => ({ ...u, [k]: v }));
  return (
    <form
      className="space-y-4"
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        onSubmit(user);
      }}
    >
      <label className="block space-y-1 text-sm text-foreground">
        <span>Username</span>
        <input className={field} required value={user.username} onChange={(e) => set('username')(e.target.value)} name="username" autoComplete="off" />
      </label>
      <label className="block space-y-1 text-sm text-foreground">
        <span>Email</span>
        <input className={field} type="email" required value={user.email} onChange={(e) => set('email')(e.target.value)} name="email" autoComplete="off" />
      </label>
      <label className="block space-y-1 text-sm text-foreground">
        <span>Password</span>
        <input
          className={field}
          type="password"
          required
          value={user.password}
          onChange={(e) => set('password')(e.target.value)}
          name="password"
          autoComplete="new-password"
        />
      </label>
      <RoleSelect value={user.role} onChange={set('role')} />
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className={primary}>
          Create User
        </button>
      </div>
    </form>
  );
}

export function EditUserForm({
  user,
  onSubmit,
  onCancel,
}: {
  user: AdminUser;
  onSubmit(fields: { email: string; role: string; is_active: boolean }): void;
  onCancel(): void;
}) {
  const [email, setEmail] = useState(user.email);
  const [role, setRole] = useState(user.role);
  const [active, setActive] = useState(user.is_active);
  return (
    <form
      className="space-y-4"
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        onSubmit({ email, role, is_active: active });
      }}
    >
      <label className="block space-y-1 text-sm text-foreground">
        <span>Username</span>
        <input className={`${field} opacity-70`} value={user.username} disabled readOnly />
      </label>
      <label className="block space-y-1 text-sm text-foreground">
        <span>Email</span>
        <input className={field} type="email" required value={email} onChange={(e) => setEmail(e.target.value)} name="email" />
      </label>
      <RoleSelect value={role} onChange={setRole} />
      <label className="flex items-center gap-2 text-sm text-foreground">
        <input type="checkbox" checked={active} onChange={(e) => setActive(e.target.checked)} name="is_active" />
        <span>Active Account</span>
      </label>
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className={primary}>
          Update User
        </button>
      </div>
    </form>
  );
}

export function UsersTab({ ctx }: { ctx: AdminTabContext }) {
  const { client, users, setUsers, showNotice, loadErrors, reloadList } = ctx;
  const [createOpen, setCreateOpen] = useState(false);
  const [editing, setEditing] = useState<AdminUser | null>(null);
  const [toDelete, setToDelete] = useState<AdminUser | null>(null);
  const replace = (u: AdminUser) => setUsers((list) => list.map((x) => (x.id === u.id ? u : x)));

  const create = async (user: NewAdminUser) => {
    try {
      const made = await client.createUser(user);
      setUsers((list) => [made, ...list]);
      setCreateOpen(false);
      showNotice('success', `User ${user.username} created successfully!`);
    } catch (error) {
      log.error('Failed to create user:', error);
      showNotice('error', failureText('Failed to create user', error, ': Unknown error'));
    }
  };

  const update = async (user: AdminUser, fields: { email: string; role: string; is_active: boolean }) => {
    try {
      const updated = await client.updateUser(user.id, fields);
      replace(updated);
      setEditing(null);
      showNotice('success', `User ${updated.username} updated successfully!`);
    } catch (error) {
      log.error('Failed to update user:', error);
      showNotice('error', failureText('Failed to update user', error, ': Unknown error'));
    }
  };

  const toggle = async (user: AdminUser) => {
    try {
      const updated = await client.updateUser(user.id, { is_active: !user.is_active });
      replace(updated);
      showNotice('success', `User ${updated.username} ${updated.is_active ? 'activated' : 'deactivated'} successfully!`);
    } catch (error) {
      log.error('Failed to toggle user status:', error);
      showNotice('error', failureText('Failed to toggle user status', error, ': Unknown error'));
    }
  };

  const remove = async (user: AdminUser) => {
    try {
      await client.deleteUser(user.id);
      setUsers((list) => list.filter((x) => x.id !== user.id));
      setToDelete(null);
      showNotice('success', `User ${user.username} deleted successfully!`);
    } catch (error) {
      log.error('Failed to delete user:', error);
      showNotice('error', failureText('Failed to delete user', error, ': Unknown error'));
    }
  };

  return (
    <div className="space-y-4" data-testid="users-tab">
      <div className="flex items-center justify-between">
        <h2 className="text-2xl font-bold text-foreground">User Management</h2>
        <button type="button" className={primary} onClick={() => setCreateOpen(true)}>
          <UserPlus className="h-4 w-4" /> Add User
        </button>
      </div>
      {loadErrors.users !== undefined ? (
        <ListLoadFailure what="users" message={loadErrors.users} onRetry={() => reloadList('users')} testId="users" />
      ) : (
        <div className="glass overflow-x-auto rounded-lg border border-border/20">
          <table className="w-full text-left text-sm text-foreground">
            <thead className="border-b border-border/20 text-xs uppercase text-muted-foreground">
              <tr>
                {['User', 'Role', 'Status', 'Created', 'Last Login', 'Actions'].map((h) => (
                  <th key={h} className="px-4 py-3 font-medium">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {users.map((u) => (
                <tr key={String(u.id)} className="border-b border-border/10 last:border-0" data-testid="user-row" data-user={u.username}>
                  <td className="px-4 py-3">
                    <div className="font-medium">{u.username}</div>
                    <div className="text-xs text-muted-foreground">{u.email}</div>
                  </td>
                  <td className="px-4 py-3">
                    <Chip color={roleColor(u.role)}>{String(u.role ?? '').toUpperCase()}</Chip>
                  </td>
                  <td className="px-4 py-3">
                    <span className={u.is_active ? 'text-green-400' : 'text-red-400'} data-testid="user-status">
                      {u.is_active ? 'Active' : 'Inactive'}
                    </span>
                  </td>
                  <td className="px-4 py-3 text-muted-foreground">{localDate(u.created_at)}</td>
                  <td className="px-4 py-3 text-muted-foreground">{localDate(u.last_login) ?? 'Never'}</td>
                  <td className="px-4 py-3">
                    <div className="flex items-center gap-2">
                      <button type="button" className={iconBtn} title="Edit user" aria-label="Edit user" onClick={() => setEditing(u)}>
                        <Pencil className="h-4 w-4" />
                      </button>
                      <button type="button" className={`${secondary} min-w-[7rem] justify-center py-1.5`} onClick={() => toggle(u)}>
                        {u.is_active ? 'Deactivate' : 'Activate'}
                      </button>
                      <button type="button" className={iconBtn} title="Delete user" aria-label="Delete user" onClick={() => setToDelete(u)}>
                        <Trash2 className="h-4 w-4" />
                      </button>
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}

      <Dialog open={createOpen} title="Create New User" onClose={() => setCreateOpen(false)} testId="create-user-dialog">
        <CreateUserForm onSubmit={create} onCancel={() => setCreateOpen(false)} />
      </Dialog>
      <Dialog open={editing !== null} title="Edit User" onClose={() => setEditing(null)} testId="edit-user-dialog">
        {editing && <EditUserForm key={String(editing.id)} user={editing} onSubmit={(f) => update(editing, f)} onCancel={() => setEditing(null)} />}
      </Dialog>
      <Dialog open={toDelete !== null} title="Delete User" onClose={() => setToDelete(null)} testId="delete-user-dialog">
        {toDelete && <DeleteConfirm name={toDelete.username} onCancel={() => setToDelete(null)} onDelete={() => remove(toDelete)} />}
      </Dialog>
    </div>
  );
}
