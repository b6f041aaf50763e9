// The main window's layout: one of three faces (sign-in, connecting,
// launcher) with the title bar, the social panels and the dialogs around it.
import { Suspense, useEffect, useRef } from 'react';
import { motion } from '../lib/motion';
import type { FrameComponents, UpdateCheckResult, User, WebSocketState } from '../app/services';
import { ErrorBoundary } from '../app/ErrorBoundary';
import { ConnectionStatusDialog } from '../connection/ConnectionStatusDialog';
import { ConnectingNotice } from './ConnectingNotice';
import { ReconnectingNotice } from '../connection/ReconnectingNotice';
import { SocialOfflineNotice } from './SocialOfflineNotice';
import { ChatTray, LauncherMain, Navigation, SlideOutSocialHub, VoiceChat } from './lazyChunks';
import { useVoiceLoaded } from './voiceOnDemand';

export type LauncherFace = 'sign-in' | 'connecting' | 'launcher';

/** Signed out: sign-in; signed in without an authenticated socket: connecting. */
export function launcherFace(signedIn: boolean, socketAuthenticated: boolean): LauncherFace {
  if (!signedIn) return 'sign-in';
  return socketAuthenticated ? 'launcher' : 'connecting';
}

export interface LauncherLayoutProps {
  face: LauncherFace;
  components: FrameComponents;
  PermissionDialog: React.ComponentType;
  socket: Pick<WebSocketState, 'isConnected' | 'isConnecting'>;
  showConnectionStatus: boolean;
  /** A short drop of the socket: the launcher stays, with a small notice; null otherwise. */
  outage?: { reconnectAttempts: number; maxReconnectAttempts: number } | null;
  /** A local fallback sign-in: no friends, chat or calls, and the page says so. */
  socialOffline?: boolean;
  user: User | null;
  activeTab: string;
  setActiveTab(tab: string): void;
  isAdmin: boolean;
  onLogout(): void;
  isSocialHubOpen: boolean;
  toggleSocialHub(): void;
  updateStatus: UpdateCheckResult | null;
  showUpdateDialog: boolean;
  onInstallUpdate(): Promise<void>;
  onCancelUpdate(): void;
}

const TITLE_BAR_PLACEHOLDER = <div className="h-16 bg-slate-800 animate-pulse" data-testid="title-bar-placeholder" />;
const MAIN_PLACEHOLDER = (
  <div className="h-full bg-slate-800/50 animate-pulse rounded-lg flex items-center justify-center" data-testid="launcher-main-placeholder">
    <span className="text-slate-400">Loading launcher...</span>
  </div>
);

// The first face of this page load, as a mark on the page's clock (the start-up benchmark reads it).
let firstFaceMarked = false;
function useFirstFaceMark(face: LauncherFace) {
  useEffect(() => {
    if (firstFaceMarked) return;
    firstFaceMarked = true;
    performance.mark?.(`vyr:first face in the document (${face})`);
  }, [face]);
}

export function LauncherLayout(p: LauncherLayoutProps) {
  useFirstFaceMark(p.face);
  const { NotificationSystem, NotificationAutoSetup, LoginScreen, UpdateDialog } = p.components;
  const ready = p.face === 'launcher';
  const social = ready && !p.socialOffline;
  // The friends panel is fetched when first opened and stays mounted after,
  // so it can slide out again; the call card comes with the voice code.
  const hubOpened = useRef(false);
  if (social && p.isSocialHubOpen) hubOpened.current = true;
  const voiceLoaded = useVoiceLoaded();
  return (
    <NotificationSystem>
      <NotificationAutoSetup />
      <div className="flex flex-col h-screen bg-background relative" data-testid="launcher" data-face={p.face}>
        {ready && (
          <ErrorBoundary name="the title bar">
            <Suspense fallback={TITLE_BAR_PLACEHOLDER}>
              <Navigation
                activeTab={p.activeTab}
                onTabChange={p.setActiveTab}
                isAdmin={p.isAdmin}
                user={p.user}
                onLogout={p.onLogout}
                onFriendsClick={p.socialOffline ? undefined : p.toggleSocialHub}
                socialOffline={p.socialOffline}
              />
            </Suspense>
          </ErrorBoundary>
        )}
        <div className={ready ? 'relative z-0 h-full flex flex-col min-h-0 p-4' : 'relative z-0 h-full flex flex-col min-h-0'}>
          {ready && p.socialOffline && <SocialOfflineNotice onSignOut={p.onLogout} />}
          <div className="flex-1 min-h-0">
            <div className="h-full overflow-hidden min-h-0">
              {ready ? (
                <ErrorBoundary name="this page">
                  <Suspense fallback={MAIN_PLACEHOLDER}>
                    <LauncherMain activeTab={p.activeTab} setActiveTab={p.setActiveTab} isAdmin={p.isAdmin} user={p.user} />
                  </Suspense>
                </ErrorBoundary>
              ) : p.face === 'connecting' ? (
                <ConnectingNotice isConnected={p.socket.isConnected} isConnecting={p.socket.isConnecting} />
              ) : (
                <LoginScreen />
              )}
            </div>
          </div>
          {social && p.isSocialHubOpen && (
            <motion.div
              className="absolute inset-0 bg-black/30 pointer-events-none z-20"
              data-testid="hub-dim"
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              transition={{ duration: 0.2 }}
            />
          )}
        </div>
        {social && p.outage && <ReconnectingNotice {...p.outage} />}
        {social && (
          <>
            <ErrorBoundary name="the chat windows" placement="corner">
              <Suspense fallback={null}>
                <ChatTray waitingForConnection={Boolean(p.outage)} socialPanelOpen={p.isSocialHubOpen} />
              </Suspense>
            </ErrorBoundary>
            {hubOpened.current && (
              <ErrorBoundary name="the friends panel" placement="corner">
                <Suspense fallback={null}>
                  <SlideOutSocialHub user={p.user} isOpen={p.isSocialHubOpen} onToggle={p.toggleSocialHub} />
                </Suspense>
              </ErrorBoundary>
            )}
          </>
        )}
        {p.updateStatus && (
          <Suspense fallback={null}>
            <UpdateDialog isOpen={p.showUpdateDialog} updateStatus={p.updateStatus} onInstallUpdate={p.onInstallUpdate} onCancel={p.onCancelUpdate} />
          </Suspense>
        )}
        <ConnectionStatusDialog isVisible={p.showConnectionStatus} />
        {/* On every face and over the connection dialog: a live call can always be hung up. */}
        {voiceLoaded && (
          <ErrorBoundary name="the voice panel" placement="corner">
            <Suspense fallback={null}>
              <VoiceChat besideFriendsPanel={ready && p.isSocialHubOpen} />
            </Suspense>
          </ErrorBoundary>
        )}
        <p.PermissionDialog />
      </div>
    </NotificationSystem>
  );
}
