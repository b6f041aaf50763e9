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
import type { AdminList, AdminTab, AdminTabContext, AdminTabId } from './AdminTabContext';
import { log } from '../lib/log';

export type { AdminList, AdminTab, AdminTabContext, AdminTabId, BuildActions, NoticeType } from './AdminTabContext';

/** The lists loaded when the panel opens, in the order they are logged. */
const ADMIN_LISTS: AdminList[] = ['builds', 'changelog', 'users'];
/** The start of the notice that names the lists that could not be loaded. */
const LOAD_NOTICE = 'Failed to load admin data: ';
/** How a list is named in the console and the notice. */
const LIST_NAMES: Record<AdminList, string> = { builds: 'builds', changelog: 'changelog entries', users: 'users' };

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

  const [loadErrors, setLoadErrors] = useState<Partial<Record<AdminList, string>>>({});

  // Each list is stored on its own, so one that fails keeps its earlier
  // contents and its failure while the others fill.
  const fetchList = useCallback(
    (list: AdminList): Promise<unknown[] | undefined> =>
      list === 'builds' ? client.getBuilds() : list === 'changelog' ? client.getChangelogEntries() : client.getUsers(),
    [client],
  );
  const settleList = useCallback((list: AdminList, outcome: PromiseSettledResult<unknown[] | undefined>) => {
    if (outcome.status === 'fulfilled') {
      const value = outcome.value ?? [];
      if (list === 'builds') setBuilds(value as Build[]);
      else if (list === 'changelog') setChangelogEntries(value as ChangelogEntry[]);
      else setUsers(value as AdminUser[]);
    }
    setLoadErrors((errors) => {
      const next = { ...errors };
      if (outcome.status === 'fulfilled') delete next[list];
      else next[list] = errorMessage(outcome.reason) || 'unknown error';
      return next;
    });
  }, []);

  const loadAdminData = useCallback(async () => {
    log.info('Loading admin data...');
    log.info('Fetching builds, changelog entries, and users...');
    const outcomes = await Promise.allSettled(ADMIN_LISTS.map(fetchList));
    const failed: string[] = [];
    ADMIN_LISTS.forEach((list, i) => {
      const outcome = outcomes[i];
      if (outcome.status === 'fulfilled') {
        log.info(`Loaded ${LIST_NAMES[list]}:`, outcome.value);
        if (list === 'changelog') log.info('Changelog entries count:', outcome.value?.length ?? 0);
      } else {
        log.error('Failed to load admin data:', outcome.reason);
        log.error('Error details:', errorMessage(outcome.reason), outcome.reason instanceof Error ? outcome.reason.stack : undefined);
        failed.push(`${LIST_NAMES[list]}: ${errorMessage(outcome.reason) || 'unknown error'}`);
      }
      settleList(list, outcome);
    });
    if (failed.length > 0) showNotice('error', `${LOAD_NOTICE}${failed.join('; ')}. Each tab offers to try again.`);
  }, [fetchList, settleList, showNotice]);

  const reloadList = useCallback(
    async (list: AdminList) => {
      const [outcome] = await Promise.allSettled([fetchList(list)]);
      if (outcome.status === 'rejected') log.error(`Failed to load ${LIST_NAMES[list]}:`, outcome.reason);
      settleList(list, outcome);
      return outcome.status === 'fulfilled';
    },
    [fetchList, settleList],
  );

  useEffect(() => {
    void loadAdminData();
  }, [loadAdminData]);

  // Once every list has loaded, the notice of their failure is out of date.
  const allLoaded = Object.keys(loadErrors).length === 0;
  const loadNoticeShown = notice?.message.startsWith(LOAD_NOTICE) ?? false;
  useEffect(() => {
    if (allLoaded && loadNoticeShown) clearNotice();
  }, [allLoaded, loadNoticeShown, clearNotice]);

  const { actions, dialogs } = useBuildDialogs({ username, showNotice, clearNotice, loadAdminData, reloadList });

  const ctx: AdminTabContext = {
    client,
    builds,
    changelogEntries,
    users,
    setUsers,
    loadAdminData,
    loadErrors,
    reloadList,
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
