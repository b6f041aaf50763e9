// A stand-in for the shell's global object, for unit tests and for pages
// opened in a plain browser (add `?mock-shell` to the address). It records
// every invocation, answers the commands the frame needs, applies the shell's
// command access rules to "plugin:" commands, and lets a test emit events.
import {
  commandRejection,
  type Invoke,
  type ShellAddresses,
  type EventHandler,
  type ShellEvent,
  type ShellGlobal,
  type ShellWindow,
  type UnlistenFn,
} from './bridge';
import { DEFAULT_APP_SETTINGS, type AppSettings } from './settingsApi';
import { accountHandlers, type MockAccount, type MockAccountsState } from './mock-accounts';
import { log } from './log';
import { EVENT, type CommandArgs, type CommandName, type CommandResults, type EventPayloads } from './wire';

export interface MockCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** A command's handler, typed by what the command takes and answers; a thrown value rejects the call with it. */
export type MockHandler<C extends CommandName = CommandName> = (args: CommandArgs[C], mock: MockShell) => CommandResults[C] | Promise<CommandResults[C]>;
/** A handler of one of the shell's own commands ("plugin:window|...", "plugin:http|fetch"). */
export type ShellCommandHandler = (args: Record<string, unknown>, mock: MockShell) => unknown;
export type ShellCommandName = `plugin:${string}`;
/** What offWire gives: it stands where the handler of any command may. */
export type OffWireHandler = (args: Record<string, unknown>, mock: MockShell) => never;
/**
 * A handler whose answer lies outside what its command declares (a partial
 * or malformed record, a name the wire does not know), for a test of the
 * page's defensive reading; the one way such a handler gets past the types.
 */
export function offWire(handler: ShellCommandHandler): OffWireHandler {
  return handler as OffWireHandler;
}
/** Handlers by command name. */
export type MockHandlers = { [C in CommandName]?: MockHandler<C> } & { [cmd: ShellCommandName]: ShellCommandHandler };

export interface MockShellOptions {
  /** Label of the window the page runs in; by default from the page name. */
  label?: string;
  /** The stored settings record; missing keys are absent (null). */
  settings?: AppSettings;
  /** Extra or replacing command handlers. */
  handlers?: MockHandlers;
  /** Backend accounts that `login` accepts. */
  accounts?: MockAccount[];
  /** Token records already stored, by storage key. */
  tokenRecords?: Record<string, string>;
  /** Lifetime of the tokens the mock backend issues, in seconds (default 3600). */
  tokenLifetime?: number;
  /** The base addresses the shell tells the page (the HTTP facility's own are not checked here). */
  addresses?: Partial<ShellAddresses>;
}

export const MOCK_ADDRESSES: ShellAddresses = {
  backend: 'https://api.mock.test:8080',
  cdn: 'https://cdn.mock.test',
  changelog: 'https://changelog.mock.test',
};

export interface MockShell {
  readonly global: ShellGlobal;
  readonly calls: MockCall[];
  readonly label: string;
  /** The record `load_settings` answers with. */
  settings: AppSettings;
  maximized: boolean;
  /** The mock backend's accounts, token records and native session. */
  readonly auth: MockAccountsState;
  /** Sets the handler of a command; a thrown value rejects the call with it. */
  handle<C extends CommandName>(cmd: C, handler: MockHandler<C>): void;
  handle(cmd: ShellCommandName, handler: ShellCommandHandler): void;
  handle(cmd: string, handler: OffWireHandler): void;
  /** Delivers an event to this page's listeners, as the native side would. */
  emitEvent(name: string, payload?: unknown): void;
  listenerCount(name: string): number;
  callsOf(cmd: string): MockCall[];
  clearCalls(): void;
  /** A rejection with a kind, as the shell makes it, for a handler to throw. */
  rejection(text: string, kind: string): Error;
}

export const SETTINGS_KEYS = Object.keys(DEFAULT_APP_SETTINGS);

/** The record as `load_settings` reports it: every key present, absent as null. */
export function completeSettings(record: Record<string, unknown> = {}): AppSettings {
  const out: Record<string, unknown> = {};
  for (const key of SETTINGS_KEYS) {
    const v = record[key];
    out[key] = v === undefined ? null : v;
  }
  return out as AppSettings;
}

// The shell commands the access list grants (the rest are refused).
const ALLOWED_WINDOW = new Set([
  'available_monitors',
  'current_monitor',
  'cursor_position',
  'get_all_windows',
  'inner_position',
  'inner_size',
  'internal_toggle_maximize',
  'is_always_on_top',
  'is_closable',
  'is_decorated',
  'is_enabled',
  'is_focused',
  'is_fullscreen',
  'is_maximizable',
  'is_maximized',
  'is_minimizable',
  'is_minimized',
  'is_resizable',
  'is_visible',
  'monitor_from_point',
  'outer_position',
  'outer_size',
  'primary_monitor',
  'scale_factor',
  'theme',
  'title',
  'close',
  'hide',
  'show',
  'maximize',
  'minimize',
  'unmaximize',
  'unminimize',
  'start_dragging',
]);
const ALLOWED_GROUPS: Record<string, Set<string> | 'all'> = {
  app: 'all',
  event: new Set(['emit', 'emit_to', 'listen', 'unlisten']),
  path: 'all',
  image: 'all',
  menu: 'all',
  tray: 'all',
  resources: new Set(['close']),
  webview: new Set(['get_all_webviews', 'internal_toggle_devtools', 'webview_position', 'webview_size']),
  window: ALLOWED_WINDOW,
};

function shellCommandAllowed(cmd: string, label: string): boolean {
  // The HTTP facility serves the main window only.
  if (cmd === 'plugin:http|fetch') return label === 'main';
  if (label !== 'main' && label !== 'splashscreen') return false;
  const bar = cmd.indexOf('|');
  if (bar < 0) return false;
  const group = cmd.slice('plugin:'.length, bar);
  const name = cmd.slice(bar + 1);
  const allowed = ALLOWED_GROUPS[group];
  return allowed === 'all' || (allowed !== undefined && allowed.has(name));
}

function defaultLabel(): string {
  if (typeof location !== 'undefined' && /splashscreen(\.html)?$/.test(location.pathname)) {
    return 'splashscreen';
  }
  return 'main';
}

export function createMockShell(options: MockShellOptions = {}): MockShell {
  const listeners = new Map<string, Set<EventHandler>>();
  // Kept by name alone: what each takes and answers was checked where it was set.
  const handlers = new Map<string, ShellCommandHandler>();
  let nextEventId = 1;
  const label = options.label ?? defaultLabel();

  const deliver = (name: string, payload: unknown) => {
    const set = listeners.get(name);
    if (!set) return;
    const event: ShellEvent = { event: name, id: nextEventId++, payload: clone(payload) };
    for (const h of [...set]) {
      try {
        h(event);
      } catch (e) {
        log.error('[MockShell] listener failed:', e);
      }
    }
  };

  const addListener = (name: string, handler: EventHandler): UnlistenFn => {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(handler);
    return () => {
      listeners.get(name)?.delete(handler);
    };
  };

  const mock: MockShell = {
    calls: [],
    label,
    settings: completeSettings((options.settings as Record<string, unknown>) ?? (DEFAULT_APP_SETTINGS as Record<string, unknown>)),
    maximized: false,
    auth: {
      accounts: [...(options.accounts ?? [])],
      tokenRecords: { ...(options.tokenRecords ?? {}) },
      authContext: null,
      hasCredentials: false,
      tokenLifetime: options.tokenLifetime ?? 3600,
    },
    handle(cmd: string, handler: ShellCommandHandler) {
      handlers.set(cmd, handler);
    },
    emitEvent(name, payload) {
      deliver(name, payload);
    },
    listenerCount(name) {
      return listeners.get(name)?.size ?? 0;
    },
    callsOf(cmd) {
      return mock.calls.filter((c) => c.cmd === cmd);
    },
    rejection: commandRejection,
    clearCalls() {
      mock.calls.length = 0;
    },
    global: undefined as unknown as ShellGlobal,
  };

  // Commands the frame relies on, answered the way the native side does.
  mock.handle('load_settings', (_a, m) => clone(m.settings));
  mock.handle('save_settings', (a, m) => {
    if (typeof a.settings !== 'object' || a.settings === null) {
      throw 'invalid args `settings` for command `save_settings`: expected struct AppSettings';
    }
    m.settings = completeSettings(a.settings as Record<string, unknown>);
    return null;
  });
  mock.handle('update_splash_progress', (a) => {
    const p = a.progress;
    if (typeof p !== 'number') throw 'invalid args `progress` for command `update_splash_progress`';
    if (typeof a.text !== 'string') throw 'invalid args `text` for command `update_splash_progress`';
    const payload: EventPayloads[typeof EVENT.SPLASH_PROGRESS] = { progress: Number.isFinite(p) ? p : null, text: a.text };
    deliver(EVENT.SPLASH_PROGRESS, payload);
    return null;
  });
  mock.handle('close_splashscreen', () => null);
  for (const [k, v] of Object.entries(accountHandlers(mock.auth))) handlers.set(k, v as ShellCommandHandler);
  mock.handle('plugin:window|maximize', (_a, m) => ((m.maximized = true), null));
  mock.handle('plugin:window|unmaximize', (_a, m) => ((m.maximized = false), null));
  mock.handle('plugin:window|is_maximized', (_a, m) => m.maximized);
  for (const [k, v] of Object.entries(options.handlers ?? {})) handlers.set(k, v as ShellCommandHandler);

  const invoke = async (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    const sent = (args === undefined ? {} : clone(args)) as Record<string, unknown>;
    mock.calls.push({ cmd, args: sent });
    if (cmd.startsWith('plugin:') && !shellCommandAllowed(cmd, label)) {
      throw `Command ${cmd} not allowed by ACL`;
    }
    const handler = handlers.get(cmd);
    if (!handler) {
      if (cmd.startsWith('plugin:')) return null;
      throw `Command ${cmd} not found`;
    }
    return clone(await handler(sent, mock));
  };

  const windowCommand = (command: string) => () => invoke(`plugin:window|${command}`, { label });
  const currentWindow: ShellWindow = {
    label,
    minimize: windowCommand('minimize'),
    maximize: windowCommand('maximize'),
    unmaximize: windowCommand('unmaximize'),
    toggleMaximize: windowCommand('toggle_maximize'),
    isMaximized: windowCommand('is_maximized') as () => Promise<boolean>,
    close: windowCommand('close'),
    hide: windowCommand('hide'),
    show: windowCommand('show'),
    setFocus: windowCommand('set_focus'),
    startDragging: windowCommand('start_dragging'),
    onResized: (handler) => Promise.resolve(addListener('vyr://resize', handler as EventHandler)),
  };

  const refused = (group: string) =>
    new Proxy(
      {},
      {
        get: (_t, prop) => (typeof prop === 'string' ? () => invoke(`plugin:${group}|${prop.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase())}`, {}) : undefined),
      },
    );

  (mock as { global: ShellGlobal }).global = {
    core: { invoke },
    event: {
      listen: (name, handler) => Promise.resolve(addListener(name, handler)),
      once: (name, handler) => {
        const off = addListener(name, (e) => {
          off();
          handler(e);
        });
        return Promise.resolve(off);
      },
      emit: (name, payload) => {
        deliver(name, payload);
        return Promise.resolve();
      },
    },
    window: { getCurrent: () => currentWindow, getCurrentWindow: () => currentWindow },
    dialog: refused('dialog'),
    store: refused('store'),
    updater: refused('updater'),
    // Requests through the HTTP facility: answered by the handler of
    // "plugin:http|fetch" ({url, method, headers, body} in; {status,
    // statusText, headers, body} out), as the native side answers them.
    http: {
      addresses: { ...MOCK_ADDRESSES, ...(options.addresses ?? {}) },
      fetch: async (input: string, init?: RequestInit) => {
        const request = new Request(input, init);
        const headers: [string, string][] = [];
        request.headers.forEach((value, name) => headers.push([name, value]));
        const body = request.method === 'GET' || request.method === 'HEAD' ? null : await request.text();
        let reply: { status: number; statusText?: string; headers?: [string, string][]; body: string };
        try {
          // The address as the page wrote it, as the real bridge hands it on.
          reply = (await invoke('plugin:http|fetch', { url: input, method: request.method, headers, body: body === '' ? null : body })) as typeof reply;
        } catch (e) {
          throw new TypeError(String(e));
        }
        if (!reply) throw new TypeError('HTTP request failed: no answer');
        return new Response([204, 205, 304].includes(reply.status) ? null : reply.body, {
          status: reply.status,
          statusText: reply.statusText ?? '',
          headers: reply.headers ?? [],
        });
      },
    },
  };
  return mock;
}

/**
 * A test's stand-in for invoke, answering by name with whatever it likes; the
 * one place a stand-in steps outside the declared arguments and results.
 */
export function standInInvoke(answer: (cmd: CommandName, args?: Record<string, unknown>) => unknown): Invoke {
  return ((cmd: CommandName, args?: Record<string, unknown>) => Promise.resolve(answer(cmd, args))) as Invoke;
}

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

declare global {
  interface Window {
    __VYR_MOCK__?: MockShell;
    /** Options a test harness can set before the page loads. */
    __VYR_MOCK_INIT__?: MockShellOptions;
  }
}

/** Installs a mock as the page's shell object and returns it. */
export function installMockShell(options?: MockShellOptions): MockShell {
  const mock = createMockShell(options ?? window.__VYR_MOCK_INIT__ ?? {});
  window.__VYR__ = mock.global;
  window.__VYR_MOCK__ = mock;
  return mock;
}

export function uninstallMockShell(): void {
  delete window.__VYR__;
  delete window.__VYR_MOCK__;
}
