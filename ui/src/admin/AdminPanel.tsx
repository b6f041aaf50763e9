// The administration panel: its tabs, the data they share and its notice.
// Each tab has a file of its own (the Builds tab a folder, with its dialogs
// and the deployment); the panel only composes them.
//
// A tab is one entry of ADMIN_TABS: its id, label, icon and a render
// function that gets the panel's shared context (lists, loaders, notices).
import { useCallback, useEffect, useState } from 'react';
import { motion } from '../lib/motion';
import { FileText, Package, Settings, Shield, Users } from 'lucide-react';
import { useStoreValue } from '../lib/store';
import type { AdminUser, Build, ChangelogEntry } from './adminClient';
import { useAdminServices } from './adminServices';
import { btn } from './adminUi';
import { errorMessage } from './format';
import { useHealthCheck } from './health';
import { NoticeLine, useNotice } from './notice';
import { BuildsTab } from './builds/BuildsTab';
import { BuildDialogs, useBuildDialogs } from './builds/BuildDialogs';
import { UsersTab } from './UsersTab';
import { GmTasks } from './GmTasks';
import { ChangelogTab } from './ChangelogTab';
import { SettingsTab } from './SettingsTab';
import type { AdminTab, AdminTabContext, AdminTabId } from './AdminTabContext';
import { log } from '../lib/log';

export type { AdminTab, AdminTabContext, AdminTabId, BuildActions, NoticeType } from './AdminTabContext';

/** The tabs in the order shown; the next ones replace their placeholders. */
export const ADMIN_TABS: AdminTab[] = [
  { id: 'builds', label: 'Build Management', icon: Package, render: (ctx) => <BuildsTab ctx={ctx} /> },
  { id: 'changelog', label: 'Changelog', icon: FileText, render: (ctx) => <ChangelogTab ctx={ctx} /> },
  { id: 'users', label: 'Users', icon: Users, render: (ctx) => <UsersTab ctx={ctx} /> },
  { id: 'settings', label: 'Settings', icon: Settings, render: (ctx) => <SettingsTab ctx={ctx} /> },
  { id: 'gmTasks', label: 'GM Tasks', icon: Shield, render: (ctx) => <GmTasks client={ctx.client} /> },
];

export function AdminPanel(_props: { onClose?(): void }) {
  const { client, auth } = useAdminServices();
  const username = useStoreValue(auth, (s) => s.user?.username ?? '');

  const [builds, setBuilds] = useState<Build[]>([]);
  const [changelogEntries, setChangelogEntries] = useState<ChangelogEntry[]>([]);
  const [users, setUsers] = useState<AdminUser[]>([]);
  const [activeTab, setActiveTab] = useState<AdminTabId>('builds');
  const { notice, showNotice, clearNotice } = useNotice();
  const health = useHealthCheck(client);

  const loadAdminData = useCallback(async () => {
    log.info('Loading admin data...');
    log.info('Fetching builds, changelog entries, and users...');
    try {
      const [b, c, u] = await Promise.all([client.getBuilds(), client.getChangelogEntries(), client.getUsers()]);
      log.info('Loaded builds:', b);
      log.info('Loaded changelog entries:', c);
      log.info('Loaded users:', u);
      log.info('Changelog entries count:', c?.length ?? 0);
      setBuilds(b ?? []);
      setChangelogEntries(c ?? []);
      setUsers(u ?? []);
    } catch (error) {
      log.error('Failed to load admin data:', error);
      log.error('Error details:', errorMessage(error), error instanceof Error ? error.stack : undefined);
      showNotice('error', `Failed to load admin data: ${errorMessage(error) || 'unknown error'}. Please try refreshing.`);
    }
  }, [client, showNotice]);

  useEffect(() => {
    void loadAdminData();
  }, [loadAdminData]);

  const { actions, dialogs } = useBuildDialogs({ username, showNotice, clearNotice, loadAdminData, setBuilds });

  const ctx: AdminTabContext = {
    client,
    builds,
    setBuilds,
    changelogEntries,
    setChangelogEntries,
    users,
    setUsers,
    loadAdminData,
    showNotice,
    username,
    actions,
    health,
  };
  const tab = ADMIN_TABS.find((t) => t.id === activeTab) ?? ADMIN_TABS[0];

  return (
    <div className="flex h-full flex-col gap-4 overflow-y-auto p-6" data-testid="admin-panel">
      <div className="flex flex-wrap gap-2" role="tablist">
        {ADMIN_TABS.map((t) => {
          const Icon = t.icon;
          return (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={t.id === activeTab}
              data-tab={t.id}
              onClick={() => setActiveTab(t.id)}
              className={`${btn} ${t.id === activeTab ? 'bg-primary text-primary-foreground' : 'text-muted-foreground hover:bg-muted/40'}`}
            >
              <Icon className="h-4 w-4" /> {t.label}
            </button>
          );
        })}
      </div>

      {notice && <NoticeLine notice={notice} />}

      <motion.div key={tab.id} initial={{ opacity: 0, y: 20 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.3 }}>
        {tab.render(ctx)}
      </motion.div>

      <BuildDialogs {...dialogs} />
    </div>
  );
}
