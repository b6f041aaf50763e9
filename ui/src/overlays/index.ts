export { NotificationOverlay, NotificationOverlayContent, overlayServiceConfig } from './NotificationOverlay';
export { VoiceOverlayView, VoiceOverlayParticipantRow, createVoiceOverlay, type AudioSettingsDialogProps } from './VoiceOverlay';
export { VoiceOverlayServicesProvider, useVoiceOverlayServices, type VoiceOverlayServices } from './voiceOverlayServices';
export { createOverlayVoiceStore, sessionUpdateFrom, type VoiceOverlayStore, type VoiceOverlayState } from './voiceState';

export { useNotificationOverlayControls } from './controls';
