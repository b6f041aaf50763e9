// The main window's notification set-up: sounds, history and the bridge to
// the notification overlay, once per page load; it shows nothing but the
// notice of a history file found damaged.
import { useEffect } from 'react';
import { useNotificationOverlayControls } from '../overlays/controls';
import { defaultBridgeDeps, ensureNotificationBridge } from './bridge';
import { HistoryReplacedNotice } from './historyNotice';

export function NotificationAutoSetup() {
  const { createOverlay } = useNotificationOverlayControls();
  useEffect(() => {
    void ensureNotificationBridge({ ...defaultBridgeDeps(), createOverlay });
  }, [createOverlay]);
  return <HistoryReplacedNotice />;
}
