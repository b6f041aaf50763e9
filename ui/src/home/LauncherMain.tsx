// The launcher's main page: the tab router (home, settings, administration)
// over the home view's game state (useHomeGame) and its view (HomeView).
import { useState, type ComponentType } from 'react';
import { SettingsPage } from '../settings';
import type { User } from '../lib/records';
import { FullChangelogView } from './ChangelogViews';
import type { ChangelogSources } from './changelog';
import type { ChangelogData } from './types';
import { HomeView } from './HomeView';
import { useHomeGame } from './useHomeGame';

export interface LauncherMainProps {
  activeTab: string;
  setActiveTab(tab: string): void;
  isAdmin: boolean;
  user: User | null;
  /** The changelog card's sources; the shell's by default. */
  changelogSources?: ChangelogSources;
}

/**
 * The administration panel shown for the tab "admin"; none yet, so that tab
 * shows the home view.
 */
export const adminPanel: { component: ComponentType<{ onClose(): void }> | null } = { component: null };

export function LauncherMain({ activeTab, setActiveTab, isAdmin, user, changelogSources }: LauncherMainProps) {
  const { button, buttonProgress, status, isValidating, downloadingNow, downloadPercentage, actions } = useHomeGame();
  const [showFullChangelog, setShowFullChangelog] = useState(false);
  const [changelogData, setChangelogData] = useState<ChangelogData | null>(null);

  const Admin = adminPanel.component;
  let view;
  if (activeTab === 'settings') {
    view = <SettingsPage />;
  } else if (activeTab === 'admin' && isAdmin && user?.username && Admin) {
    view = (
      <div className="h-full">
        <Admin onClose={() => setActiveTab('home')} />
      </div>
    );
  } else {
    view = (
      <HomeView
        button={button}
        buttonProgress={buttonProgress}
        status={status}
        isValidating={isValidating}
        downloadingNow={downloadingNow}
        downloadPercentage={downloadPercentage}
        onAction={() => void actions[button.action]()}
        onViewFullChangelog={() => setShowFullChangelog(true)}
        onChangelogDataChange={setChangelogData}
        changelogSources={changelogSources}
      />
    );
  }

  return (
    <div className="h-full overflow-y-auto" data-testid="launcher-main" data-tab={activeTab}>
      {view}
      <FullChangelogView isOpen={showFullChangelog} onClose={() => setShowFullChangelog(false)} data={changelogData} />
    </div>
  );
}

export default LauncherMain;
