// What the title bar reads of the rest of the launcher: the unread count on
// the friends button and the presence selector. The frame provides the
// launcher's; drawn without a provider, the bar shows no count and no selector.
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import { createStore } from 'zustand/vanilla';
import type { ReadableStore } from '../lib/store';
import type { UnreadState } from '../social/types';

export interface NavigationServices {
  unread: ReadableStore<Pick<UnreadState, 'getTotalUnreadCount'>>;
  /** The presence selector of the title bar. */
  StatusSelector: ComponentType;
}

const nothing: NavigationServices = { unread: createStore(() => ({ getTotalUnreadCount: () => 0 })), StatusSelector: () => null };

const NavigationServicesContext = createContext<NavigationServices>(nothing);

export function NavigationServicesProvider({ services, children }: { services: NavigationServices; children: ReactNode }) {
  return <NavigationServicesContext.Provider value={services}>{children}</NavigationServicesContext.Provider>;
}

export function useNavigationServices(): NavigationServices {
  return useContext(NavigationServicesContext);
}
