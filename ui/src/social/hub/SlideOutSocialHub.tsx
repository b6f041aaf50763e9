// The friends panel sliding in from the right edge: the signed-in player,
// pending friend requests, the friends list with its filter, unread counts,
// chat, call and block buttons per friend, the add-friend form, and the call
// bar while a call or voice session runs. Its commands and stores come from
// the panel's services (hubServices.tsx), its friends from the properties.
import { useCallback, useEffect, useRef, useState } from 'react';
import { AnimatePresence, motion } from '../../lib/motion';
import { UserPlus, X } from 'lucide-react';
import { Button } from '../../components/ui';
import { joinClasses } from '../../lib/utils';
import type { User } from '../../lib/records';
import type { FriendView } from '../friends';
import { displayName, filterFriends, rejectionText, type FriendFilter } from './logic';
import { useStore } from './useStore';
import { useSocialHubServices, type PendingRequest } from './hubServices';
import { Avatar } from './Avatar';
import { CallBar } from './CallBar';
import { FriendRow } from './FriendRow';
import { AddFriendForm } from './AddFriendForm';
import { BlockConfirm } from './BlockConfirm';
import { PendingRequests } from './PendingRequests';

export type { HubCall, HubVoiceState, PendingRequest, SocialHubServices } from './hubServices';
export { FORM_CLOSE_DELAY_MS, SEND_FAILED_TEXT, SENT_TEXT } from './AddFriendForm';

export interface SlideOutSocialHubProps {
  friends: FriendView[];
  user: User | null;
  isOpen: boolean;
  onToggle(): void;
  onFriendClick(friend: FriendView): void;
  onStartChat(friend: FriendView): void;
  onVoiceChat(friend: FriendView): void;
  onRefreshFriends(): void;
  /** The root's flags of its friends load; a failed read is shown above the list, which keeps its last content. */
  friendsLoading?: boolean;
  friendsError?: string | null;
}

export function SlideOutSocialHub(props: SlideOutSocialHubProps) {
  const deps = useSocialHubServices();
  const { log } = deps;
  const { friends, user, isOpen, onToggle, onFriendClick, onStartChat, onVoiceChat, onRefreshFriends, friendsError, friendsLoading } = props;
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
  }, [deps, log]);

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
  }, [deps, loadRequests]);

  const respond = async (request: PendingRequest, action: 'accept' | 'decline' | 'block') => {
    const id = request.id;
    if (id === undefined || id.trim() === '') {
      log.error('[SlideOutSocialHub] Invalid request ID:', id);
      return;
    }
    try {
      await deps.api.respondToFriendRequest(id, action);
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
              <PendingRequests requests={pending} onRespond={(r, action) => void respond(r, action)} />

              <section data-testid="friends-section">
                <h3 className="mb-2 px-2 text-xs font-semibold tracking-wider text-muted-foreground">FRIENDS</h3>
                {friendsError && (
                  <div
                    role="alert"
                    data-part="friends-error"
                    className="mx-2 mb-2 rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-300"
                  >
                    <p>Could not load the friends list; trying again.</p>
                    <p className="mt-0.5 break-words text-red-300/80">{friendsError}</p>
                    <button
                      type="button"
                      className="mt-1.5 rounded bg-red-500/20 px-2 py-0.5 font-medium text-red-200 hover:bg-red-500/30 disabled:opacity-50"
                      disabled={friendsLoading}
                      onClick={onRefreshFriends}
                    >
                      Try now
                    </button>
                  </div>
                )}
                {shown.length === 0 ? (
                  <div className="px-2 py-6 text-center" data-part="no-friends">
                    <div className="text-sm text-muted-foreground">No friends found</div>
                    <div className="mt-1 text-xs text-muted-foreground">
                      {filter !== 'all' ? 'Try changing your filter' : 'Add some friends to get started'}
                    </div>
                  </div>
                ) : (
                  <ul className="space-y-0.5">
                    {shown.map((f) => (
                      <FriendRow
                        key={f.id}
                        friend={f}
                        unread={unreadCounts[f.id]}
                        busy={busy}
                        inCall={currentCall?.friendId === String(f.id) && (currentCall.status === 'connected' || currentCall.status === 'outgoing')}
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
