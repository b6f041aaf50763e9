// The title bar of the undecorated main window: drag handle, page tabs, user
// controls and window buttons. Loaded as a chunk of its own.
import type { MouseEvent } from 'react';
import { motion } from '../lib/motion';
import { Command, LogOut, Users } from 'lucide-react';
import { Badge, Button } from '../components/ui';
import { DRAG_REGION_ATTR, getCurrentWindow } from '../lib/bridge';
import { joinClasses } from '../lib/utils';
import type { User } from '../lib/records';
import { useStoreValue } from '../lib/store';
import { useNavigationServices } from './navigationServices';
import { tabsFor, unreadBadgeText } from './titlebar';
// The theme button and the window buttons are the settings feature's controls.
import { ThemeToggle } from '../settings/ThemeToggle';
import { WindowControls } from '../settings/WindowControls';

export interface NavigationProps {
  activeTab: string;
  onTabChange(tab: string): void;
  isAdmin: boolean;
  user?: User | null;
  onLogout?: () => void;
  onFriendsClick?: () => void;
  /** A local sign-in: no presence to show or set (the friends button goes with its `onFriendsClick`). */
  socialOffline?: boolean;
}

const ignore = () => undefined;

function FriendsButton({ onClick }: { onClick(): void }) {
  const { unread } = useNavigationServices();
  const badge = unreadBadgeText(useStoreValue(unread, (s) => s.getTotalUnreadCount()));
  return (
    <div className="relative">
      <Button variant="ghost" size="sm" aria-label="Friends" data-testid="friends-button" onClick={onClick} className="group">
        <Users className="h-4 w-4 text-muted-foreground group-hover:text-foreground" aria-hidden="true" />
      </Button>
      {badge !== null && (
        <Badge
          variant="destructive"
          data-testid="unread-badge"
          className="pointer-events-none absolute -top-1 -right-1 flex h-5 w-5 min-w-[20px] items-center justify-center rounded-full p-0 text-xs font-bold"
        >
          {badge}
        </Badge>
      )}
    </div>
  );
}

export function Navigation({ activeTab, onTabChange, isAdmin, user, onLogout, onFriendsClick, socialOffline }: NavigationProps) {
  const { StatusSelector } = useNavigationServices();

  // Only the strip's own free surface drags; presses on tabs or their gaps do not.
  const onStripMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    void getCurrentWindow().startDragging().catch(ignore);
  };

  return (
    <div {...{ [DRAG_REGION_ATTR]: 'true' }} data-testid="title-bar" className="sticky top-0 z-50 w-full glass-subtle border-b-0 select-none">
      <div className="mx-auto flex max-w-[1400px] items-center justify-between p-4">
        <div className="flex-1 self-stretch flex items-center" data-testid="tab-strip" onMouseDown={onStripMouseDown}>
          <nav className="flex items-center gap-1" aria-label="Pages">
            {tabsFor(isAdmin).map((tab) => {
              const selected = tab.id === activeTab;
              const Icon = tab.icon;
              return (
                <motion.button
                  key={tab.id}
                  type="button"
                  data-tab={tab.id}
                  aria-current={selected ? 'page' : undefined}
                  whileHover={{ scale: 1.02 }}
                  whileTap={{ scale: 0.98 }}
                  onClick={() => onTabChange(tab.id)}
                  className={joinClasses(
                    'flex items-center gap-2 px-4 py-2 rounded-md text-sm font-medium transition-colors duration-150',
                    selected
                      ? 'text-[hsl(var(--vyr-gold))] bg-[hsl(var(--vyr-gold)/0.1)]'
                      : 'text-muted-foreground hover:text-foreground hover:bg-secondary/20',
                    tab.id === 'admin' && 'text-[rgb(251,191,36)] hover:text-[rgb(252,211,77)]',
                  )}
                >
                  <Icon size={16} aria-hidden="true" />
                  {tab.label}
                </motion.button>
              );
            })}
          </nav>
        </div>
        {user && (
          <div className="flex items-center">
            <div className="flex items-center gap-2">
              {onFriendsClick && <FriendsButton onClick={onFriendsClick} />}
              <div className="flex items-center" data-testid="theme-toggle">
                <ThemeToggle />
              </div>
              {isAdmin && (
                <div className="flex items-center gap-1 px-2 py-1 rounded bg-muted/50 text-xs text-muted-foreground" data-testid="shortcut-hint">
                  <Command className="h-3 w-3" aria-hidden="true" />
                  <span>Ctrl+K</span>
                </div>
              )}
            </div>
            <div className="w-6" />
            <div className="flex items-center gap-2">
              {!socialOffline && <StatusSelector />}
              {onLogout && (
                <Button variant="ghost" size="icon" aria-label="Sign out" data-testid="sign-out" onClick={onLogout} className="group">
                  <LogOut className="h-4 w-4 text-muted-foreground group-hover:text-foreground" aria-hidden="true" />
                </Button>
              )}
            </div>
            <div className="w-6" />
            <div className="ml-2" data-testid="window-buttons">
              <WindowControls />
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export default Navigation;
