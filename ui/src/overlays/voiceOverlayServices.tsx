// What the voice overlay page reads and calls: the overlay window's voice
// store and the audio settings dialog it opens. The window binds its own
// (createVoiceOverlay); a test wraps the page in the provider with its own.
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import type { VoiceOverlayStore } from './voiceState';

export interface AudioSettingsDialogProps {
  isOpen: boolean;
  onClose(): void;
}

export interface VoiceOverlayServices {
  store: VoiceOverlayStore;
  AudioSettingsDialog: ComponentType<AudioSettingsDialogProps>;
}

const VoiceOverlayServicesContext = createContext<VoiceOverlayServices | null>(null);

export function VoiceOverlayServicesProvider({ services, children }: { services: VoiceOverlayServices; children: ReactNode }) {
  return <VoiceOverlayServicesContext.Provider value={services}>{children}</VoiceOverlayServicesContext.Provider>;
}

export function useVoiceOverlayServices(): VoiceOverlayServices {
  const services = useContext(VoiceOverlayServicesContext);
  if (!services) throw new Error('The voice overlay was drawn outside a VoiceOverlayServicesProvider');
  return services;
}
