// Makes a page's notification service available to its components, with the
// visible list kept in React state.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { getGlobalNotificationService, messagePreview, type NotificationService } from './notificationService';
import { NotificationPriority, type NotificationInput, type NotificationItem, type NotificationServiceConfig } from './types';

export interface NotificationContextValue {
  service: NotificationService;
  notifications: NotificationItem[];
  config: NotificationServiceConfig;
}

const NotificationContext = createContext<NotificationContextValue | null>(null);

export interface NotificationProviderProps {
  children?: ReactNode;
  config?: Partial<NotificationServiceConfig>;
  service?: NotificationService;
}

export function NotificationProvider({ children, config, service: given }: NotificationProviderProps) {
  const service = useMemo(() => given ?? getGlobalNotificationService(), [given]);
  const [notifications, setNotifications] = useState<NotificationItem[]>(() => service.getNotifications());
  const [current, setCurrent] = useState<NotificationServiceConfig>(() => service.getConfig());

  useEffect(() => {
    if (!config) return;
    service.updateConfig(config);
    setCurrent(service.getConfig());
  }, [service, config]);

  useEffect(() => {
    const reread = () => setNotifications(service.getNotifications());
    reread();
    const events = ['notification_added', 'notification_shown', 'notification_dismissed'];
    for (const e of events) service.on(e, reread);
    return () => {
      for (const e of events) service.off(e, reread);
    };
  }, [service]);

  const value = useMemo(() => ({ service, notifications, config: current }), [service, notifications, current]);
  return <NotificationContext.Provider value={value}>{children}</NotificationContext.Provider>;
}

export function useNotificationContext(): NotificationContextValue {
  const value = useContext(NotificationContext);
  if (!value) throw new Error('useNotificationContext must be used within a NotificationProvider');
  return value;
}

/** The main window's provider over the shared service. */
export function NotificationSystem({ children }: { children?: ReactNode }) {
  return <NotificationProvider>{children}</NotificationProvider>;
}

type Extra = Partial<NotificationInput>;

export function useNotifications() {
  const { service, notifications, config } = useNotificationContext();
  return useMemo(() => {
    const notify = (input: NotificationInput) => service.notify(input);
    const toast = (variant: string, title: string, message: string, priority: NotificationPriority, duration: number, extra?: Extra) =>
      notify({ type: 'toast', title, message, priority, duration, ...extra, variant });
    return {
      notifications,
      config,
      notify,
      dismiss: (id: string) => service.dismiss(id),
      dismissAll: () => service.dismissAll(),
      success: (message: string, extra?: Extra) => toast('success', 'Success', message, NotificationPriority.NORMAL, 4000, extra),
      error: (message: string, extra?: Extra) => toast('error', 'Error', message, NotificationPriority.HIGH, 6000, extra),
      warning: (message: string, extra?: Extra) => toast('warning', 'Warning', message, NotificationPriority.NORMAL, 5000, extra),
      info: (message: string, extra?: Extra) => toast('info', 'Info', message, NotificationPriority.LOW, 4000, extra),
      friendOnline: (name: string, extra?: Extra) =>
        notify({
          type: 'friend_online',
          title: 'Friend Online',
          message: `${name} has come online`,
          priority: NotificationPriority.LOW,
          duration: 4000,
          friendName: name,
          ...extra,
        }),
      friendOffline: (name: string, extra?: Extra) =>
        notify({
          type: 'friend_offline',
          title: 'Friend Offline',
          message: `${name} has gone offline`,
          priority: NotificationPriority.LOW,
          duration: 3000,
          friendName: name,
          ...extra,
        }),
      newMessage: (name: string, text: string, extra?: Extra) =>
        notify({
          type: 'message',
          title: 'New Message',
          message: `${name}: ${messagePreview(text)}`,
          priority: NotificationPriority.NORMAL,
          duration: 6000,
          friendName: name,
          messagePreview: text,
          ...extra,
        }),
      incomingCall: (name: string, extra?: Extra) =>
        notify({
          type: 'call',
          title: 'Incoming Call',
          message: `${name} is calling you`,
          priority: NotificationPriority.URGENT,
          duration: 15000,
          persistent: true,
          friendName: name,
          callType: 'voice',
          ...extra,
        }),
    };
  }, [service, notifications, config]);
}
