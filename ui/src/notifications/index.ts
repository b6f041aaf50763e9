export * from './types';
export { NotificationProvider, NotificationSystem, useNotificationContext, useNotifications } from './NotificationProvider';
export { NotificationService, getGlobalNotificationService, globalNotificationService, showNewMessage, showIncomingCall } from './notificationService';
export { NotificationDbClient, getNotificationDbClient } from './dbClient';
export { NotificationAnalytics, notificationAnalytics } from './analytics';
export { NotificationLogger, notificationLogger, overlayLogger, serviceLogger, silentLogger } from './logger';
export { soundSystemInitializer } from './sounds/soundSystemInitializer';
