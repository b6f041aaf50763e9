// Stand-in for the launcher's main page until the game page exists: an empty
// panel, so nothing on screen claims a state the launcher does not have.
import type { User } from '../../app/services';

export interface LauncherMainProps {
  activeTab: string;
  setActiveTab(tab: string): void;
  isAdmin: boolean;
  user: User | null;
}

export function LauncherMain({ activeTab }: LauncherMainProps) {
  return <div className="h-full" data-testid="launcher-main" data-tab={activeTab} />;
}
