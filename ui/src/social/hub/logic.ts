// The rules of the friends panel, the status selector and the chat tray, kept
// apart from the components so they can be checked on their own.
import type { FriendView, ChatMessageView } from '../../launcher/friends';

export type FriendFilter = 'all' | 'online' | 'offline';

/** Friends under a filter, in the list's order. Away, dnd and other statuses show only under "all". */
export function filterFriends(friends: FriendView[], filter: FriendFilter): FriendView[] {
  if (filter === 'online') return friends.filter((f) => f.status === 'online' || f.status === 'in-game');
  if (filter === 'offline') return friends.filter((f) => f.status === 'offline');
  return friends;
}

/** The text of an unread badge, or null when there is none to show. */
export function countBadge(count: number | undefined): string | null {
  if (count === undefined || !Number.isFinite(count) || count <= 0) return null;
  return count > 99 ? '99+' : String(Math.floor(count));
}

export const displayName = (f: { battletag?: string | null; username?: string | null }) => f.battletag || f.username || '';

/** The first two characters of a name, upper case. */
export const initialsOf = (name: string) => [...name].slice(0, 2).join('').toUpperCase();

const DOT_COLOURS: Record<string, string> = {
  online: 'bg-green-500',
  'in-game': 'bg-blue-500',
  offline: 'bg-gray-500',
  away: 'bg-yellow-500',
  dnd: 'bg-red-500',
};

export const statusDotClass = (status: string | undefined | null) =>
  (status && Object.prototype.hasOwnProperty.call(DOT_COLOURS, status) ? DOT_COLOURS[status] : undefined) ?? 'bg-gray-500';

export interface CallButtonState {
  enabled: boolean;
  title: 'Call' | 'Already in call' | 'Friend offline';
}

export function callButtonState(busy: boolean, friendStatus: string | undefined): CallButtonState {
  if (busy) return { enabled: false, title: 'Already in call' };
  if (friendStatus === 'offline') return { enabled: false, title: 'Friend offline' };
  return { enabled: true, title: 'Call' };
}

/** "In call with", "Calling" or "Incoming call from" for a call's status. */
export function callBarLead(status: string | undefined): string {
  if (status === 'connected') return 'In call with';
  if (status === 'outgoing') return 'Calling';
  return 'Incoming call from';
}

/** Minutes, ":" and two-digit whole seconds (3:07). */
export function callDuration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// --- status selector

export type StatusKey = 'online' | 'away' | 'dnd' | 'invisible';

export interface StatusOption {
  key: StatusKey;
  label: string;
  colour: string;
}

export const STATUS_OPTIONS: readonly StatusOption[] = [
  { key: 'online', label: 'Online', colour: '#22c55e' },
  { key: 'away', label: 'Away', colour: '#eab308' },
  { key: 'dnd', label: 'Do Not Disturb', colour: '#ef4444' },
  { key: 'invisible', label: 'Invisible', colour: '#cbd5e1' },
];

/** The backend's status word as one of the four choices; anything unknown is online. */
export function statusFromBackend(status: unknown): StatusKey {
  const s = typeof status === 'string' ? status.toLowerCase() : '';
  if (s === 'away') return 'away';
  if (s === 'dnd' || s === 'busy') return 'dnd';
  if (s === 'invisible') return 'invisible';
  return 'online';
}

/** Friends are told of a sign-in unless the stored status hides the user. */
export const shouldBroadcastLogin = (status: unknown) => status !== 'offline' && status !== 'invisible';

// --- chat tray

export const TAB_STEP_PX = 60;
export const PANEL_WIDTH_PX = 320;
export const PANEL_GAP_PX = 16;
export const PANEL_STEP_PX = PANEL_WIDTH_PX + PANEL_GAP_PX;
export const READ_CLEAR_DELAY_MS = 2000;
export const TIME_LINE_GAP_MS = 300_000;

/** Right offset of the i-th minimised tab. */
export const tabRight = (i: number) => i * TAB_STEP_PX;
/** Right offset of the i-th open panel. */
export const panelRight = (i: number) => PANEL_GAP_PX + i * PANEL_STEP_PX;

/** Width of the friends panel at the right edge; open chat windows stand left of it. */
export const HUB_PANEL_WIDTH_PX = 320;

/**
 * How far from the right edge the tray starts: clear of the open friends
 * panel and of the call card, which stands left of the panel while it is open.
 */
export const trayShift = (callCardSpace: number, hubOpen: boolean) => (hubOpen ? HUB_PANEL_WIDTH_PX : 0) + callCardSpace;

export interface ChatVisibility {
  minimized: boolean;
  /** The page is shown (not a hidden or minimised window). */
  pageVisible: boolean;
  /** The chat window's element. */
  element: Element;
  /** Its box in the viewport. */
  rect: { left: number; top: number; width: number; height: number };
  viewport: { width: number; height: number };
  /** The topmost element at a point of the viewport; absent where the platform cannot tell. */
  topmostAt?: (x: number, y: number) => Element | null;
}

/**
 * Whether the player can see a chat window, so that its messages may count
 * as read: open, on a shown page, and the topmost thing at its centre (not
 * under the friends panel, a dialog or off the window).
 */
export function chatVisibleToPlayer(v: ChatVisibility): boolean {
  if (v.minimized || !v.pageVisible) return false;
  if (!v.topmostAt) return true;
  if (v.rect.width <= 0 || v.rect.height <= 0) return false;
  const x = v.rect.left + v.rect.width / 2;
  const y = v.rect.top + v.rect.height / 2;
  if (x < 0 || y < 0 || x >= v.viewport.width || y >= v.viewport.height) return false;
  const top = v.topmostAt(x, y);
  return top !== null && v.element.contains(top);
}

/** A friend's message that starts a run carries the avatar. */
export function startsRun(messages: ChatMessageView[], i: number): boolean {
  return i === 0 || messages[i].senderId !== messages[i - 1].senderId;
}

/** The time line shows under the first message, a change of sender, or after more than five minutes. */
export function showsTimeLine(messages: ChatMessageView[], i: number): boolean {
  if (startsRun(messages, i)) return true;
  return messages[i].timestamp.getTime() - messages[i - 1].timestamp.getTime() > TIME_LINE_GAP_MS;
}

/** Local two-digit hour and minute. */
export function clockTime(d: Date): string {
  if (Number.isNaN(d.getTime())) return '';
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** The text a message is sent with, or null when there is nothing to send. */
export function sendableText(typed: string | undefined): string | null {
  const t = (typed ?? '').trim();
  return t === '' ? null : t;
}

/** The backend refuses longer messages (counted in characters, not UTF-16 units). */
export const MAX_MESSAGE_CHARS = 2000;

export const messageLength = (text: string) => [...text].length;

/** Why a typed message cannot be sent as it stands, or null. */
export function tooLongNote(typed: string | undefined): string | null {
  const t = sendableText(typed);
  if (t === null) return null;
  const n = messageLength(t);
  if (n <= MAX_MESSAGE_CHARS) return null;
  return `Too long to send: ${n.toLocaleString('en-US')} of at most ${MAX_MESSAGE_CHARS.toLocaleString('en-US')} characters. Shorten it and send again.`;
}

/** The add-friend form's target and note as they are sent. */
export function friendRequestArgs(target: string, message: string): { target: string; message?: string } | null {
  const t = target.trim();
  if (t === '') return null;
  const m = message.trim();
  return m === '' ? { target: t } : { target: t, message: m };
}

/** The shown text of a rejection: the text itself, an error's message, else the fallback. */
export function rejectionText(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string' && (error as { message: string }).message)
    return (error as { message: string }).message;
  return fallback;
}
