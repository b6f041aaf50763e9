// The main window's notice that the notification history file was found
// damaged: kept aside under its own name and a new one started. Shown once
// per kept copy, in the main window itself (the notification overlay, where
// the service's cards go, may not exist), until the player dismisses it.
import { useSyncExternalStore } from 'react';
import { AlertTriangle, X } from 'lucide-react';
import type { EVENT, EventPayloads } from '../lib/wire';

/** The payload of "notification-history-replaced". */
export type HistoryReplaced = EventPayloads[typeof EVENT.NOTIFICATION_HISTORY_REPLACED];

/** What the player is told: what happened, and where the old copy is. */
export function historyReplacedMessage(r: HistoryReplaced): string {
  return `The notification history was damaged. It was kept aside as ${r.kept_as} and a new history was started.`;
}

let shown: readonly HistoryReplaced[] = [];
const told = new Set<string>();
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

/** Puts a kept copy's notice up; a copy already told of is not told again. Whether it was new. */
export function reportHistoryReplaced(r: HistoryReplaced): boolean {
  if (told.has(r.kept_as)) return false;
  told.add(r.kept_as);
  shown = [...shown, r];
  changed();
  return true;
}

export function dismissHistoryNotice(keptAs: string) {
  shown = shown.filter((r) => r.kept_as !== keptAs);
  changed();
}

/** Lets a test start from a fresh page load. */
export function resetHistoryNoticesForTests() {
  shown = [];
  told.clear();
  changed();
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};

export function HistoryReplacedNotice() {
  const list = useSyncExternalStore(subscribe, () => shown);
  if (list.length === 0) return null;
  return (
    <div className="pointer-events-none fixed inset-x-0 top-20 z-[9700] flex flex-col items-center gap-2 px-4">
      {list.map((r) => (
        <div
          key={r.kept_as}
          role="alert"
          data-testid="history-replaced-notice"
          className="pointer-events-auto flex max-w-3xl items-start gap-3 rounded-md border border-yellow-500/40 bg-yellow-950/90 px-4 py-3 text-sm text-yellow-200 shadow-2xl backdrop-blur"
        >
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" />
          <span className="min-w-0 break-all" dir="auto">
            {historyReplacedMessage(r)}
          </span>
          <button
            type="button"
            aria-label="Dismiss"
            title="Dismiss"
            className="shrink-0 rounded p-0.5 hover:bg-yellow-500/20"
            onClick={() => dismissHistoryNotice(r.kept_as)}
          >
            <X className="h-4 w-4" />
          </button>
        </div>
      ))}
    </div>
  );
}
