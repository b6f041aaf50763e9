// The page's road to the notification history: thin wrappers over the
// notification commands, a few ready-made queries, and the three recording
// calls the notification service makes.
import { invoke } from '../lib/bridge';
import type { NotificationHistoryQuery, NotificationHistoryResult, NotificationRecord, NotificationStats } from '../lib/wire';
import type { NotificationItem, NotificationPriority } from './types';

export type { NotificationRecord, NotificationHistoryQuery, NotificationHistoryResult, NotificationStats } from '../lib/wire';

const DAY_MS = 86_400_000;

/** Local midnight of the day holding `now`. */
function localMidnight(now: Date): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate());
}

// The history window is inclusive at both ends, and the service stamps its
// records in whole milliseconds, so ending one millisecond before the next
// midnight makes the day half-open: a record at 23:59:59.400 is still that day.
function dayWindow(start: Date, days: number): [string, string] {
  const next = new Date(start.getFullYear(), start.getMonth(), start.getDate() + days);
  return [start.toISOString(), new Date(next.getTime() - 1).toISOString()];
}

export class NotificationDbClient {
  private ready = false;

  async initialize(): Promise<void> {
    if (this.ready) return;
    await invoke('init_notification_db');
    this.ready = true;
  }

  isReady(): boolean {
    return this.ready;
  }

  async saveNotification(record: NotificationRecord): Promise<void> {
    await invoke('save_notification_to_db', { record });
  }

  async markDismissed(id: string, at: Date = new Date()): Promise<void> {
    await invoke('mark_notification_dismissed', { notificationId: id, dismissedAt: at.toISOString() });
  }

  async markClicked(id: string, action: string, at: Date = new Date()): Promise<void> {
    await invoke('mark_notification_clicked', { notificationId: id, clickedAt: at.toISOString(), action });
  }

  getHistory(query: NotificationHistoryQuery = {}): Promise<NotificationHistoryResult> {
    return invoke('get_notification_history', { query });
  }

  async getRecent(limit = 50): Promise<NotificationRecord[]> {
    return (await this.getHistory({ limit })).notifications;
  }

  async search(text: string, limit = 50): Promise<NotificationRecord[]> {
    return (await this.getHistory({ search_query: text, limit })).notifications;
  }

  async getByType(type: string, limit = 50): Promise<NotificationRecord[]> {
    return (await this.getHistory({ notification_type: type, limit })).notifications;
  }

  async getByDateRange(start: Date, end: Date, limit?: number): Promise<NotificationRecord[]> {
    const query: NotificationHistoryQuery = { start_date: start.toISOString(), end_date: end.toISOString() };
    if (limit !== undefined) query.limit = limit;
    return (await this.getHistory(query)).notifications;
  }

  async getToday(now: Date = new Date()): Promise<NotificationRecord[]> {
    const [start_date, end_date] = dayWindow(localMidnight(now), 1);
    return (await this.getHistory({ start_date, end_date })).notifications;
  }

  async getThisWeek(now: Date = new Date()): Promise<NotificationRecord[]> {
    const today = localMidnight(now);
    const sunday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
    const [start_date, end_date] = dayWindow(sunday, 7);
    return (await this.getHistory({ start_date, end_date })).notifications;
  }

  async getUnread(n = 50): Promise<NotificationRecord[]> {
    return (await this.getRecent(2 * n)).filter((r) => !r.dismissed_at);
  }

  async getClicked(n = 50): Promise<NotificationRecord[]> {
    return (await this.getRecent(2 * n)).filter((r) => Boolean(r.clicked_at));
  }

  getStats(): Promise<NotificationStats> {
    return invoke('get_notification_stats');
  }

  cleanup(keep = 100): Promise<number> {
    return invoke('cleanup_notification_history', { keepCount: keep });
  }

  async saveSetting(key: string, value: string): Promise<void> {
    await invoke('save_notification_setting', { key, value });
  }

  getSetting(key: string): Promise<string | null> {
    return invoke('get_notification_setting', { key });
  }

  exportHistory(start?: Date, end?: Date): Promise<string> {
    return invoke('export_notification_history', { startDate: start?.toISOString(), endDate: end?.toISOString() });
  }
}

export { DAY_MS };

let shared: NotificationDbClient | null = null;

export function sharedDbClient(): NotificationDbClient {
  if (!shared) shared = new NotificationDbClient();
  return shared;
}

/** The page's client, opened first; a failed opening is tried again on the next use. */
export async function getNotificationDbClient(): Promise<NotificationDbClient> {
  const client = sharedDbClient();
  try {
    await client.initialize();
  } catch (error) {
    throw new Error(`Failed to initialize notification database: ${error instanceof Error ? error.message : String(error)}`);
  }
  return client;
}

export function priorityText(p: NotificationPriority | number | undefined): string {
  switch (p) {
    case 4:
      return 'urgent';
    case 3:
      return 'high';
    case 2:
      return 'normal';
    case 1:
      return 'low';
    default:
      return 'normal';
  }
}

/** The stored form of a shown notification. */
export function buildRecord(n: NotificationItem, soundPlayed: string, at: Date = new Date()): NotificationRecord {
  const record: NotificationRecord = {
    id: n.id,
    notification_type: n.type,
    title: n.title,
    message: n.message,
    timestamp: at.toISOString(),
    priority: priorityText(n.priority),
    metadata: JSON.stringify(n.variant === undefined ? {} : { variant: n.variant }),
  };
  if (typeof n.duration === 'number') record.duration = n.duration;
  if (soundPlayed) record.sound_played = soundPlayed;
  return record;
}

export async function recordNotification(n: NotificationItem, soundPlayed: string): Promise<void> {
  const client = await getNotificationDbClient();
  await client.saveNotification(buildRecord(n, soundPlayed));
}

export async function recordDismissal(id: string, at: Date = new Date()): Promise<void> {
  const client = await getNotificationDbClient();
  await client.markDismissed(id, at);
}

export async function recordClick(id: string, action: string): Promise<void> {
  const client = await getNotificationDbClient();
  await client.markClicked(id, action, new Date());
}
