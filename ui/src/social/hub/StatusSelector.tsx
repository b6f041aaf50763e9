// The presence selector of the title bar: shows the user's status as the
// backend has it, tells friends of the sign-in, and sets a new status.
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, Circle, Clock, MinusCircle } from 'lucide-react';
import { joinClasses } from '../../lib/utils';
import { shouldBroadcastLogin, STATUS_OPTIONS, statusFromBackend, type StatusKey, type StatusOption } from './logic';
import { useStore, type Readable } from './useStore';
import { logAsConsole } from '../../lib/log';

export interface StatusSelectorDeps {
  auth: Readable<{ user: { id?: unknown; username?: string } | null }>;
  api: {
    getUserStatus(): Promise<unknown>;
    broadcastLoginStatus(): Promise<unknown>;
    updateUserStatus(status: string, statusMessage?: string): Promise<unknown>;
  };
  log?: Pick<Console, 'log' | 'error'>;
}

function StatusIcon({ option, className }: { option: StatusOption; className?: string }) {
  const style = { color: option.colour };
  const cls = joinClasses('h-3 w-3 shrink-0', className);
  switch (option.key) {
    case 'online':
      return <Circle className={cls} style={style} fill={option.colour} aria-hidden="true" />;
    case 'away':
      return <Clock className={cls} style={style} aria-hidden="true" />;
    case 'dnd':
      return <MinusCircle className={cls} style={{ color: '#ffffff' }} fill={option.colour} aria-hidden="true" />;
    default:
      return <Circle className={cls} style={style} aria-hidden="true" />;
  }
}

const optionOf = (key: StatusKey) => STATUS_OPTIONS.find((o) => o.key === key) ?? STATUS_OPTIONS[0];

export function createStatusSelector(deps: StatusSelectorDeps) {
  const log = deps.log ?? logAsConsole;

  function StatusSelector() {
    const userKey = useStore(deps.auth, (s) => (s.user ? `${String(s.user.id)}:${s.user.username ?? ''}` : null));
    const [status, setStatus] = useState<StatusKey>('online');
    const [loaded, setLoaded] = useState(false);
    const [open, setOpen] = useState(false);
    const root = useRef<HTMLDivElement>(null);

    useEffect(() => {
      if (userKey === null) return;
      let live = true;
      setLoaded(false);
      (async () => {
        try {
          const reply = await deps.api.getUserStatus();
          const raw = reply && typeof reply === 'object' ? (reply as { status?: unknown }).status : undefined;
          if (live) setStatus(statusFromBackend(raw));
          if (shouldBroadcastLogin(raw)) {
            try {
              await deps.api.broadcastLoginStatus();
              log.log('Login status broadcasted to friends');
            } catch (error) {
              log.error('Failed to broadcast login status:', error);
            }
          }
        } catch (error) {
          log.error('Failed to load user status:', error);
          if (live) setStatus('online');
        } finally {
          if (live) setLoaded(true);
        }
      })();
      return () => {
        live = false;
      };
    }, [userKey]);

    useEffect(() => {
      if (!open) return;
      const onDown = (e: MouseEvent) => {
        if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
      };
      document.addEventListener('mousedown', onDown);
      return () => document.removeEventListener('mousedown', onDown);
    }, [open]);

    const choose = (key: StatusKey) => {
      setStatus(key);
      setOpen(false);
      deps.api.updateUserStatus(key).catch((error) => log.error('Failed to update user status:', error));
    };

    const current = optionOf(status);
    return (
      <div className="relative" ref={root} data-testid="status-selector" data-status={loaded ? status : ''}>
        <button
          type="button"
          disabled={!loaded}
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="flex h-9 items-center gap-2 rounded-md px-3 text-sm text-foreground transition-colors hover:bg-secondary/30 disabled:opacity-60"
        >
          {loaded ? (
            <>
              <StatusIcon option={current} />
              <span>{current.label}</span>
            </>
          ) : (
            <span>Loading...</span>
          )}
          <ChevronDown className="h-3 w-3 text-muted-foreground" aria-hidden="true" />
        </button>
        {open && (
          <div role="menu" className="absolute right-0 top-full z-[60] mt-1 w-44 rounded-md border border-border bg-card py-1 shadow-xl">
            {STATUS_OPTIONS.map((o) => (
              <button
                key={o.key}
                type="button"
                role="menuitem"
                data-status={o.key}
                onClick={() => choose(o.key)}
                className={joinClasses(
                  'flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm text-foreground hover:bg-accent',
                  o.key === status && 'font-bold',
                )}
              >
                <StatusIcon option={o} />
                {o.label}
              </button>
            ))}
          </div>
        )}
      </div>
    );
  }
  return StatusSelector;
}
