// The one road from the pages to the native side: the shell injects a global
// object (`window.__VYR__`) before any page script runs; everything here goes
// through it, looked up at call time so a mock installed later is picked up.
// Command and event names, payloads and kinds are those of wire.ts, which the
// native side writes; the page's own events between its windows are in
// pageEvents.ts.
import type { CommandArgs, CommandName, CommandResults, EventName, EventPayloads, RejectionKind } from './wire';
import type { PageEventName } from './pageEvents';

/** Every event a window may hear: the native side's and the page's own. */
export type AnyEventName = EventName | PageEventName;

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

export interface ShellWindow {
  label: string;
  minimize(): Promise<unknown>;
  maximize(): Promise<unknown>;
  unmaximize(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  isMaximized(): Promise<boolean>;
  close(): Promise<unknown>;
  hide(): Promise<unknown>;
  show(): Promise<unknown>;
  setFocus(): Promise<unknown>;
  startDragging(): Promise<unknown>;
  onResized(handler: EventHandler<{ width: number; height: number }>): Promise<UnlistenFn>;
}

/** The configured base addresses, without trailing slashes. */
export interface ShellAddresses {
  backend: string;
  cdn: string;
  /** Where changelog.json is served. */
  changelog: string;
}

export interface ShellGlobal {
  core: {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  event: {
    listen(name: string, handler: EventHandler): Promise<UnlistenFn>;
    once(name: string, handler: EventHandler): Promise<UnlistenFn>;
    emit(name: string, payload?: unknown): Promise<void>;
  };
  window: {
    getCurrent(): ShellWindow;
    getCurrentWindow?(): ShellWindow;
  };
  /** The HTTP facility: requests made by the native side, only under the backend and CDN bases. */
  http?: {
    fetch(input: string, init?: RequestInit): Promise<Response>;
    addresses: ShellAddresses;
  };
  dialog?: Record<string, unknown>;
  /** Where the backend is, as the shell was configured. */
  backend?: { wsUrl?: string };
  store?: Record<string, unknown>;
  updater?: Record<string, unknown>;
}

declare global {
  interface Window {
    __VYR__?: ShellGlobal;
  }
}

/** The text a call rejects with when the page runs outside the shell. */
export const NO_SHELL_ERROR = 'VyR shell is not available';

function shell(): ShellGlobal | undefined {
  return typeof window === 'undefined' ? undefined : window.__VYR__;
}

export function hasShell(): boolean {
  return shell() !== undefined && shell() !== null;
}

// Arguments travel as JSON: keys whose value is undefined are left out, as
// they would be on the wire.
function cleanArgs(args?: Record<string, unknown>): Record<string, unknown> | undefined {
  if (args === undefined) return undefined;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) {
    if (v !== undefined) out[k] = v;
  }
  return out;
}

/**
 * A command's rejection that carries a kind beside its text, as the shell
 * makes it: an Error whose message is the text, written out as the text
 * alone. A rejection without a kind is the text itself, a string.
 */
export function commandRejection(text: string, kind: string): Error & { kind: string } {
  const e = Object.assign(new Error(text), { kind });
  e.name = 'CommandRejection';
  e.stack = text;
  e.toString = () => text;
  return e;
}

/** The kind a command's rejection carries ("cancelled", "manifest_empty", ...); undefined when it has none. */
export function rejectionKind(e: unknown): RejectionKind | undefined {
  const kind = typeof e === 'object' && e !== null ? (e as { kind?: unknown }).kind : undefined;
  return typeof kind === 'string' && kind !== '' ? (kind as RejectionKind) : undefined;
}

/** A command's arguments as invoke takes them: left out when the command reads no key or only optional ones. */
export type InvokeArgs<C extends CommandName> = Record<never, never> extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

/** invoke's type, for code that is handed it (and for its stand-ins in tests). */
export type Invoke = <C extends CommandName>(cmd: C, ...args: InvokeArgs<C>) => Promise<CommandResults[C]>;

/**
 * Calls a command with the arguments it declares (wire.ts); resolves with its
 * declared result, rejects with its error text (and kind, see commandRejection).
 */
export function invoke<C extends CommandName>(cmd: C, ...args: InvokeArgs<C>): Promise<CommandResults[C]> {
  const s = shell();
  if (!s) return Promise.reject(NO_SHELL_ERROR);
  try {
    return s.core.invoke(cmd, cleanArgs(args[0] as Record<string, unknown> | undefined)) as Promise<CommandResults[C]>;
  } catch (e) {
    return Promise.reject(e);
  }
}

// Events that reach a window before the part of the page that handles them has
// been fetched: kept, and handed in order to the first listener of that name.
const heldEvents = new Map<string, { events: Parameters<EventHandler>[0][]; stop?: UnlistenFn }>();

/** Keeps the events of these names until something listens to them. */
export function holdEventsUntilListened(names: AnyEventName[]): void {
  const s = shell();
  if (!s) return;
  for (const name of names) {
    if (heldEvents.has(name)) continue;
    const held: { events: Parameters<EventHandler>[0][]; stop?: UnlistenFn } = { events: [] };
    heldEvents.set(name, held);
    s.event
      .listen(name, (e) => void held.events.push(e))
      .then(
        (stop) => {
          if (heldEvents.get(name) === held) held.stop = stop;
          else stop();
        },
        () => heldEvents.delete(name),
      );
  }
}

/** Hears an event of the native side (its payload typed by wire.ts) or of the page's own. */
export function listen<N extends EventName>(name: N, handler: EventHandler<EventPayloads[N]>): Promise<UnlistenFn>;
export function listen<T = unknown>(name: PageEventName, handler: EventHandler<T>): Promise<UnlistenFn>;
export function listen<T = unknown>(name: AnyEventName, handler: EventHandler<T>): Promise<UnlistenFn> {
  const s = shell();
  if (!s) return Promise.reject(NO_SHELL_ERROR);
  const held = heldEvents.get(name);
  if (!held) return s.event.listen(name, handler as EventHandler);
  heldEvents.delete(name);
  // Until the kept events are handed over, the keeping listener still takes
  // what arrives, so nothing is lost or handed twice.
  let live = false;
  return s.event
    .listen(name, (e) => {
      if (live) (handler as EventHandler)(e);
    })
    .then((unlisten) => {
      held.stop?.();
      live = true;
      for (const e of held.events) (handler as EventHandler)(e);
      return unlisten;
    });
}

export function once<N extends EventName>(name: N, handler: EventHandler<EventPayloads[N]>): Promise<UnlistenFn>;
export function once<T = unknown>(name: PageEventName, handler: EventHandler<T>): Promise<UnlistenFn>;
export function once<T = unknown>(name: AnyEventName, handler: EventHandler<T>): Promise<UnlistenFn> {
  const s = shell();
  if (!s) return Promise.reject(NO_SHELL_ERROR);
  return s.event.once(name, handler as EventHandler);
}

/** Emits one of the page's own events to every window of the application. */
export function emit(name: PageEventName, payload?: unknown): Promise<void> {
  const s = shell();
  if (!s) return Promise.reject(NO_SHELL_ERROR);
  return s.event.emit(name, payload);
}

/** A request through the shell's HTTP facility; rejects outside the shell. */
export function shellFetch(url: string, init?: RequestInit): Promise<Response> {
  const s = shell();
  if (!s?.http) return Promise.reject(new TypeError(NO_SHELL_ERROR));
  return s.http.fetch(url, init);
}

/** The shell's base addresses; empty texts outside the shell. */
export function shellAddresses(): ShellAddresses {
  return shell()?.http?.addresses ?? { backend: '', cdn: '', changelog: '' };
}

const noShell = () => Promise.reject(NO_SHELL_ERROR);

// Outside the shell every operation rejects instead of throwing on access, so
// a page can render in a plain browser and report what it could not do.
const detachedWindow: ShellWindow = {
  label: '',
  minimize: noShell,
  maximize: noShell,
  unmaximize: noShell,
  toggleMaximize: noShell,
  isMaximized: noShell,
  close: noShell,
  hide: noShell,
  show: noShell,
  setFocus: noShell,
  startDragging: noShell,
  onResized: noShell,
};

/** The window that hosts this page. */
export function getCurrentWindow(): ShellWindow {
  const s = shell();
  if (!s) return detachedWindow;
  return (s.window.getCurrentWindow ?? s.window.getCurrent).call(s.window);
}

/** The marker attribute that makes an element a window drag handle. */
export const DRAG_REGION_ATTR = 'data-vyr-drag-region';
