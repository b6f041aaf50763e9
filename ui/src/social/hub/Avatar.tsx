// A player's picture (or initials) with the presence dot and, in a call, the phone mark.
import { Phone } from 'lucide-react';
import { initialsOf } from './logic';
import { StatusDot } from './StatusDot';

export function Avatar({ name, avatar, status, inCall }: { name: string; avatar?: string; status?: string; inCall?: boolean }) {
  return (
    <div className="relative h-9 w-9 shrink-0">
      {avatar ? (
        <img src={avatar} alt="" className="h-9 w-9 rounded-full object-cover" />
      ) : (
        <div className="flex h-9 w-9 items-center justify-center rounded-full bg-secondary text-xs font-semibold text-foreground">{initialsOf(name)}</div>
      )}
      <StatusDot status={status} />
      {inCall && (
        <span data-part="in-call" title="In call" className="absolute -top-1 -left-1 flex h-4 w-4 items-center justify-center rounded-full bg-green-600">
          <Phone className="h-2.5 w-2.5 text-white" aria-hidden="true" />
        </span>
      )}
    </div>
  );
}
