// The small presence dot at the corner of an avatar.
import { joinClasses } from '../../lib/utils';
import { statusDotClass } from './logic';

export function StatusDot({ status, className }: { status?: string | null; className?: string }) {
  return (
    <span
      data-part="status-dot"
      data-status={status ?? ''}
      className={joinClasses('absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-card', statusDotClass(status), className)}
    />
  );
}
