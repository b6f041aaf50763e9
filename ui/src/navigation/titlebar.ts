// The title bar's small rules, kept apart from its drawing.
import type { ComponentType } from 'react';
import { Crown, House, Settings } from 'lucide-react';

export interface Tab {
  id: string;
  label: string;
  icon: ComponentType<{ size?: number; className?: string }>;
}

const BASE_TABS: Tab[] = [
  { id: 'home', label: 'Home', icon: House },
  { id: 'settings', label: 'Settings', icon: Settings },
];
const ADMIN_TAB: Tab = { id: 'admin', label: 'Admin', icon: Crown };

export function tabsFor(isAdmin: boolean): Tab[] {
  return isAdmin ? [...BASE_TABS, ADMIN_TAB] : BASE_TABS;
}

/** The friends button's badge text, or null for no badge. */
export function unreadBadgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? '99+' : String(count);
}
