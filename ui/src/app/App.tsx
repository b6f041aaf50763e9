// The application root. Every window loads it; the URL fragment picks an
// overlay page, anything else runs the launcher, which drives the splash
// window through start-up and keeps the state its pages share.
import { Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { holdEventsUntilListened, invoke } from '../lib/bridge';
import { LauncherLayout, launcherFace } from '../launcher/LauncherLayout';
import { createFriendsStore } from '../social/friendsStore';
import { FriendsSession, SocialServicesProvider, type SocialServices } from '../social/SocialServices';
import { applyBodyClass, routeForFragment, type WindowRoute } from './route';
import { FeatureServicesProvider } from './featureServices';
import { useFrameServices, useStoreValue, type FrameServices } from './services';
import { runStartupSequence, sleep } from './startup';
import { useOutagePhase } from '../connection/useOutagePhase';
import { useAdminAccess } from '../admin/useAdminAccess';
import { useUpdateCheck, useUpdateProgressRelay } from '../updater/useUpdateCheck';
import { log, logAsConsole } from '../lib/log';

export const TOKEN_REFRESH_INTERVAL_MS = 300_000;
export const SOCKET_CONNECT_DELAY_MS = 100;

export default function App() {
  const services = useFrameServices();
  // A window keeps its fragment for its whole life.
  const [route] = useState<WindowRoute>(() => {
    const r = routeForFragment(window.location.hash);
    // An overlay's page is fetched on demand: what the main window sends meanwhile waits for it.
    if (r === 'voice-overlay') holdEventsUntilListened(['voice-session-update']);
    else if (r === 'notification-overlay') holdEventsUntilListened(['notification-event']);
    return r;
  });
  useStoreValue(services.auth, (s) => s);
  useStoreValue(services.webSocket, (s) => s);
  useStoreValue(services.voice, (s) => s);
  const permission = services.usePermissionDialog();

  useLayoutEffect(() => applyBodyClass(route), [route]);

  if (route === 'launcher')
    return (
      <FeatureServicesProvider>
        <LauncherRoot services={services} PermissionDialog={permission.PermissionDialogComponent} />
      </FeatureServicesProvider>
    );
  const { VoiceOverlay, NotificationOverlay } = services.components;
  return (
    <div className="w-full h-full bg-transparent" style={{ background: 'transparent' }} data-testid="overlay-root" data-route={route}>
      <Suspense fallback={null}>
        {route === 'voice-overlay' ? <VoiceOverlay position="top-left" /> : <NotificationOverlay position="top-right" maxNotifications={5} />}
      </Suspense>
    </div>
  );
}

interface LauncherRootProps {
  services: FrameServices;
  PermissionDialog: React.ComponentType;
}

function LauncherRoot({ services, PermissionDialog }: LauncherRootProps) {
  const { auth, webSocket, chat, voice, unread, authApi, friendsApi, adminApi, customUpdaterApi, callCardShown } = services;
  const signedIn = useStoreValue(auth, (s) => s.isAuthenticated);
  const user = useStoreValue(auth, (s) => s.user);
  const token = useStoreValue(auth, (s) => s.token);
  const socketConnected = useStoreValue(webSocket, (s) => s.isConnected);
  const socketConnecting = useStoreValue(webSocket, (s) => s.isConnecting);
  const socketAuthenticated = useStoreValue(webSocket, (s) => s.isAuthenticated);
  const reconnectAttempts = useStoreValue(webSocket, (s) => s.reconnectAttempts);
  const maxReconnectAttempts = useStoreValue(webSocket, (s) => s.maxReconnectAttempts);
  // A local fallback sign-in: the backend does not know its token, so the socket is not tried.
  const localSession = useStoreValue(auth, (s) => s.isLocalSession?.() === true);
  const outage = useOutagePhase(webSocket);

  const [activeTab, setActiveTab] = useState('home');
  const [isSocialHubOpen, setIsSocialHubOpen] = useState(false);

  // A short drop keeps the launcher; only a long one (or one that needs the player) shows the connection face.
  const socialOnline = signedIn && !localSession && (socketAuthenticated || outage === 'short');
  const launcherReady = socialOnline || (signedIn && localSession);
  const showConnectionStatus = signedIn && !localSession && outage === 'long' && (!socketConnected || !socketAuthenticated);

  // What the friends panel and the chat windows are handed; built once for these stores.
  const social = useMemo<SocialServices>(
    () => ({
      auth,
      chat,
      unread,
      voice,
      friendsApi,
      // A failed read is tried again while the socket is up; its return reads the list anyway.
      friends: createFriendsStore({ friendsApi, unread, auth, log: logAsConsole, canRetry: () => webSocket.getState().isAuthenticated }),
      callCardShown,
      log: logAsConsole,
    }),
    [auth, chat, unread, voice, friendsApi, callCardShown, webSocket],
  );

  // Start-up runs once per load of the window, from the first render's sign-in.
  const firstAuth = useRef(auth.getState());
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void runStartupSequence({
      invoke,
      auth: firstAuth.current,
      authApi,
      webSocket: { connect: () => (auth.getState().isLocalSession?.() ? undefined : webSocket.getState().connect()) },
      sleep,
      log: logAsConsole,
    });
  }, [authApi, webSocket, auth]);

  // The native session follows the page's user: sign-in, registration,
  // refresh and sign-out alike.
  useEffect(() => auth.getState().followNativeSession?.(), [auth]);

  // Token refresh while signed in.
  useEffect(() => {
    if (!signedIn) return;
    const check = () => {
      auth
        .getState()
        .refreshTokenIfNeeded()
        .catch((error) => log.error('[App] Token refresh check failed:', error));
    };
    check();
    const timer = setInterval(check, TOKEN_REFRESH_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [signedIn, auth]);

  // The socket follows the sign-in and its token.
  useEffect(() => {
    if (signedIn && token && !localSession) {
      // A refreshed token reaches the open socket at once; a closed one connects with it.
      webSocket.getState().reauthenticate();
      const timer = setTimeout(() => webSocket.getState().connect(), SOCKET_CONNECT_DELAY_MS);
      return () => clearTimeout(timer);
    }
    webSocket.getState().disconnect();
  }, [signedIn, token, localSession, webSocket]);

  // The administrator flag and the update check are their features' own; their effects still run after the socket's.
  const isAdmin = useAdminAccess(user, adminApi);
  const update = useUpdateCheck(customUpdaterApi);
  useUpdateProgressRelay();

  // Ctrl+K / Cmd+K does nothing here; only the web view's own action is kept off.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'k' && (e.ctrlKey || e.metaKey)) e.preventDefault();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <SocialServicesProvider services={social}>
      <FriendsSession signedIn={signedIn} online={launcherReady && socketAuthenticated} />
      <LauncherLayout
        face={launcherFace(signedIn, launcherReady)}
        outage={socialOnline && outage === 'short' ? { reconnectAttempts, maxReconnectAttempts } : null}
        socialOffline={signedIn && localSession}
        components={services.components}
        PermissionDialog={PermissionDialog}
        socket={{ isConnected: socketConnected, isConnecting: socketConnecting }}
        showConnectionStatus={showConnectionStatus}
        user={user}
        activeTab={activeTab}
        setActiveTab={setActiveTab}
        isAdmin={isAdmin}
        onLogout={() => void auth.getState().logout()}
        isSocialHubOpen={isSocialHubOpen}
        toggleSocialHub={() => setIsSocialHubOpen(localSession ? false : !isSocialHubOpen)}
        updateStatus={update.updateStatus}
        showUpdateDialog={update.showUpdateDialog}
        onInstallUpdate={update.onInstallUpdate}
        onCancelUpdate={update.onCancelUpdate}
      />
    </SocialServicesProvider>
  );
}
