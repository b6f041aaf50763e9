import { WifiOff } from 'lucide-react';

export interface ReconnectingNoticeProps {
  reconnectAttempts: number;
  maxReconnectAttempts: number;
}

/** The small notice of a short drop: the faces under it stay readable. */
export function ReconnectingNotice({ reconnectAttempts, maxReconnectAttempts }: ReconnectingNoticeProps) {
  return (
    <div className="pointer-events-none fixed left-1/2 top-20 z-[9000] -translate-x-1/2" data-testid="reconnecting-notice">
      <div
        role="status"
        aria-live="polite"
        className="flex items-center gap-2 rounded-full border border-amber-500/40 bg-amber-950/90 px-4 py-1.5 text-sm text-amber-100 shadow-lg"
      >
        <WifiOff className="h-4 w-4 shrink-0 text-amber-300" aria-hidden="true" />
        <span>
          Connection lost. Reconnecting
          {reconnectAttempts > 0 ? ` (attempt ${reconnectAttempts}/${maxReconnectAttempts})` : ''}… Chat and calls wait until it is back.
        </span>
      </div>
    </div>
  );
}
