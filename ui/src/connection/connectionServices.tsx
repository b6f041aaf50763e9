// What the connection face reads and calls: the page's socket and its
// sign-in. The frame provides the launcher's; drawn without a provider, the
// face sees a socket never opened and nobody signed in.
import { createContext, useContext, type ReactNode } from 'react';
import { createStore } from 'zustand/vanilla';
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

const ignore = () => undefined;
const nothing: ConnectionServices = {
  webSocket: createStore<WebSocketState>(() => ({
    isConnected: false,
    isConnecting: false,
    isAuthenticated: false,
    connectionError: null,
    authenticationError: null,
    reconnectAttempts: 0,
    maxReconnectAttempts: 10,
    connect: ignore,
    reconnect: ignore,
    reauthenticate: ignore,
    disconnect: ignore,
  })),
  auth: createStore<ConnectionAuth>(() => ({ isAuthenticated: false, logout: ignore })),
};

const ConnectionServicesContext = createContext<ConnectionServices>(nothing);

export function ConnectionServicesProvider({ services, children }: { services: ConnectionServices; children: ReactNode }) {
  return <ConnectionServicesContext.Provider value={services}>{children}</ConnectionServicesContext.Provider>;
}

export function useConnectionServices(): ConnectionServices {
  return useContext(ConnectionServicesContext);
}
