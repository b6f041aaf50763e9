// The main window's side of the notification bridge: its notifications go to
// the notification overlay as "notification-event", and what the user does
// there comes back as "notification-action". The main window alone plays a
// notification's sound and writes its history; the overlay only draws it.
import { emit as shellEmit, invoke as shellInvoke, listen as shellListen, type EventHandler, type Invoke, type UnlistenFn } from '../lib/bridge';
import { getNotificationDbClient } from './dbClient';
import { notificationLogger, silentLogger, type Logger, type NotificationLogger } from './logger';
import { globalNotificationService, type NotificationService } from './notificationService';
import type { NotificationAction, NotificationItem } from './types';
import { historyReplacedMessage, reportHistoryReplaced, type HistoryReplaced } from './historyNotice';
import { log } from '../lib/log';
import { PAGE_EVENT } from '../lib/pageEvents';
import { EVENT } from '../lib/wire';

export const NOTIFICATION_EVENT = PAGE_EVENT.NOTIFICATION_EVENT;
export const NOTIFICATION_ACTION = PAGE_EVENT.NOTIFICATION_ACTION;
/** The native side kept a damaged notifications.db aside and started a new one. */
export const HISTORY_REPLACED_EVENT = EVENT.NOTIFICATION_HISTORY_REPLACED;

export { historyReplacedMessage, type HistoryReplaced } from './historyNotice';

/** What a notification or an action looks like on the wire: its data without its functions. */
export type WireNotification = Omit<NotificationItem, 'actions' | 'clickAction'> & {
  actions?: Omit<NotificationAction, 'action'>[];
};
export type WireAction = Omit<NotificationAction, 'action'>;

export type NotificationEventMessage =
  | { type: 'show'; payload: WireNotification }
  | { type: 'dismiss'; payload: { id: string } }
  | { type: 'dismiss-all' }
  | { type: 'config-update'; payload: unknown };

export type NotificationActionMessage =
  | { type: 'notification_clicked'; notificationId: string; notification: WireNotification }
  | { type: 'action_clicked'; notificationId: string; actionId: string; actionLabel: string; notification: WireNotification; action: WireAction }
  // A card closed or dismissed by its action in the overlay: the main window
  // dismisses it in its own service, which records the dismissal once.
  | { type: 'notification_dismissed'; notificationId: string };

export function toWireAction(a: NotificationAction): WireAction {
  const { action: _fn, ...data } = a;
  return data;
}

/** The notification's data, without the functions that cannot travel. */
export function toWire(n: NotificationItem): WireNotification {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(n)) {
    if (typeof v === 'function' || k === 'clickAction') continue;
    out[k] = v;
  }
  if (Array.isArray(n.actions)) out.actions = n.actions.map(toWireAction);
  return out as WireNotification;
}

export interface BridgeDeps {
  service: Pick<NotificationService, 'on' | 'getNotification' | 'dismiss' | 'notify'>;
  emit(name: string, payload: unknown): Promise<void>;
  listen(name: string, handler: EventHandler): Promise<UnlistenFn>;
  invoke: Invoke;
  /** A start-up check of the sounds; the page's own layer checks them with the first sound instead. */
  initSounds?(): Promise<{ success: boolean; soundsLoaded: number; fallbacksUsed: number; errors: string[] }>;
  openDb(): Promise<unknown>;
  createOverlay(): Promise<void>;
  log: Pick<NotificationLogger, 'info' | 'debug' | 'actionEvent'>;
  silent: Logger;
  /** Runs work after the current work, as the main window's own task. */
  later(work: () => void): void;
}

const later = (work: () => void) => void Promise.resolve().then(work);

export const defaultBridgeDeps = (): BridgeDeps => ({
  service: globalNotificationService,
  emit: shellEmit,
  listen: shellListen,
  invoke: shellInvoke,
  openDb: getNotificationDbClient,
  createOverlay: () => Promise.resolve(),
  log: notificationLogger,
  silent: silentLogger,
  later,
});

function runLater(deps: BridgeDeps, fn: () => unknown, done: () => void) {
  deps.later(() => {
    Promise.resolve()
      .then(fn)
      .then(done, (error) => deps.silent.error('Bridged action failed', error));
  });
}

function onAction(deps: BridgeDeps, message: NotificationActionMessage) {
  const id = message.notificationId;
  const kept = typeof id === 'string' ? deps.service.getNotification(id) : null;
  if (message.type === 'action_clicked') {
    deps.log.actionEvent('received_from_overlay', id, { type: message.type, actionLabel: message.actionLabel });
    // A notification that has left the main window's service is over.
    const action = kept?.actions?.find((a) => a.id === message.actionId);
    if (action && typeof action.action === 'function') {
      const fn = action.action;
      runLater(
        deps,
        () => fn(),
        () => deps.log.actionEvent('executed_in_main', id, { actionLabel: action.label }),
      );
    }
    return;
  }
  if (message.type === 'notification_clicked') {
    deps.log.actionEvent('received_from_overlay', id, { type: message.type });
    deps.invoke('focus_main_window').then(
      () => {
        deps.log.debug('Successfully focused main window after notification click');
        const now = deps.service.getNotification(id);
        const click = now?.clickAction;
        if (typeof click === 'function') {
          runLater(
            deps,
            () => click(),
            () => deps.log.actionEvent('executed_click_action_in_main', id, { title: now?.title }),
          );
        }
      },
      (error) => deps.silent.error('Failed to focus main window', error),
    );
    return;
  }
  if (message.type === 'notification_dismissed') {
    deps.log.actionEvent('received_from_overlay', id, { type: message.type });
    if (kept) void deps.service.dismiss(id);
  }
}

/** Starts sounds and history and wires the service to the overlay; throws when a step fails. */
export async function setupNotificationBridge(deps: BridgeDeps): Promise<void> {
  try {
    const sounds = await deps.initSounds?.();
    if (!sounds) {
      // Nothing to check now.
    } else if (sounds.success) {
      deps.log.info('Sound system initialized successfully', { soundsLoaded: sounds.soundsLoaded, fallbacksUsed: sounds.fallbacksUsed });
    } else {
      deps.silent.warn('Sound system initialization had issues', sounds.errors);
    }
  } catch (error) {
    deps.silent.warn('Sound system initialization had issues', error);
  }

  // Heard before the opening, which is where a damaged file is found first.
  const stopHearingReplaced = await deps.listen(HISTORY_REPLACED_EVENT, (event) => {
    const r = event.payload as HistoryReplaced | null;
    if (!r || typeof r !== 'object' || typeof r.kept_as !== 'string') return;
    // Said in the main window itself, once per kept copy; the card below goes
    // to the overlay and into the new history.
    if (!reportHistoryReplaced(r)) return;
    log.warn(`[Notifications] ${r.path} was damaged (${r.error}); kept as ${r.kept_as}, a new one was started`);
    deps.service
      .notify({ type: 'toast', variant: 'warning', title: 'Notification history', message: historyReplacedMessage(r), duration: 10000 })
      .catch((e) => deps.silent.error('Failed to show the history notice', e));
  });

  try {
    await deps.openDb();
    deps.log.info('Notification database initialized successfully');
  } catch (error) {
    deps.silent.error('Failed to initialize notification database', error);
  }

  try {
    await deps.createOverlay();
  } catch (error) {
    // The set-up is tried again from the start: one listener at a time.
    stopHearingReplaced();
    throw error;
  }
  deps.log.info('System-wide overlay created successfully');

  deps.service.on('notification_added', ({ notification }) => {
    deps.emit(NOTIFICATION_EVENT, { type: 'show', payload: toWire(notification) }).catch((e) => deps.silent.error('Failed to send notification to overlay', e));
  });
  deps.service.on('notification_dismissed', ({ notification }) => {
    deps
      .emit(NOTIFICATION_EVENT, { type: 'dismiss', payload: { id: notification.id } })
      .catch((e) => deps.silent.error('Failed to send dismissal to overlay', e));
  });

  await deps.listen(NOTIFICATION_ACTION, (event) => {
    const message = event.payload as NotificationActionMessage | null;
    if (!message || typeof message !== 'object') return;
    try {
      onAction(deps, message);
    } catch (error) {
      deps.silent.error('Failed to handle overlay action', error);
    }
  });
  deps.log.info('Event bridging set up successfully');
}

// Once per page load, whichever component mounts first.
let setUp = false;

/** Lets a test start from a fresh page load. */
export function resetNotificationBridgeForTests() {
  setUp = false;
}

export async function ensureNotificationBridge(deps: BridgeDeps = defaultBridgeDeps()): Promise<void> {
  if (setUp) {
    log.info('[NotificationAutoSetup] Already setup, skipping...');
    return;
  }
  setUp = true;
  log.info('[NotificationAutoSetup] Setting up notifications...');
  try {
    await setupNotificationBridge(deps);
  } catch (error) {
    // A later mount tries again.
    setUp = false;
    deps.silent.error('Notification setup failed', error);
  }
}
