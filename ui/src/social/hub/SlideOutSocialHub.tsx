// The friends panel sliding in from the right edge: the signed-in player,
// pending friend requests, the friends list with its filter, unread counts,
// chat, call and block buttons per friend, the add-friend form, and the call
// bar while a call or voice session runs.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { AnimatePresence, motion } from '../../lib/motion';
import { Ban, Headphones, HeadphoneOff, MessageSquare, Mic, MicOff, Phone, PhoneOff, UserPlus, X } from 'lucide-react';
import { Button, Input, Modal } from '../../components/ui';
import { joinClasses } from '../../lib/utils';
import type { User } from '../../app/services';
import type { FriendView } from '../../launcher/friends';
import {
  callBarLead,
  callButtonState,
  callDuration,
  countBadge,
  displayName,
  filterFriends,
  friendRequestArgs,
  initialsOf,
  rejectionText,
  statusDotClass,
  type FriendFilter,
} from './logic';
import { useStore, type Readable } from './useStore';

export interface SlideOutSocialHubProps {
  friends: FriendView[];
  user: User | null;
  isOpen: boolean;
  onToggle(): void;
  onFriendClick(friend: FriendView): void;
  onStartChat(friend: FriendView): void;
  onVoiceChat(friend: FriendView): void;
  onRefreshFriends(): void;
  /** The root's flags of its friends load; the panel does not show them. */
  friendsLoading?: boolean;
  friendsError?: string | null;
}

/** One `get_friend_requests` record. */
export interface PendingRequest {
  id?: string | number | null;
  from_username?: string;
  from_battle_tag?: string;
  message?: string | null;
  [key: string]: unknown;
}

export interface HubCall {
  friendId: string;
  friendName: string;
  status: string;
  startTime: Date;
  /** False when this side's microphone does not reach the call. */
  hasMicrophone?: boolean;
}

export interface HubVoiceState {
  isCallActive: boolean;
  isSessionActive: boolean;
  currentCall: HubCall | null;
  isMuted: boolean;
  isDeafened: boolean;
  endCall(): void;
  leaveSession?: () => unknown;
  toggleMute(): void;
  toggleDeafen(): void;
}

export interface SocialHubDeps {
  api: {
    getFriendRequests(): Promise<PendingRequest[]>;
    respondToFriendRequest(requestId: string, action: 'accept' | 'decline' | 'block'): Promise<unknown>;
    sendFriendRequest(target: string, message?: string): Promise<unknown>;
    blockUser(username: string, userId: string): Promise<unknown>;
  };
  auth: Readable<{ user: { username?: string } | null; token: string | null }>;
  webSocket: Readable<{ isAuthenticated: boolean }>;
  unread: Readable<{ unreadCounts: Record<string, number> }>;
  voice: Readable<HubVoiceState>;
  /** Requests the backend pushed; a new one makes the panel load its list again. */
  pushedRequests?: Readable<{ requests: unknown[] }>;
  now?: () => number;
  log?: Pick<Console, 'log' | 'error'>;
}

export const SENT_TEXT = 'Friend request sent!';
export const SEND_FAILED_TEXT = 'Failed to send friend request.';
export const FORM_CLOSE_DELAY_MS = 1200;

function StatusDot({ status, className }: { status?: string | null; className?: string }) {
  return (
    <span
      data-part="status-dot"
      data-status={status ?? ''}
      className={joinClasses('absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-card', statusDotClass(status), className)}
    />
  );
}

function Avatar({ name, avatar, status, inCall }: { name: string; avatar?: string; status?: string; inCall?: boolean }) {
  return (
    <div className="relative h-9 w-9 shrink-0">
      {avatar ? (
        <img src={avatar} alt="" className="h-9 w-9 rounded-full object-cover" />
      ) : (
        <div className="flex h-9 w-9 items-center justify-center rounded-full bg-secondary text-xs font-semibold text-foreground">
          {initialsOf(name)}
        </div>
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

const smallButton =
  'flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-foreground disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent';

export function createSlideOutSocialHub(deps: SocialHubDeps) {
  const log = deps.log ?? console;
  const now = deps.now ?? Date.now;

  function CallBar() {
    const v = useStore(deps.voice, (s) => s);
    const [, tick] = useState(0);
    const connected = v.currentCall?.status === 'connected';
    useEffect(() => {
      if (!connected) return;
      const t = setInterval(() => tick((n) => n + 1), 1000);
      return () => clearInterval(t);
    }, [connected]);
    if (!v.isCallActive && !v.isSessionActive) return null;
    const call = v.currentCall;
    const hangUp = () => {
      if (call) v.endCall();
      else void Promise.resolve(v.leaveSession?.()).catch((e) => log.error('[SlideOutSocialHub] Failed to leave the session:', e));
    };
    return (
      <div data-testid="call-bar" className="border-t border-border bg-muted/80 p-3">
        <div className="mb-2 flex items-center justify-between text-sm">
          <span className="truncate text-foreground" data-part="call-text">
            {call ? (
              <>
                {callBarLead(call.status)} <bdi>{call.friendName}</bdi>
              </>
            ) : (
              'Voice session'
            )}
          </span>
          {call && connected && (
            <span className="ml-2 font-mono text-xs text-green-400" data-part="call-time">
              {callDuration(now() - call.startTime.getTime())}
            </span>
          )}
        </div>
        <div className="flex gap-2">
          <Button size="sm" variant="destructive" onClick={hangUp} className="flex-1">
            <PhoneOff className="mr-1 h-4 w-4" aria-hidden="true" />
            Hang Up
          </Button>
          {call?.hasMicrophone === false ? (
            // Nothing to mute: the microphone shows as off, as on the call card.
            <Button size="sm" variant="default" disabled title="No microphone">
              <MicOff className="mr-1 h-4 w-4" aria-hidden="true" />
              No microphone
            </Button>
          ) : (
            <Button size="sm" variant={v.isMuted ? 'default' : 'secondary'} onClick={() => v.toggleMute()} aria-pressed={v.isMuted}>
              {v.isMuted ? <MicOff className="mr-1 h-4 w-4" aria-hidden="true" /> : <Mic className="mr-1 h-4 w-4" aria-hidden="true" />}
              {v.isMuted ? 'Unmute' : 'Mute'}
            </Button>
          )}
          <Button size="sm" variant={v.isDeafened ? 'default' : 'secondary'} onClick={() => v.toggleDeafen()} aria-pressed={v.isDeafened}>
            {v.isDeafened ? <HeadphoneOff className="mr-1 h-4 w-4" aria-hidden="true" /> : <Headphones className="mr-1 h-4 w-4" aria-hidden="true" />}
            {v.isDeafened ? 'Undeafen' : 'Deafen'}
          </Button>
        </div>
      </div>
    );
  }

  interface RowProps {
    friend: FriendView;
    unread: number | undefined;
    busy: boolean;
    inCall: boolean;
    onClick(): void;
    onChat(): void;
    onCall(): void;
    onBlock(): void;
  }

  function FriendRow({ friend, unread, busy, inCall, onClick, onChat, onCall, onBlock }: RowProps) {
    const name = displayName(friend);
    const call = callButtonState(busy, friend.status);
    const badge = countBadge(unread);
    const stop = (fn: () => void) => (e: { stopPropagation(): void }) => {
      e.stopPropagation();
      fn();
    };
    return (
      <li
        data-testid="friend-row"
        data-friend-id={friend.id}
        onClick={onClick}
        className="group flex cursor-pointer items-center gap-3 rounded-md px-2 py-2 hover:bg-accent/70"
      >
        <Avatar name={name} avatar={friend.avatar} status={friend.status} inCall={inCall} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium text-foreground" data-part="friend-name">
            <bdi>{name}</bdi>
          </div>
          <div className="truncate text-xs capitalize text-muted-foreground" data-part="friend-status">
            {friend.status ?? 'offline'}
          </div>
        </div>
        {badge !== null && (
          <span data-part="unread" className="flex h-5 min-w-[20px] items-center justify-center rounded-full bg-red-600 px-1 text-xs font-bold text-white">
            {badge}
          </span>
        )}
        <div className="flex items-center gap-0.5">
          <button type="button" title="Chat" aria-label="Chat" className={smallButton} onClick={stop(onChat)}>
            <MessageSquare className="h-4 w-4" aria-hidden="true" />
          </button>
          <button type="button" title={call.title} aria-label={call.title} className={smallButton} disabled={!call.enabled} onClick={stop(onCall)}>
            <Phone className="h-4 w-4" aria-hidden="true" />
          </button>
          <button type="button" title="Block" aria-label="Block" className={smallButton} onClick={stop(onBlock)}>
            {/* The no-entry sign as an icon: emoji fonts are not on every system. */}
            <Ban className="h-4 w-4 text-red-400" aria-hidden="true" />
          </button>
        </div>
      </li>
    );
  }

  function AddFriendForm({ open, onClose }: { open: boolean; onClose(): void }) {
    const [target, setTarget] = useState('');
    const [message, setMessage] = useState('');
    const [sending, setSending] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const [success, setSuccess] = useState<string | null>(null);
    const live = useRef(true);
    const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    useEffect(() => {
      live.current = true;
      return () => {
        live.current = false;
        if (closeTimer.current) clearTimeout(closeTimer.current);
      };
    }, []);
    useEffect(() => {
      if (!open) return;
      setTarget('');
      setMessage('');
      setError(null);
      setSuccess(null);
    }, [open]);

    const submit = async (e?: FormEvent) => {
      e?.preventDefault();
      const { user, token } = deps.auth.getState();
      const args = friendRequestArgs(target, message);
      if (!user?.username || !token || !args || sending) return;
      setSending(true);
      setError(null);
      setSuccess(null);
      try {
        await deps.api.sendFriendRequest(args.target, args.message);
        if (!live.current) return;
        setSuccess(SENT_TEXT);
        closeTimer.current = setTimeout(() => {
          closeTimer.current = null;
          if (live.current) onClose();
        }, FORM_CLOSE_DELAY_MS);
      } catch (err) {
        if (live.current) setError(rejectionText(err, SEND_FAILED_TEXT));
      } finally {
        if (live.current) setSending(false);
      }
    };

    return (
      <Modal isOpen={open} onClose={onClose} title="Add Friend" size="sm">
        <form className="space-y-3 p-6" data-testid="add-friend-form" onSubmit={(e) => void submit(e)}>
          <Input
            autoFocus
            required
            placeholder="Username or BattleTag"
            value={target}
            disabled={sending}
            onChange={(e) => setTarget(e.target.value)}
          />
          <Input placeholder="Optional message" value={message} disabled={sending} onChange={(e) => setMessage(e.target.value)} />
          {error && (
            <p className="text-sm text-red-400" data-part="form-error">
              {error}
            </p>
          )}
          {success && (
            <p className="text-sm text-green-400" data-part="form-success">
              {success}
            </p>
          )}
          <div className="flex justify-end gap-2 pt-2">
            <Button type="button" variant="ghost" disabled={sending} onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={sending || target.trim() === ''}>
              {sending ? 'Sending...' : 'Send Request'}
            </Button>
          </div>
        </form>
      </Modal>
    );
  }

  function BlockConfirm({ friend, onDone }: { friend: FriendView | null; onDone(blocked: boolean): void }) {
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    useEffect(() => {
      setBusy(false);
      setError(null);
    }, [friend]);
    const block = async () => {
      if (!friend) return;
      setBusy(true);
      setError(null);
      log.log('Block friend:', friend.username);
      try {
        await deps.api.blockUser(friend.username ?? '', friend.id);
        onDone(true);
      } catch (err) {
        log.error('[SlideOutSocialHub] Failed to block user:', err);
        setError(rejectionText(err, 'Failed to block user.'));
        setBusy(false);
      }
    };
    const name = friend ? displayName(friend) : '';
    return (
      <Modal isOpen={friend !== null} onClose={() => !busy && onDone(false)} title="Block Friend" size="sm">
        <div className="space-y-3 p-6" data-testid="block-confirm">
          <p className="text-sm text-foreground">
            Block <bdi className="font-semibold">{name}</bdi>? They are removed from your friends and can no longer send you requests.
          </p>
          {error && (
            <p className="text-sm text-red-400" data-part="block-error">
              {error}
            </p>
          )}
          <div className="flex justify-end gap-2 pt-2">
            <Button type="button" variant="ghost" disabled={busy} onClick={() => onDone(false)}>
              Cancel
            </Button>
            <Button type="button" variant="destructive" disabled={busy} onClick={() => void block()}>
              {busy ? 'Blocking...' : 'Block'}
            </Button>
          </div>
        </div>
      </Modal>
    );
  }

  function SlideOutSocialHub(props: SlideOutSocialHubProps) {
    const { friends, user, isOpen, onToggle, onFriendClick, onStartChat, onVoiceChat, onRefreshFriends } = props;
    const username = useStore(deps.auth, (s) => s.user?.username ?? null);
    const token = useStore(deps.auth, (s) => s.token);
    const socketAuthenticated = useStore(deps.webSocket, (s) => s.isAuthenticated);
    const unreadCounts = useStore(deps.unread, (s) => s.unreadCounts);
    const busy = useStore(deps.voice, (s) => s.isCallActive || s.isSessionActive);
    const currentCall = useStore(deps.voice, (s) => s.currentCall);

    const [pending, setPending] = useState<PendingRequest[]>([]);
    const [filter, setFilter] = useState<FriendFilter>('all');
    const [formOpen, setFormOpen] = useState(false);
    const [blocking, setBlocking] = useState<FriendView | null>(null);
    const live = useRef(true);
    useEffect(() => {
      live.current = true;
      return () => {
        live.current = false;
      };
    }, []);

    // The last answer to arrive wins.
    const loadRequests = useCallback(async () => {
      try {
        const list = await deps.api.getFriendRequests();
        if (live.current) setPending(Array.isArray(list) ? list : []);
      } catch (error) {
        log.error('[SlideOutSocialHub] Failed to fetch friend requests:', error);
      }
    }, []);

    useEffect(() => {
      if (username && token && socketAuthenticated) void loadRequests();
    }, [username, token, socketAuthenticated, loadRequests]);

    useEffect(() => {
      const onAuthenticated = (e: Event) => {
        const s = deps.auth.getState();
        if ((e as CustomEvent<{ authenticated?: boolean }>).detail?.authenticated === true && s.user?.username && s.token) void loadRequests();
      };
      window.addEventListener('webSocketAuthenticated', onAuthenticated);
      // A request pushed over the socket is shown by loading the list again.
      const off = deps.pushedRequests?.subscribe((s, prev) => {
        const a = deps.auth.getState();
        if (s.requests !== prev.requests && s.requests.length > 0 && a.user?.username && a.token) void loadRequests();
      });
      return () => {
        window.removeEventListener('webSocketAuthenticated', onAuthenticated);
        off?.();
      };
    }, [loadRequests]);

    const respond = async (request: PendingRequest, action: 'accept' | 'decline' | 'block') => {
      const id = request.id;
      if (id === undefined || id === null || String(id).trim() === '') {
        log.error('[SlideOutSocialHub] Invalid request ID:', id);
        return;
      }
      try {
        await deps.api.respondToFriendRequest(String(id), action);
      } catch (error) {
        log.error('[SlideOutSocialHub] Failed to respond to friend request:', rejectionText(error, String(error)));
        return;
      }
      void loadRequests();
      if (action === 'accept') onRefreshFriends();
    };

    const afterBlock = (blocked: boolean) => {
      setBlocking(null);
      if (!blocked) return;
      onRefreshFriends();
      void loadRequests();
    };

    const shown = filterFriends(friends, filter);
    const me = user ? displayName({ battletag: user.battle_tag as string | undefined, username: user.username }) : '';
    const myStatus = typeof user?.status === 'string' ? (user.status as string) : 'offline';

    return (
      <>
        <AnimatePresence>
          {isOpen && (
            <motion.div
              key="hub-backdrop"
              data-testid="hub-backdrop"
              className="fixed inset-0 z-40 bg-black/20"
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              exit={{ opacity: 0 }}
              transition={{ duration: 0.2 }}
              onClick={onToggle}
            />
          )}
          {isOpen && (
            <motion.aside
              key="hub-panel"
              data-testid="social-hub"
              aria-label="Friends"
              className="fixed right-0 top-16 bottom-0 z-50 flex w-80 flex-col border-l border-border bg-card text-foreground shadow-2xl"
              initial={{ x: '100%' }}
              animate={{ x: 0 }}
              exit={{ x: '100%' }}
              transition={{ duration: 0.3, ease: 'easeInOut' }}
            >
              <header className="flex items-center gap-3 border-b border-border p-4" data-part="hub-header">
                <Avatar name={me} status={myStatus} />
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm font-semibold">
                    <bdi>{me}</bdi>
                  </div>
                  {typeof user?.battle_tag === 'string' && user.battle_tag !== '' && (
                    <div className="truncate text-xs text-muted-foreground">{user.username}</div>
                  )}
                </div>
                <Button size="sm" variant="ghost" onClick={onToggle} aria-label="Close">
                  <X className="mr-1 h-4 w-4" aria-hidden="true" />
                  Close
                </Button>
              </header>

              <div className="flex items-center gap-1 border-b border-border px-3 py-2" data-part="filter-bar">
                {(['all', 'online', 'offline'] as const).map((f) => (
                  <button
                    key={f}
                    type="button"
                    data-filter={f}
                    aria-pressed={filter === f}
                    onClick={() => setFilter(f)}
                    className={joinClasses(
                      'rounded-md px-2.5 py-1 text-xs font-medium capitalize transition-colors',
                      filter === f ? 'bg-secondary text-foreground' : 'text-muted-foreground hover:bg-accent hover:text-foreground',
                    )}
                  >
                    {f === 'all' ? 'All' : f === 'online' ? 'Online' : 'Offline'}
                  </button>
                ))}
                <Button size="sm" variant="secondary" className="ml-auto h-7 px-2 text-xs" onClick={() => setFormOpen(true)}>
                  <UserPlus className="mr-1 h-3.5 w-3.5" aria-hidden="true" />
                  Add Friend
                </Button>
              </div>

              <div className="min-h-0 flex-1 overflow-y-auto px-2 py-3">
                {pending.length > 0 && (
                  <section className="mb-4" data-testid="pending-requests">
                    <h3 className="mb-2 px-2 text-xs font-semibold tracking-wider text-muted-foreground">PENDING REQUESTS ({pending.length})</h3>
                    <ul className="space-y-2">
                      {pending.map((r, i) => (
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
                            <Button size="sm" className="h-7 flex-1 px-2 text-xs" onClick={() => void respond(r, 'accept')}>
                              Accept
                            </Button>
                            <Button size="sm" variant="secondary" className="h-7 flex-1 px-2 text-xs" onClick={() => void respond(r, 'decline')}>
                              Decline
                            </Button>
                            <Button size="sm" variant="destructive" className="h-7 flex-1 px-2 text-xs" onClick={() => void respond(r, 'block')}>
                              Block
                            </Button>
                          </div>
                        </li>
                      ))}
                    </ul>
                  </section>
                )}

                <section data-testid="friends-section">
                  <h3 className="mb-2 px-2 text-xs font-semibold tracking-wider text-muted-foreground">FRIENDS</h3>
                  {shown.length === 0 ? (
                    <div className="px-2 py-6 text-center" data-part="no-friends">
                      <div className="text-sm text-muted-foreground">No friends found</div>
                      <div className="mt-1 text-xs text-muted-foreground">{filter !== 'all' ? 'Try changing your filter' : 'Add some friends to get started'}</div>
                    </div>
                  ) : (
                    <ul className="space-y-0.5">
                      {shown.map((f) => (
                        <FriendRow
                          key={f.id}
                          friend={f}
                          unread={unreadCounts[f.id]}
                          busy={busy}
                          inCall={currentCall?.friendId === f.id && (currentCall.status === 'connected' || currentCall.status === 'outgoing')}
                          onClick={() => onFriendClick(f)}
                          onChat={() => onStartChat(f)}
                          onCall={() => onVoiceChat(f)}
                          onBlock={() => setBlocking(f)}
                        />
                      ))}
                    </ul>
                  )}
                </section>
              </div>

              <CallBar />
            </motion.aside>
          )}
        </AnimatePresence>
        <AddFriendForm open={formOpen} onClose={() => setFormOpen(false)} />
        <BlockConfirm friend={blocking} onDone={afterBlock} />
      </>
    );
  }

  return SlideOutSocialHub;
}
