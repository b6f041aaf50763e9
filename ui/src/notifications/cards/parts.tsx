// What the toast and social cards share: the close button, the action row,
// the countdown bar and the card's own frame.
import { motion } from '../../lib/motion';
import { X } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../../components/ui/button';
import { clsx } from 'clsx';
import { joinClasses } from '../../lib/utils';
import type { NotificationTheme, NotificationVariantStyles } from '../themes';
import type { NotificationAction, NotificationItem } from '../types';
import { log } from '../../lib/log';

export interface NotificationCardProps {
  notification: NotificationItem;
  onDismiss: (id: string) => void;
  onClick?: (notification: NotificationItem) => void;
  onActionClick?: (notification: NotificationItem, action: NotificationAction) => void;
}

/** Cards draw action buttons only for one or two actions. */
export function shownActions(n: NotificationItem): NotificationAction[] {
  const actions = Array.isArray(n.actions) ? n.actions : [];
  return actions.length >= 1 && actions.length <= 2 ? actions : [];
}

const ACTION_LOOK: Record<string, { variant: 'default' | 'destructive' | 'outline'; extra?: string }> = {
  default: { variant: 'default' },
  destructive: { variant: 'destructive' },
  success: { variant: 'default', extra: 'bg-emerald-600 text-white hover:bg-emerald-600/90' },
};

export function CloseButton({ theme, onClose }: { theme: NotificationTheme; onClose: () => void }) {
  return (
    <button
      type="button"
      aria-label="Close notification"
      data-part="close"
      className={clsx('inline-flex items-center justify-center w-6 h-6 flex-shrink-0', theme.styles.closeButton)}
      onClick={(e) => {
        // The close button is not a click on the card.
        e.stopPropagation();
        onClose();
      }}
    >
      <X className="w-3 h-3" />
    </button>
  );
}

export function ActionRow({
  notification,
  theme,
  onDismiss,
  onActionClick,
  errorText,
}: NotificationCardProps & { theme: NotificationTheme; errorText: string }) {
  const actions = shownActions(notification);
  if (actions.length === 0) return null;
  const run = async (action: NotificationAction) => {
    if (onActionClick) {
      onActionClick(notification, action);
      return;
    }
    try {
      if (typeof action.action === 'function') await action.action();
      if (!notification.persistent) onDismiss(notification.id);
    } catch (error) {
      // The card stays, so the action can be tried again.
      log.error(errorText, error);
    }
  };
  return (
    <div className="flex gap-2 mt-2" data-part="actions">
      {actions.map((action) => {
        const look = ACTION_LOOK[action.variant ?? ''] ?? { variant: 'outline' as const };
        return (
          <Button
            key={action.id}
            type="button"
            size="sm"
            variant={look.variant}
            disabled={action.disabled === true}
            className={joinClasses('h-auto', theme.styles.actionButton, look.extra)}
            onClick={(e) => {
              e.stopPropagation();
              void run(action);
            }}
          >
            {String(action.label ?? '')}
          </Button>
        );
      })}
    </div>
  );
}

export function CountdownBar({ duration, theme, variant }: { duration: unknown; theme: NotificationTheme; variant: NotificationVariantStyles }) {
  if (typeof duration !== 'number' || !(duration > 0)) return null;
  return (
    <div
      data-part="countdown"
      data-duration={duration}
      className={clsx(theme.styles.progressBar, variant.progressColor)}
      style={{ width: '100%', animation: `vyr-countdown ${duration}ms linear forwards` }}
    />
  );
}

export function CardFrame({
  notification,
  onClick,
  className,
  kind,
  children,
}: {
  notification: NotificationItem;
  onClick?: (n: NotificationItem) => void;
  className: string;
  kind: string;
  children: ReactNode;
}) {
  return (
    <motion.div
      role="alert"
      data-testid="notification-card"
      data-kind={kind}
      data-id={notification.id}
      // Plain joining: every class of the theme and the kind stays on the card.
      className={clsx('relative overflow-hidden', className, onClick ? 'cursor-pointer' : 'cursor-default')}
      whileHover={{ scale: 1.01, y: -1 }}
      whileTap={{ scale: 0.99 }}
      transition={{ duration: 0.15 }}
      onClick={() => onClick?.(notification)}
    >
      {children}
    </motion.div>
  );
}
