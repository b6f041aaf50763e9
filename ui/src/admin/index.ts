// The administration panel, its REST client and the deployment comparison.
export { AdminPanel, ADMIN_TABS, type AdminTab, type AdminTabContext, type AdminPanelDeps } from './AdminPanel';
export { adminRestClient, AdminRestClient } from './adminClient';
export { compareManifests } from './verification';
