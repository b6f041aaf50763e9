// The page's notification service: the visible list, ids and times, sounds,
// the history record, timed dismissal, the offline queue, and listeners.
import { notificationAnalytics, type NotificationAnalytics } from './analytics';
import { cutCodePoints } from '../lib/text';
import { recordClick, recordDismissal, recordNotification } from './dbClient';
import { serviceLogger, type Logger } from './logger';
import type { SoundManager } from './sounds/soundManager';
import { soundsOnDemand } from './soundsOnDemand';
import { withTimeout } from './timeout';
import {
  DEFAULT_SERVICE_CONFIG,
  NotificationPriority,
  type NotificationInput,
  type NotificationItem,
  type NotificationServiceConfig,
  type NotificationSoundType,
} from './types';

export const SERVICE_EVENTS = [
  'notification_added',
  'notification_shown',
  'notification_dismissed',
  'notification_queued',
  'notification_error',
  'notification_clicked',
  'notification_action_clicked',
  'notification_expired',
] as const;
export type ServiceEvent = (typeof SERVICE_EVENTS)[number];
export type ServiceListener = (payload: { notification: NotificationItem; error?: unknown }) => void;

export interface NotificationPlugin {
  name: string;
  transform?: (n: NotificationItem) => NotificationItem;
}

interface QueueEntry {
  notification: NotificationInput;
  retries: number;
  queuedAt: number;
}

const QUEUE_INTERVAL_MS = 5000;
const MAX_RETRIES = 3;
const SOUND_START_LIMIT_MS = 2000;

/** Where the service records, plays and reports; a seam for tests. */
export interface ServiceDeps {
  sounds: () => Pick<SoundManager, 'playSound' | 'updateConfig'>;
  record: (n: NotificationItem, soundPlayed: string) => Promise<void>;
  recordDismissal: (id: string, at?: Date) => Promise<void>;
  recordClick: (id: string, action: string) => Promise<void>;
  analytics: Pick<NotificationAnalytics, 'trackNotificationShown' | 'trackNotificationDismissed'>;
  log: Logger;
}

const defaultDeps: ServiceDeps = {
  sounds: soundsOnDemand,
  record: recordNotification,
  recordDismissal,
  recordClick,
  analytics: notificationAnalytics,
  log: serviceLogger,
};

const PRIORITY_VOLUME: Record<number, number> = { 4: 1.0, 3: 0.8, 2: 0.6, 1: 0.4 };

export function chooseSound(n: NotificationItem): NotificationSoundType {
  if (n.sound) return n.sound;
  switch (n.type) {
    case 'toast':
      return n.variant === 'success' || n.variant === 'error' || n.variant === 'warning' ? n.variant : 'info';
    case 'friend_online':
    case 'friend_offline':
    case 'message':
      return n.type;
    case 'call':
      return 'call_incoming';
    case 'game':
      return 'game_event';
    default:
      return 'info';
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class NotificationService {
  private visible = new Map<string, NotificationItem>();
  private queue: QueueEntry[] = [];
  private config: NotificationServiceConfig = { ...DEFAULT_SERVICE_CONFIG };
  private plugins = new Map<string, NotificationPlugin>();
  private listeners = new Map<ServiceEvent, Set<ServiceListener>>();
  private online = true;
  private nextNumber = 1;
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  // Ids already written to the history: showing one again must not lose its row.
  private recorded = new Set<string>();
  // Notifications still waiting for their sound and their record. One that
  // is dismissed in that time (by the limit, its close button, dismissAll)
  // is noted in `goneWhileWaiting` with the time of its dismissal (null for
  // dismissAll, which records nothing): its row does not exist yet, so the
  // mark is written after the record, and it is never shown.
  private waiting = new Set<NotificationItem>();
  private goneWhileWaiting = new Map<NotificationItem, Date | null>();

  constructor(private readonly deps: ServiceDeps = defaultDeps) {
    for (const e of SERVICE_EVENTS) this.listeners.set(e, new Set());
    // The sound layer's handle comes with the service; the layer itself
    // (its audio context) starts with the first sound.
    try {
      this.deps.sounds();
    } catch (error) {
      this.deps.log.debug('Failed to start the sound system', error);
    }
    setInterval(() => {
      if (this.online && this.queue.length > 0) void this.processQueue();
    }, QUEUE_INTERVAL_MS);
  }

  async notify(input: NotificationInput): Promise<string> {
    try {
      return await this.show(input);
    } catch (error) {
      this.emit('notification_error', { notification: this.create(input), error });
      throw error;
    }
  }

  private create(input: NotificationInput): NotificationItem {
    const now = Date.now();
    let n: NotificationItem = {
      id: `notification_${this.nextNumber++}_${now}`,
      timestamp: now,
      priority: NotificationPriority.NORMAL,
      duration: this.config.defaultDuration,
      ...input,
      type: input.type ?? 'toast',
    };
    const plugin = this.plugins.get(n.type);
    if (plugin?.transform) n = plugin.transform(n);
    return n;
  }

  private async show(input: NotificationInput): Promise<string> {
    const n = this.create(input);
    if (!this.online && this.config.queueOfflineNotifications) {
      this.queue.push({ notification: { ...n }, retries: 0, queuedAt: Date.now() });
      this.emit('notification_queued', { notification: n });
      return n.id;
    }

    // A notification shown again under its id replaces the old one: the old
    // timer must not dismiss the new one early.
    const oldTimer = this.timers.get(n.id);
    if (oldTimer !== undefined) {
      clearTimeout(oldTimer);
      this.timers.delete(n.id);
    }
    this.visible.set(n.id, n);
    this.waiting.add(n);
    try {
      this.enforceLimit();
      const soundPlayed = await this.playSound(n);
      if (this.config.enablePersistence && !this.recorded.has(n.id)) {
        try {
          await this.deps.record(n, soundPlayed);
          this.recorded.add(n.id);
        } catch (error) {
          // A record the native side refuses (or cannot store) is said, with
          // the reason, not dropped in silence.
          this.deps.log.warn('Failed to save notification to database', { id: n.id, error: errorText(error) });
        }
      }
    } finally {
      this.waiting.delete(n);
    }

    if (this.goneWhileWaiting.has(n)) {
      const dismissedAt = this.goneWhileWaiting.get(n) ?? null;
      this.goneWhileWaiting.delete(n);
      if (dismissedAt && this.config.enablePersistence && this.recorded.has(n.id)) {
        try {
          await this.deps.recordDismissal(n.id, dismissedAt);
        } catch (error) {
          this.deps.log.debug('Failed to mark notification as dismissed in database', error);
        }
      }
      return n.id;
    }

    this.deps.analytics.trackNotificationShown(n.id, n.type, n.timestamp);
    this.emit('notification_added', { notification: n });
    this.emit('notification_shown', { notification: n });

    if (typeof n.duration === 'number' && n.duration > 0) {
      const id = n.id;
      this.timers.set(
        id,
        setTimeout(() => void this.dismiss(id), n.duration),
      );
    }
    return n.id;
  }

  private enforceLimit() {
    const newest = this.getNotifications();
    if (newest.length <= this.config.maxNotifications) return;
    const removable = newest.filter((n) => !n.persistent).slice(this.config.maxNotifications);
    for (const n of removable) void this.dismiss(n.id);
  }

  private async playSound(n: NotificationItem): Promise<string> {
    if (!this.config.enableSounds) return '';
    try {
      const id = chooseSound(n);
      const volume = (PRIORITY_VOLUME[n.priority ?? 2] ?? 0.6) * this.config.soundVolume;
      // The notification waits for its sound to start, but not for ever: a
      // sound the engine never starts must not hold the notification back.
      await withTimeout(this.deps.sounds().playSound(id, { volume }), SOUND_START_LIMIT_MS, 'sound did not start');
      return id;
    } catch (error) {
      this.deps.log.debug('Failed to play notification sound', error);
      return '';
    }
  }

  async dismiss(id: string): Promise<void> {
    const n = this.visible.get(id);
    if (!n) return;
    this.visible.delete(id);
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
    this.deps.analytics.trackNotificationDismissed(id, 'manual');
    if (this.waiting.has(n)) {
      this.goneWhileWaiting.set(n, new Date());
    } else if (this.config.enablePersistence) {
      try {
        await this.deps.recordDismissal(id);
      } catch (error) {
        this.deps.log.debug('Failed to mark notification as dismissed in database', error);
      }
    }
    this.emit('notification_dismissed', { notification: n });
  }

  async dismissAll(): Promise<void> {
    const all = [...this.visible.values()];
    this.visible.clear();
    for (const n of all) if (this.waiting.has(n)) this.goneWhileWaiting.set(n, null);
    for (const t of this.timers.values()) clearTimeout(t);
    this.timers.clear();
    for (const n of all) this.emit('notification_dismissed', { notification: n });
  }

  getNotifications(): NotificationItem[] {
    return [...this.visible.values()].sort((a, b) => b.timestamp - a.timestamp);
  }

  getNotification(id: string): NotificationItem | null {
    return this.visible.get(id) ?? null;
  }

  updateConfig(partial: Partial<NotificationServiceConfig>) {
    this.config = { ...this.config, ...partial };
    try {
      this.deps
        .sounds()
        .updateConfig({ enabled: this.config.enableSounds, volume: this.config.soundVolume, respectDoNotDisturb: this.config.respectDoNotDisturb });
    } catch (error) {
      this.deps.log.debug('Failed to update sound settings', error);
    }
  }

  getConfig(): NotificationServiceConfig {
    return { ...this.config };
  }

  on(event: string, listener: ServiceListener) {
    this.listeners.get(event as ServiceEvent)?.add(listener);
  }

  off(event: string, listener: ServiceListener) {
    this.listeners.get(event as ServiceEvent)?.delete(listener);
  }

  registerPlugin(plugin: NotificationPlugin) {
    this.plugins.set(plugin.name, plugin);
  }

  unregisterPlugin(name: string) {
    this.plugins.delete(name);
  }

  setOnlineStatus(online: boolean) {
    const wasOffline = !this.online;
    this.online = online;
    if (online && wasOffline) void this.processQueue();
  }

  async trackNotificationClick(id: string, action: string): Promise<void> {
    if (!this.config.enablePersistence) return;
    try {
      await this.deps.recordClick(id, action);
    } catch (error) {
      this.deps.log.debug('Failed to track notification click in database', error);
    }
  }

  queuedCount(): number {
    return this.queue.length;
  }

  private async processQueue() {
    const entries = this.queue;
    this.queue = [];
    for (const entry of entries) {
      try {
        await this.show(entry.notification);
      } catch (error) {
        if (entry.retries < MAX_RETRIES) this.queue.push({ ...entry, retries: entry.retries + 1 });
        else this.emit('notification_error', { notification: entry.notification as NotificationItem, error });
      }
    }
  }

  private emit(event: ServiceEvent, payload: { notification: NotificationItem; error?: unknown }) {
    for (const listener of this.listeners.get(event) ?? []) {
      try {
        listener(payload);
      } catch {
        // One failing listener must not keep the others from hearing.
      }
    }
  }
}

/** The main window's service (each window's page has its own). */
export const globalNotificationService = new NotificationService();

export function getGlobalNotificationService(): NotificationService {
  return globalNotificationService;
}

/** Only the message preview's first 50 characters (code points) are shown. */
export function messagePreview(text: string): string {
  return cutCodePoints(text, 50, '...');
}

export function showNewMessage(name: string, text: string, avatar?: string, onClick?: () => void): Promise<string> {
  return getGlobalNotificationService().notify({
    type: 'message',
    title: 'New Message',
    message: `${name}: ${messagePreview(text)}`,
    friendName: name,
    friendAvatar: avatar,
    messagePreview: text,
    sound: 'message',
    clickAction: onClick,
    actions: onClick ? [{ id: 'reply', label: 'Reply', action: onClick, variant: 'default' }] : undefined,
  });
}

export function showIncomingCall(name: string, avatar?: string, onAccept?: () => void, onDecline?: () => void): Promise<string> {
  const actions = [];
  if (onAccept) actions.push({ id: 'accept', label: 'Accept', action: onAccept, variant: 'success' as const });
  if (onDecline) actions.push({ id: 'decline', label: 'Decline', action: onDecline, variant: 'destructive' as const });
  return getGlobalNotificationService().notify({
    type: 'call',
    title: 'Incoming Call',
    message: `${name} is calling you`,
    friendName: name,
    friendAvatar: avatar,
    callType: 'voice',
    persistent: true,
    actions,
  });
}
