// The small pieces the administration tabs share: the modal dialog, button
// and field styles, and coloured chips.
import { useState, type ReactNode } from 'react';
import { AlertTriangle, RefreshCw, X } from 'lucide-react';

export const btn = 'inline-flex items-center gap-2 rounded-md px-3 py-2 text-sm font-medium disabled:opacity-50 disabled:cursor-not-allowed';
export const primary = `${btn} bg-primary text-primary-foreground hover:bg-primary/90`;
export const secondary = `${btn} border border-border/40 text-foreground hover:bg-muted/40`;
export const danger = `${btn} bg-red-600 text-white hover:bg-red-700`;
export const iconBtn = 'inline-flex items-center justify-center rounded-md border border-border/40 p-2 text-foreground hover:bg-muted/40 disabled:opacity-50';
export const field = 'w-full rounded-md border border-border/40 bg-background/60 px-3 py-2 text-sm text-foreground placeholder:text-muted-foreground';

/** Chip colours by name; each tab maps its values onto these. */
export const CHIP: Record<string, string> = {
  red: 'bg-red-500/20 text-red-400',
  orange: 'bg-orange-500/20 text-orange-400',
  yellow: 'bg-yellow-500/20 text-yellow-300',
  green: 'bg-green-500/20 text-green-400',
  teal: 'bg-teal-500/20 text-teal-300',
  blue: 'bg-blue-500/20 text-blue-400',
  purple: 'bg-purple-500/20 text-purple-400',
  gray: 'bg-gray-500/20 text-gray-300',
};

export function Chip({ color, children, testId }: { color: string; children: ReactNode; testId?: string }) {
  return (
    <span className={`inline-flex items-center rounded px-2 py-0.5 text-xs font-medium ${CHIP[color] ?? CHIP.gray}`} data-testid={testId}>
      {children}
    </span>
  );
}

/** Own key lookup: a value from the backend never reaches the prototype. */
export const lookup = <T,>(table: Record<string, T>, key: string | undefined | null): T | undefined =>
  key != null && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export function Dialog({
  open,
  title,
  subtitle,
  onClose,
  closeDisabled,
  wide,
  wideClass = 'max-w-4xl',
  closeOnBackdrop = true,
  children,
  testId,
}: {
  open: boolean;
  title: string;
  subtitle?: ReactNode;
  onClose(): void;
  closeDisabled?: boolean;
  wide?: boolean;
  /** How wide a wide dialog is. */
  wideClass?: string;
  /** Whether a click beside the dialog closes it, like its close button. */
  closeOnBackdrop?: boolean;
  children: ReactNode;
  testId?: string;
}) {
  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60 p-4"
      data-testid={testId}
      onMouseDown={(e) => {
        if (closeOnBackdrop && e.target === e.currentTarget && !closeDisabled) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className={`glass w-full ${wide ? wideClass : 'max-w-xl'} max-h-[90vh] overflow-y-auto rounded-lg border border-border/20 p-6 shadow-2xl`}
      >
        <div className="mb-4 flex items-start justify-between gap-4">
          <div>
            <h3 className="text-xl font-semibold text-foreground">{title}</h3>
            {subtitle && <p className="text-sm text-muted-foreground">{subtitle}</p>}
          </div>
          <button
            type="button"
            aria-label="Close"
            disabled={closeDisabled}
            onClick={onClose}
            className="text-muted-foreground hover:text-foreground disabled:opacity-40"
          >
            <X className="h-5 w-5" />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

/** The confirmation of a deletion: "Are you sure you want to delete <name>? ..." */
export function DeleteConfirm({ name, onCancel, onDelete }: { name: string; onCancel(): void; onDelete(): void }) {
  return (
    <div className="space-y-4 text-sm text-foreground">
      <p>
        Are you sure you want to delete <strong>{name}</strong>? This action cannot be undone.
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={danger} onClick={onDelete}>
          Delete
        </button>
      </div>
    </div>
  );
}

/**
 * Where a list would be, when it could not be loaded: what failed, the
 * server's words, and a button that loads it again.
 */
export function ListLoadFailure({ what, message, onRetry, testId }: { what: string; message: string; onRetry(): Promise<unknown>; testId: string }) {
  const [retrying, setRetrying] = useState(false);
  const retry = async () => {
    setRetrying(true);
    try {
      await onRetry();
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div role="alert" className="glass flex items-start gap-3 rounded-lg border border-red-500/40 p-4" data-testid="list-load-failure" data-list={testId}>
      <AlertTriangle className="mt-0.5 h-5 w-5 shrink-0 text-red-400" />
      <div className="min-w-0 flex-1 space-y-1">
        <p className="font-medium text-foreground">Could not load the {what}</p>
        <p className="break-words text-sm text-red-300" data-testid="list-load-message">
          {message}
        </p>
      </div>
      <button type="button" className={secondary} disabled={retrying} onClick={() => void retry()}>
        <RefreshCw className={`h-4 w-4 ${retrying ? 'animate-spin' : ''}`} /> {retrying ? 'Trying again...' : 'Try again'}
      </button>
    </div>
  );
}
