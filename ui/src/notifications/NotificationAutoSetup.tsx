// The main window's invisible notification set-up: sounds, history and the
// bridge to the notification overlay, once per page load.
import { useEffect } from 'react';
import { useNotificationOverlayControls } from '../overlays/controls';
import { defaultBridgeDeps, ensureNotificationBridge } from './bridge';

export function NotificationAutoSetup() {
  const { createOverlay } = useNotificationOverlayControls();
  useEffect(() => {
    void ensureNotificationBridge({ ...defaultBridgeDeps(), createOverlay });
  }, [createOverlay]);
  return null;
}
