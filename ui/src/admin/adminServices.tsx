// What the administration panel calls: the shell's commands and the REST
// client by default, and the signed-in user the frame provides. A test
// swaps them by wrapping the panel in an AdminServicesProvider; any service
// it leaves out stays the default.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { createStore } from 'zustand/vanilla';
import { adminRestClient, type AdminRestClient } from './adminClient';
import {
  adminApi as defaultAdminApi,
  deployBuild as defaultDeployBuild,
  onDeploymentProgress as defaultOnDeploymentProgress,
  onScanProgress as defaultOnScanProgress,
} from '../lib/serverCommands';
import { shellAddresses } from '../lib/bridge';
import type { User } from '../lib/records';
import type { ReadableStore } from '../lib/store';

export interface AdminServices {
  client: AdminRestClient;
  adminApi: Pick<typeof defaultAdminApi, 'selectSourceFolder' | 'generateManifest'>;
  deployBuild: typeof defaultDeployBuild;
  onDeploymentProgress: typeof defaultOnDeploymentProgress;
  onScanProgress: typeof defaultOnScanProgress;
  /** Where changelog.json is served: the prefix of a generated manifest's file addresses. */
  changelogCdnUrl(): string;
  /** The signed-in user, whose name goes into the audit fields; the frame provides the page's. */
  auth: ReadableStore<{ user: User | null }>;
}

export const shellAdminServices: AdminServices = {
  client: adminRestClient,
  adminApi: defaultAdminApi,
  deployBuild: defaultDeployBuild,
  onDeploymentProgress: defaultOnDeploymentProgress,
  onScanProgress: defaultOnScanProgress,
  changelogCdnUrl: () => shellAddresses().changelog,
  auth: createStore(() => ({ user: null })),
};

const AdminServicesContext = createContext<AdminServices>(shellAdminServices);

export function AdminServicesProvider({ services, children }: { services: Partial<AdminServices>; children: ReactNode }) {
  const value = useMemo(() => ({ ...shellAdminServices, ...services }), [services]);
  return <AdminServicesContext.Provider value={value}>{children}</AdminServicesContext.Provider>;
}

export function useAdminServices(): AdminServices {
  return useContext(AdminServicesContext);
}
