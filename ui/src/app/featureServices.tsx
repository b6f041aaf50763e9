// The frame hands each feature the services it declares, out of the one set
// the page was started with; a feature reads them through its own hook.
import { useMemo, type ReactNode } from 'react';
import { AdminServicesProvider } from '../admin/adminServices';
import { ConnectionServicesProvider } from '../connection/connectionServices';
import { NavigationServicesProvider } from '../navigation/navigationServices';
import { useFrameServices } from './services';

export function FeatureServicesProvider({ children }: { children: ReactNode }) {
  const services = useFrameServices();
  const admin = useMemo(() => ({ auth: services.auth }), [services]);
  const navigation = useMemo(() => ({ unread: services.unread, StatusSelector: services.components.StatusSelector }), [services]);
  return (
    <AdminServicesProvider services={admin}>
      <NavigationServicesProvider services={navigation}>
        <ConnectionServicesProvider services={services}>{children}</ConnectionServicesProvider>
      </NavigationServicesProvider>
    </AdminServicesProvider>
  );
}
