const createOverlay = () => Promise.resolve();

/** The user interface creates no overlay window: creating one does nothing. */
export function useNotificationOverlayControls() {
  return { createOverlay };
}
