// What the voice screens read and call: the window's voice store and its
// permission manager. The page's are bound in the feature's entry; a test
// wraps a screen in a VoiceServicesProvider with its harness.
import { createContext, useContext, type ReactNode } from 'react';
import type { PermissionManager } from './permissionManager';
import type { VoiceStoreState } from './voiceTypes';

export type ReadableVoiceStore = {
  getState(): VoiceStoreState;
  subscribe(listener: () => void): () => void;
};

export interface VoiceServices {
  store: ReadableVoiceStore;
  permissions: Pick<PermissionManager, 'requestMicrophonePermission'>;
  log?: Pick<Console, 'log' | 'error'>;
}

const VoiceServicesContext = createContext<VoiceServices | null>(null);

export function VoiceServicesProvider({ services, children }: { services: VoiceServices; children: ReactNode }) {
  return <VoiceServicesContext.Provider value={services}>{children}</VoiceServicesContext.Provider>;
}

export function useVoiceServices(): VoiceServices {
  const services = useContext(VoiceServicesContext);
  if (!services) throw new Error('A voice screen was drawn outside a VoiceServicesProvider');
  return services;
}
