// One friend of the panel's list: picture, name, presence, unread count, and the chat, call and block buttons.
import { Ban, MessageSquare, Phone } from 'lucide-react';
import type { FriendView } from '../friends';
import { callButtonState, countBadge, displayName } from './logic';
import { Avatar } from './Avatar';

const smallButton =
  'flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-foreground disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent';

export interface FriendRowProps {
  friend: FriendView;
  unread: number | undefined;
  busy: boolean;
  inCall: boolean;
  onClick(): void;
  onChat(): void;
  onCall(): void;
  onBlock(): void;
}

export function FriendRow({ friend, unread, busy, inCall, onClick, onChat, onCall, onBlock }: FriendRowProps) {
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
