// A tab context for tests: a client whose operations are stubs that record
// their calls, the lists held in plain variables, the notices kept in order.
import { vi } from 'vitest';
import { AdminRestClient, type AdminUser, type ChangelogEntry } from '../admin/adminClient';
import type { AdminTabContext } from '../admin/AdminTabContext';
import type { HealthCheck } from '../admin/health';

export function tabContext(over: Partial<AdminTabContext> = {}) {
  const client = new AdminRestClient(
    () => Promise.reject(new Error('no transport')),
    () => ({ backend: 'http://b', cdn: 'http://c' }),
  );
  const notices: [string, string][] = [];
  const ctx: AdminTabContext = {
    client,
    builds: [],
    changelogEntries: [],
    users: [],
    setUsers: vi.fn(),
    loadAdminData: vi.fn(async () => {}),
    loadErrors: {},
    reloadList: vi.fn(async () => true),
    showNotice: (type, message) => void notices.push([type, message]),
    username: 'rootadmin',
    actions: { openCreate: vi.fn(), openViewer: vi.fn(), openRegenerate: vi.fn(), openDeploy: vi.fn(), openDelete: vi.fn() },
    health: { health: { status: 'checking' }, checkHealth: vi.fn(async () => {}) } as HealthCheck,
    ...over,
  };
  return { ctx, client, notices };
}

export const adminUser = (over: Partial<AdminUser> = {}): AdminUser => ({
  id: 7,
  username: 'dev7',
  email: 'dev7@example.test',
  role: 'developer',
  is_active: true,
  created_at: '2026-01-02T03:04:05Z',
  last_login: null,
  ...over,
});

export const entry = (over: Partial<ChangelogEntry> = {}): ChangelogEntry => ({
  id: 1,
  version: '2.1',
  title: 'Version 2.1',
  description: 'update release',
  type: 'update',
  priority: 'medium',
  changes: [{ category: 'UI', description: 'New buttons' }],
  ...over,
});
