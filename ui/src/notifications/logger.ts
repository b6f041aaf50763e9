// Console lines of the notification code: a prefix, a level, and optionally
// the last hundred lines kept in local storage.
import { log } from '../lib/log';

export const LogLevel = { ERROR: 0, WARN: 1, INFO: 2, DEBUG: 3 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];
const LEVEL_NAMES = ['ERROR', 'WARN', 'INFO', 'DEBUG'] as const;
const PAGE_LEVEL = [log.error, log.warn, log.info, log.debug] as const;

export const LOG_STORAGE_KEY = 'notification-logs';
const KEPT_ENTRIES = 100;

export interface LoggerConfig {
  level: LogLevel;
  prefix: string;
  enableConsole: boolean;
  enablePersistence: boolean;
}

export interface LogEntry {
  level: LogLevel;
  message: string;
  timestamp: number;
}

export interface Logger {
  error(message: string, ...values: unknown[]): void;
  warn(message: string, ...values: unknown[]): void;
  info(message: string, ...values: unknown[]): void;
  debug(message: string, ...values: unknown[]): void;
}

function valueText(v: unknown): string {
  if (v !== null && typeof v === 'object') {
    try {
      return JSON.stringify(v);
    } catch {
      return String(v);
    }
  }
  return String(v);
}

export class NotificationLogger implements Logger {
  private config: LoggerConfig;

  constructor(config: Partial<LoggerConfig> = {}) {
    this.config = { level: LogLevel.DEBUG, prefix: '[Notifications]', enableConsole: true, enablePersistence: false, ...config };
  }

  error(message: string, ...values: unknown[]) {
    this.write(LogLevel.ERROR, message, values);
  }
  warn(message: string, ...values: unknown[]) {
    this.write(LogLevel.WARN, message, values);
  }
  info(message: string, ...values: unknown[]) {
    this.write(LogLevel.INFO, message, values);
  }
  debug(message: string, ...values: unknown[]) {
    this.write(LogLevel.DEBUG, message, values);
  }

  serviceEvent(name: string, data?: unknown) {
    this.debug(`Service event: ${name}`, ...(data === undefined ? [] : [data]));
  }
  overlayEvent(name: string, data?: unknown) {
    this.debug(`Overlay event: ${name}`, ...(data === undefined ? [] : [data]));
  }
  actionEvent(action: string, id: string, data?: unknown) {
    this.info(`Action executed: ${action} on notification ${id}`, ...(data === undefined ? [] : [data]));
  }

  updateConfig(partial: Partial<LoggerConfig>) {
    this.config = { ...this.config, ...partial };
  }
  getConfig(): LoggerConfig {
    return { ...this.config };
  }

  private write(level: LogLevel, message: string, values: unknown[]) {
    if (level > this.config.level) return;
    let line = `${new Date().toISOString()} ${this.config.prefix} [${LEVEL_NAMES[level]}] ${message}`;
    if (values.length > 0) line += ' ' + values.map(valueText).join(' ');
    if (this.config.enableConsole) {
      PAGE_LEVEL[level](line);
    }
    if (this.config.enablePersistence) this.keep({ level, message: line, timestamp: Date.now() });
  }

  private keep(entry: LogEntry) {
    try {
      const raw = localStorage.getItem(LOG_STORAGE_KEY);
      const list: LogEntry[] = raw ? JSON.parse(raw) : [];
      list.push(entry);
      localStorage.setItem(LOG_STORAGE_KEY, JSON.stringify(list.slice(-KEPT_ENTRIES)));
    } catch {
      // Storage full or unreadable: logging must never fail the caller.
    }
  }
}

export const notificationLogger = new NotificationLogger();
export const overlayLogger = new NotificationLogger({ prefix: '[NotificationOverlay]' });
export const serviceLogger = new NotificationLogger({ prefix: '[NotificationService]' });

const ignore = () => {};
/** Swallows the warnings of the sound layer, the history client and the bridge. */
export const silentLogger: Logger = { error: ignore, warn: ignore, info: ignore, debug: ignore };
