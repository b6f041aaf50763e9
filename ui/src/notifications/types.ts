// The notification objects the pages pass around, and the service's settings.

export const NotificationPriority = { LOW: 1, NORMAL: 2, HIGH: 3, URGENT: 4 } as const;
export type NotificationPriority = (typeof NotificationPriority)[keyof typeof NotificationPriority];

export const NotificationPosition = {
  TOP_LEFT: 'top-left',
  TOP_RIGHT: 'top-right',
  TOP_CENTER: 'top-center',
  BOTTOM_LEFT: 'bottom-left',
  BOTTOM_RIGHT: 'bottom-right',
  BOTTOM_CENTER: 'bottom-center',
  CENTER: 'center',
} as const;
export type NotificationPosition = (typeof NotificationPosition)[keyof typeof NotificationPosition];

export type NotificationSoundType =
  | 'success'
  | 'error'
  | 'warning'
  | 'info'
  | 'friend_online'
  | 'friend_offline'
  | 'message'
  | 'call_incoming'
  | 'call_accepted'
  | 'call_declined'
  | 'game_event'
  | 'custom'
  | 'ui_swoosh'
  | 'ui_click'
  | 'ui_hover';

export interface NotificationAction {
  id: string;
  label: string;
  action: () => void | Promise<void>;
  variant?: 'default' | 'success' | 'destructive';
  disabled?: boolean;
}

export interface NotificationItem {
  id: string;
  type: string;
  title: string;
  message: string;
  timestamp: number;
  priority?: NotificationPriority;
  duration?: number;
  variant?: string;
  persistent?: boolean;
  sound?: NotificationSoundType;
  actions?: NotificationAction[];
  clickAction?: () => void;
  friendName?: string;
  friendAvatar?: string;
  friendStatus?: string;
  messagePreview?: string;
  unreadCount?: number;
  callType?: 'voice' | 'video';
  [key: string]: unknown;
}

/** What callers hand to `notify`: only the two texts are required. */
export type NotificationInput = Partial<NotificationItem> & { title: string; message: string };

export interface NotificationServiceConfig {
  maxNotifications: number;
  defaultDuration: number;
  defaultPosition: NotificationPosition;
  enableSounds: boolean;
  soundVolume: number;
  enablePersistence: boolean;
  queueOfflineNotifications: boolean;
  respectDoNotDisturb: boolean;
}

export const DEFAULT_SERVICE_CONFIG: NotificationServiceConfig = {
  maxNotifications: 5,
  defaultDuration: 5000,
  defaultPosition: 'top-right',
  enableSounds: true,
  soundVolume: 0.7,
  enablePersistence: true,
  queueOfflineNotifications: true,
  respectDoNotDisturb: false,
};
