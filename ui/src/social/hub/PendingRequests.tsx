// The friend requests waiting for an answer, each with Accept, Decline and Block.
import { Button } from '../../components/ui';
import type { PendingRequest } from './hubServices';

export interface PendingRequestsProps {
  requests: PendingRequest[];
  onRespond(request: PendingRequest, action: 'accept' | 'decline' | 'block'): void;
}

export function PendingRequests({ requests, onRespond }: PendingRequestsProps) {
  if (requests.length === 0) return null;
  return (
    <section className="mb-4" data-testid="pending-requests">
      <h3 className="mb-2 px-2 text-xs font-semibold tracking-wider text-muted-foreground">PENDING REQUESTS ({requests.length})</h3>
      <ul className="space-y-2">
        {requests.map((r, i) => (
          <li key={`${String(r.id)}-${i}`} data-testid="request-row" className="rounded-md bg-muted/60 p-2">
            <div className="truncate text-sm font-medium" data-part="request-from">
              <bdi>{typeof r.from_username === 'string' ? r.from_username : ''}</bdi>
            </div>
            {typeof r.from_battle_tag === 'string' && r.from_battle_tag !== '' && (
              <div className="truncate text-xs text-muted-foreground">
                <bdi>{r.from_battle_tag}</bdi>
              </div>
            )}
            {typeof r.message === 'string' && r.message !== '' && (
              <div className="mt-1 break-words text-xs italic text-muted-foreground" data-part="request-message">
                “<bdi>{r.message}</bdi>”
              </div>
            )}
            <div className="mt-2 flex gap-1">
              <Button size="sm" className="h-7 flex-1 px-2 text-xs" onClick={() => onRespond(r, 'accept')}>
                Accept
              </Button>
              <Button size="sm" variant="secondary" className="h-7 flex-1 px-2 text-xs" onClick={() => onRespond(r, 'decline')}>
                Decline
              </Button>
              <Button size="sm" variant="destructive" className="h-7 flex-1 px-2 text-xs" onClick={() => onRespond(r, 'block')}>
                Block
              </Button>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}
