// What the connection face reads and calls: the page's socket and its
// sign-in. The frame provides the launcher's; drawn without a provider, the
// face has no socket to tell about and shows nothing.
import { createContext, useContext, type ReactNode } from 'react';
import type { WebSocketState } from '../lib/records';
import type { ReadableStore } from '../lib/store';

export interface ConnectionAuth {
  isAuthenticated: boolean;
  logout(reason?: string): void | Promise<void>;
}

export interface ConnectionServices {
  webSocket: ReadableStore<WebSocketState>;
  auth: ReadableStore<ConnectionAuth>;
}

const ConnectionServicesContext = createContext<ConnectionServices | null>(null);

export function ConnectionServicesProvider({ services, children }: { services: ConnectionServices; children: ReactNode }) {
  return <ConnectionServicesContext.Provider value={services}>{children}</ConnectionServicesContext.Provider>;
}

/** The page's socket and sign-in; null where none was provided (no socket to tell about). */
export function useConnectionServices(): ConnectionServices | null {
  return useContext(ConnectionServicesContext);
}
