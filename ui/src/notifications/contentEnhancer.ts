// Turns a notification into the short title and message its card shows,
// with the labels its actions would carry.
import type { NotificationItem } from './types';

export interface ActionLabels {
  primary?: string;
  secondary?: string;
  dismiss?: string;
}

export interface EnhancedContent {
  title: string;
  message: string;
  actionLabels: ActionLabels;
}

export type ErrorKind = 'network' | 'auth' | 'permission' | 'maintenance' | 'generic';

const ERROR_MESSAGES: Record<ErrorKind, { title: string; message: string }> = {
  network: { title: 'Connection lost', message: 'Check your internet' },
  auth: { title: 'Session expired', message: 'Please sign in again' },
  permission: { title: 'Permission needed', message: 'Check settings' },
  maintenance: { title: 'Maintenance', message: 'Back shortly' },
  generic: { title: 'Error occurred', message: 'Please try again' },
};

// Texts may be missing on a notification that came over the bridge.
const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export class NotificationContentEnhancer {
  enhanceContent(n: NotificationItem): EnhancedContent {
    const title = text(n.title);
    const message = text(n.message);
    const friend = text(n.friendName);
    switch (n.type) {
      case 'toast': {
        const short = title.length < 15 && message.length < 20;
        return { title, message, actionLabels: { dismiss: short ? 'OK' : 'Dismiss' } };
      }
      case 'message': {
        const count = typeof n.unreadCount === 'number' ? n.unreadCount : 1;
        const many = count > 1;
        return {
          title: many ? `${friend} (${count})` : friend,
          message: many ? 'New messages' : 'New message',
          actionLabels: { primary: 'Reply', secondary: 'View', dismiss: 'Later' },
        };
      }
      case 'call':
        return {
          title: friend,
          message: n.callType === 'video' ? 'Video call' : 'Voice call',
          actionLabels: { primary: 'Answer', secondary: 'Decline', dismiss: 'Ignore' },
        };
      case 'friend_online':
        return { title: friend, message: 'Came online', actionLabels: { primary: 'Message', dismiss: 'OK' } };
      case 'friend_offline':
        return { title: friend, message: 'Went offline', actionLabels: { primary: 'OK', dismiss: 'OK' } };
      case 'game':
        return { title, message, actionLabels: { primary: 'View', dismiss: 'Later' } };
      default:
        return { title, message, actionLabels: { dismiss: 'OK' } };
    }
  }

  getContextualActions(n: NotificationItem): string[] {
    switch (n.type) {
      case 'message':
        return ['Reply', 'View'];
      case 'call':
        return ['Answer', 'Decline'];
      case 'friend_online':
        return ['Message'];
      case 'friend_offline':
        return ['OK'];
      case 'game':
        return ['View'];
      default:
        return ['OK'];
    }
  }

  getErrorMessage(kind: string): { title: string; message: string } {
    const known = Object.prototype.hasOwnProperty.call(ERROR_MESSAGES, kind) ? (kind as ErrorKind) : 'generic';
    return { ...ERROR_MESSAGES[known] };
  }
}

export const notificationContentEnhancer = new NotificationContentEnhancer();
