// The events the page sends between its own windows (the native side only
// carries them): declared here, in one place. The native side's events and
// their payloads are in wire.ts.

export const PAGE_EVENT = {
  /** The voice session, from the main window to the voice overlay. */
  VOICE_SESSION_UPDATE: 'voice-session-update',
  /** A notification to show, from the main window to the notification overlay. */
  NOTIFICATION_EVENT: 'notification-event',
  /** A click or an action on a shown notification, from the overlay back to the main window. */
  NOTIFICATION_ACTION: 'notification-action',
} as const;

export type PageEventName = (typeof PAGE_EVENT)[keyof typeof PAGE_EVENT];
