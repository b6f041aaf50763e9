// The administration panel, its REST client and the deployment comparison.
export { AdminPanel, ADMIN_TABS } from './AdminPanel';
export { AdminServicesProvider, useAdminServices, type AdminServices } from './adminServices';
export type { AdminTab, AdminTabContext } from './AdminTabContext';
export { adminRestClient, AdminRestClient } from './adminClient';
export { compareManifests } from './verification';
