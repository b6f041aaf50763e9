// The administration panel, its REST client and the deployment comparison.
export { AdminPanel, ADMIN_TABS, type AdminPanelDeps } from './AdminPanel';
export type { AdminTab, AdminTabContext } from './AdminTabContext';
export { adminRestClient, AdminRestClient } from './adminClient';
export { compareManifests } from './verification';
