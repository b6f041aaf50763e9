// The notification overlay page: the main window's newest notifications
// stacked in a corner, with clicks, actions and dismissals reported back.
// The overlay only draws: the main window has already played each sound and
// written each record, so the overlay's own service does neither, and a card
// the user closes here is reported so the main window records the dismissal.
import { AnimatePresence, motion } from '../lib/motion';
import { useEffect, useMemo, useRef } from 'react';
import { emit, invoke, listen } from '../lib/bridge';
import {
  NOTIFICATION_ACTION,
  NOTIFICATION_EVENT,
  toWire,
  toWireAction,
  type NotificationActionMessage,
  type NotificationEventMessage,
} from '../notifications/bridge';
import { NotificationCard } from '../notifications/cards/NotificationCard';
import { overlayLogger } from '../notifications/logger';
import { getGlobalNotificationService, type NotificationService } from '../notifications/notificationService';
import { NotificationProvider, useNotificationContext } from '../notifications/NotificationProvider';
import type { NotificationAction, NotificationInput, NotificationItem, NotificationPosition } from '../notifications/types';
import { columnStyle, entryOffset } from './placement';

export const NOTIFICATION_OVERLAY_ID = 'notification-overlay';
export const OVERLAY_Z = 99999;

export interface NotificationOverlayProps {
  position?: NotificationPosition;
  maxNotifications?: number;
  /** The page's service; the window's shared one when not given. */
  service?: NotificationService;
}

/** The overlay's service settings: it shows, times and limits, and leaves sound and history to the main window. */
export function overlayServiceConfig(maxNotifications: number | undefined) {
  return {
    maxNotifications: maxNotifications || 5,
    enableSounds: false,
    enablePersistence: false,
    respectDoNotDisturb: true,
  };
}

export function NotificationOverlay({ position = 'top-right', maxNotifications = 5, service: given }: NotificationOverlayProps) {
  overlayLogger.debug('Component mounting', { maxNotifications, position });
  const first = useRef<NotificationService | null>(null);
  if (first.current === null) first.current = given ?? getGlobalNotificationService();
  const service = first.current;

  // Applied before the first event can arrive, and again when the limit changes.
  useMemo(() => {
    overlayLogger.debug('Configuring service for overlay mode');
    service.updateConfig(overlayServiceConfig(maxNotifications));
  }, [service, maxNotifications]);

  return (
    <NotificationProvider service={service}>
      <NotificationOverlayContent position={position} maxNotifications={maxNotifications} />
    </NotificationProvider>
  );
}

const send = (message: NotificationActionMessage) => emit(NOTIFICATION_ACTION, message);

export function NotificationOverlayContent({ position = 'top-right', maxNotifications = 5 }: Omit<NotificationOverlayProps, 'service'>) {
  // The service itself, not the hook's helpers: those change with every
  // list, and the listener must not be replaced while events arrive.
  const { service, notifications } = useNotificationContext();

  // Window set-up, once: click-through, then kept above the game. The first
  // failure ends it.
  const setUp = useRef(false);
  useEffect(() => {
    if (setUp.current) return;
    setUp.current = true;
    (async () => {
      await invoke('set_overlay_click_through', { overlayId: NOTIFICATION_OVERLAY_ID, clickThrough: true });
      await invoke('set_overlay_z_index', { overlayId: NOTIFICATION_OVERLAY_ID, zIndex: OVERLAY_Z });
      overlayLogger.debug('Overlay setup completed successfully');
    })().catch(() => undefined);
  }, []);

  // The main window's notifications.
  useEffect(() => {
    overlayLogger.debug('Setting up event listeners');
    let off: (() => void) | undefined;
    let gone = false;
    listen(NOTIFICATION_EVENT, (event) => {
      overlayLogger.debug('Received event', event.payload);
      const message = event.payload as NotificationEventMessage | null;
      if (!message || typeof message !== 'object') return;
      switch (message.type) {
        case 'show': {
          const n = message.payload;
          overlayLogger.debug('Showing notification', n?.title);
          if (!n || typeof n !== 'object') return;
          service.notify(n as NotificationInput).then(
            (id) => overlayLogger.debug('Notification added', id),
            () => undefined,
          );
          return;
        }
        case 'dismiss': {
          const id = message.payload?.id;
          overlayLogger.debug('Dismissing notification', id);
          if (typeof id === 'string') void service.dismiss(id);
          return;
        }
        case 'dismiss-all':
          overlayLogger.debug('Dismissing all notifications');
          void service.dismissAll();
          return;
        case 'config-update':
          overlayLogger.debug('Config update received', message.payload);
          return;
        default:
          return;
      }
    }).then(
      (unlisten) => {
        if (gone) unlisten();
        else off = unlisten;
        overlayLogger.debug('Event listeners set up successfully');
      },
      () => undefined,
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [service]);

  // The window takes the mouse exactly while it shows notifications.
  const count = notifications.length;
  useEffect(() => {
    const shown = count > 0;
    overlayLogger.debug(`${shown ? 'Disabling' : 'Enabling'} window click-through`, { notificationCount: count });
    invoke('set_overlay_click_through', { overlayId: NOTIFICATION_OVERLAY_ID, clickThrough: !shown }).then(
      () => overlayLogger.debug(`Window click-through ${shown ? 'disabled (interactive)' : 'enabled (click-through)'}`),
      () => undefined,
    );
  }, [count]);

  // A dismissal made here is the user's: the main window records it.
  const dismissHere = (id: string) => {
    void service.dismiss(id);
    send({ type: 'notification_dismissed', notificationId: id }).catch(() => undefined);
  };

  const onClick = (n: NotificationItem) => {
    overlayLogger.actionEvent('notification_clicked', n.id, { title: n.title });
    send({ type: 'notification_clicked', notificationId: n.id, notification: toWire(n) }).then(
      () => overlayLogger.debug('Notification click event sent to main window', n.title),
      () => undefined,
    );
  };

  const onActionClick = (n: NotificationItem, action: NotificationAction) => {
    overlayLogger.actionEvent('action_clicked', n.id, { actionLabel: action.label, title: n.title });
    send({
      type: 'action_clicked',
      notificationId: n.id,
      actionId: action.id,
      actionLabel: action.label,
      notification: toWire(n),
      action: toWireAction(action),
    }).then(
      () => overlayLogger.debug('Action event sent to main window', action.label),
      () => undefined,
    );
    if (!n.persistent) dismissHere(n.id);
  };

  const offset = entryOffset(position);
  const shown = notifications.slice(0, Math.max(0, maxNotifications || 5));
  return (
    <div className="fixed inset-0 pointer-events-none" style={{ zIndex: OVERLAY_Z, background: 'transparent' }} data-testid="notification-overlay">
      <div className="absolute flex flex-col" style={columnStyle(position)} data-testid="notification-column">
        <AnimatePresence>
          {shown.map((n, index) => (
            <motion.div
              key={n.id}
              layout
              className="pointer-events-auto mb-3"
              style={{ zIndex: OVERLAY_Z - index }}
              initial={{ opacity: 0, x: offset.x, y: offset.y }}
              animate={{ opacity: 1, x: 0, y: 0, transition: { duration: 0.3, ease: 'easeOut', delay: 0.1 * index } }}
              exit={{ opacity: 0, x: offset.x, y: offset.y, transition: { duration: 0.2, ease: 'easeIn' } }}
            >
              <NotificationCard notification={n} position={position} onDismiss={dismissHere} onClick={onClick} onActionClick={onActionClick} />
            </motion.div>
          ))}
        </AnimatePresence>
      </div>
    </div>
  );
}
