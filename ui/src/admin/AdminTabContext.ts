// What a tab of the administration panel gets from the panel: the lists, the
// loaders, the notices and the build list's dialogs. The tabs and the panel
// both depend on it, so it stands apart from either.
import type { ComponentType, ReactNode } from 'react';
import type { AdminRestClient, AdminUser, Build, ChangelogEntry } from './adminClient';
import type { HealthCheck } from './health';

export type NoticeType = 'success' | 'error';

export type AdminTabId = 'builds' | 'changelog' | 'users' | 'settings' | 'gmTasks';

/** The lists the panel loads for its tabs. */
export type AdminList = 'builds' | 'changelog' | 'users';

export interface BuildActions {
  openCreate(): void;
  openViewer(b: Build): void;
  openRegenerate(b: Build): void;
  openDeploy(b: Build): void;
  openDelete(b: Build): void;
}

/** What every tab may use of the panel. */
export interface AdminTabContext {
  client: AdminRestClient;
  builds: Build[];
  changelogEntries: ChangelogEntry[];
  users: AdminUser[];
  setUsers(users: AdminUser[] | ((u: AdminUser[]) => AdminUser[])): void;
  loadAdminData(): Promise<void>;
  /** Why each list could not be loaded, until a load of it succeeds. */
  loadErrors: Partial<Record<AdminList, string>>;
  /** Loads one list again; false (its failure noted) when it could not. */
  reloadList(list: AdminList): Promise<boolean>;
  showNotice(type: NoticeType, message: string): void;
  /** The signed-in user's name, for the audit fields. */
  username: string;
  /** The build list's dialogs. */
  actions: BuildActions;
  /** The backend's status, polled while the panel is shown. */
  health: HealthCheck;
}

export interface AdminTab {
  id: AdminTabId;
  label: string;
  icon: ComponentType<{ className?: string }>;
  render(ctx: AdminTabContext): ReactNode;
}
