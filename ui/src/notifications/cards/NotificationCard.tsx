// The notification cards of the overlay: a toast card, a social card for
// messages, calls and friends, and a fixed generic card for the rest.
import { motion } from '../../lib/motion';
import { AlertCircle, AlertTriangle, Bell, CircleCheck, Info, MessageCircle, Phone, PhoneCall, UserCheck, UserMinus, Users } from 'lucide-react';
import { clsx } from 'clsx';
import { notificationContentEnhancer } from '../contentEnhancer';
import { notificationThemeManager, variantOf, type NotificationTheme } from '../themes';
import type { NotificationItem } from '../types';
import { ActionRow, CardFrame, CloseButton, CountdownBar, type NotificationCardProps } from './parts';

export type { NotificationCardProps } from './parts';

export interface ThemedCardProps extends NotificationCardProps {
  /** The look; the page's current theme when not given. */
  theme?: NotificationTheme;
}

const SOCIAL_TYPES = new Set(['message', 'call', 'friend_online', 'friend_offline']);

export function NotificationCard(props: ThemedCardProps & { position?: string }) {
  const { position: _unused, ...card } = props;
  const type = card.notification.type;
  if (type === 'toast') return <ToastNotificationCard {...card} />;
  if (SOCIAL_TYPES.has(type)) return <SocialNotificationCard {...card} />;
  return <GenericNotificationCard {...card} />;
}

function toastIcon(kind: string, className: string) {
  switch (kind) {
    case 'success':
      return <CircleCheck className={className} data-icon="success" />;
    case 'error':
      return <AlertCircle className={className} data-icon="error" />;
    case 'warning':
      return <AlertTriangle className={className} data-icon="warning" />;
    default:
      return <Info className={className} data-icon="info" />;
  }
}

function Texts({ notification, theme, kind }: { notification: NotificationItem; theme: NotificationTheme; kind: string }) {
  const v = variantOf(theme, kind);
  const shaped = notificationContentEnhancer.enhanceContent(notification);
  return (
    <>
      <div className={clsx(theme.styles.title, v.titleColor)} data-part="title">
        {shaped.title}
      </div>
      {shaped.message !== '' && (
        <div className={clsx(theme.styles.message, v.messageColor)} data-part="message">
          {shaped.message}
        </div>
      )}
    </>
  );
}

export function ToastNotificationCard({ theme = notificationThemeManager.getCurrentTheme(), ...props }: ThemedCardProps) {
  const n = props.notification;
  const kind = typeof n.variant === 'string' && n.variant !== '' ? n.variant : 'info';
  const v = variantOf(theme, kind);
  return (
    <CardFrame notification={n} onClick={props.onClick} kind={kind} className={clsx(v.background, v.border, theme.styles.container)}>
      <div className="flex items-start gap-2">
        {toastIcon(kind, clsx(theme.styles.icon, v.iconColor, 'mt-0.5'))}
        <div className="flex-1 min-w-0">
          <Texts notification={n} theme={theme} kind={kind} />
        </div>
        <CloseButton theme={theme} onClose={() => props.onDismiss(n.id)} />
      </div>
      <ActionRow {...props} theme={theme} errorText="Error executing toast action:" />
      <CountdownBar duration={n.duration} theme={theme} variant={v} />
    </CardFrame>
  );
}

function socialIcon(n: NotificationItem, className: string) {
  switch (n.type) {
    case 'message':
      return <MessageCircle className={className} data-icon="message" />;
    case 'call':
      return n.callType === 'video' ? <PhoneCall className={className} data-icon="call-ringing" /> : <Phone className={className} data-icon="call" />;
    case 'friend_online':
      return <UserCheck className={className} data-icon="friend-online" />;
    case 'friend_offline':
      return <UserMinus className={className} data-icon="friend-offline" />;
    default:
      return <Users className={className} data-icon="group" />;
  }
}

const STATUS_DOT: Record<string, string> = {
  online: 'bg-emerald-500',
  away: 'bg-yellow-500',
  busy: 'bg-red-500',
  'in-game': 'bg-purple-500',
  offline: 'bg-gray-400',
};

function FriendPicture({ n }: { n: NotificationItem }) {
  const name = typeof n.friendName === 'string' ? n.friendName : '';
  const avatar = typeof n.friendAvatar === 'string' && n.friendAvatar !== '' ? n.friendAvatar : null;
  const dot = typeof n.friendStatus === 'string' && Object.prototype.hasOwnProperty.call(STATUS_DOT, n.friendStatus) ? STATUS_DOT[n.friendStatus] : null;
  return (
    <div className="relative w-6 h-6 flex-shrink-0" data-part="avatar">
      {avatar ? (
        <img src={avatar} alt="" className="w-6 h-6 rounded-full object-cover" />
      ) : (
        <div className="w-6 h-6 rounded-full bg-muted flex items-center justify-center text-[10px] font-medium text-muted-foreground">
          {name.charAt(0).toUpperCase()}
        </div>
      )}
      {dot && (
        <span
          data-part="status-dot"
          data-status={n.friendStatus}
          className={clsx('absolute -bottom-0.5 -right-0.5 w-2.5 h-2.5 rounded-full border border-background', dot)}
        />
      )}
    </div>
  );
}

export function SocialNotificationCard({ theme = notificationThemeManager.getCurrentTheme(), ...props }: ThemedCardProps) {
  const n = props.notification;
  const kind = n.type;
  const v = variantOf(theme, kind);
  const preview = kind === 'message' && typeof n.messagePreview === 'string' && n.messagePreview.length < 50 ? n.messagePreview : null;
  const friendKind = kind === 'friend_online' || kind === 'friend_offline';
  return (
    <CardFrame notification={n} onClick={props.onClick} kind={kind} className={clsx(v.background, v.border, theme.styles.container)}>
      <div className="flex items-start gap-2">
        {socialIcon(n, clsx(theme.styles.icon, v.iconColor, 'mt-0.5'))}
        <div className="flex-1 min-w-0">
          <Texts notification={n} theme={theme} kind={kind} />
          {preview !== null && (
            <div className={clsx(theme.styles.message, v.messageColor, 'italic truncate')} data-part="preview">
              “{preview}”
            </div>
          )}
        </div>
        {friendKind && <FriendPicture n={n} />}
        <CloseButton theme={theme} onClose={() => props.onDismiss(n.id)} />
      </div>
      <ActionRow {...props} theme={theme} errorText="Error executing friend notification action:" />
      <CountdownBar duration={n.duration} theme={theme} variant={v} />
    </CardFrame>
  );
}

function timeOfDay(ts: unknown): string {
  const d = new Date(typeof ts === 'number' || typeof ts === 'string' ? ts : NaN);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleTimeString();
}

/** The same look in every theme. */
export function GenericNotificationCard(props: ThemedCardProps) {
  const n = props.notification;
  return (
    <motion.div
      role="alert"
      data-testid="notification-card"
      data-kind="generic"
      data-id={n.id}
      className={clsx(
        'relative bg-card/90 backdrop-blur-sm border border-border rounded-lg shadow-lg p-4 min-w-[300px] max-w-[24rem]',
        props.onClick ? 'cursor-pointer' : 'cursor-default',
      )}
      whileHover={{ scale: 1.02 }}
      whileTap={{ scale: 0.98 }}
      onClick={() => props.onClick?.(n)}
    >
      <div className="flex items-start gap-3">
        <Bell className="w-5 h-5 text-gray-400 flex-shrink-0 mt-0.5" data-icon="bell" />
        <div className="flex-1 min-w-0">
          <div className="font-medium text-sm text-foreground" data-part="title">
            {String(n.title ?? '')}
          </div>
          <div className="text-sm text-muted-foreground mt-1 break-words" data-part="message">
            {String(n.message ?? '')}
          </div>
          <div className="text-xs text-muted-foreground mt-1" data-part="time">
            {timeOfDay(n.timestamp)}
          </div>
        </div>
      </div>
    </motion.div>
  );
}
