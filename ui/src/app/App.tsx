// The application root. Every window loads it; the URL fragment picks an
// overlay page, anything else runs the launcher, which drives the splash
// window through start-up and keeps the state its pages share.
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { holdEventsUntilListened, invoke, listen } from '../lib/bridge';
import { LauncherLayout, launcherFace } from '../launcher/LauncherLayout';
import { buildChatWindows, findChatWindowKey, friendIdOfChat, toFriendView, updateFriendStatus, type FriendView } from '../launcher/friends';
import { applyBodyClass, routeForFragment, type WindowRoute } from './route';
import { useFrameServices, useStoreValue, type FrameServices, type UpdateCheckResult } from './services';
import { runStartupSequence, sleep } from './startup';
import { useOutagePhase } from '../connection/useOutagePhase';

export const TOKEN_REFRESH_INTERVAL_MS = 300_000;
export const SOCKET_CONNECT_DELAY_MS = 100;
export const ADMIN_CHECK_DELAY_MS = 200;
export const UPDATE_CHECK_DELAY_MS = 3000;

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

  if (route === 'launcher') return <LauncherRoot services={services} PermissionDialog={permission.PermissionDialogComponent} />;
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
  const { auth, webSocket, chat, voice, unread, authApi, friendsApi, adminApi, customUpdaterApi } = services;
  const signedIn = useStoreValue(auth, (s) => s.isAuthenticated);
  const user = useStoreValue(auth, (s) => s.user);
  const token = useStoreValue(auth, (s) => s.token);
  const socketConnected = useStoreValue(webSocket, (s) => s.isConnected);
  const socketConnecting = useStoreValue(webSocket, (s) => s.isConnecting);
  const socketAuthenticated = useStoreValue(webSocket, (s) => s.isAuthenticated);
  const chatWindowsRecord = useStoreValue(chat, (s) => s.chatWindows);
  const chatMessages = useStoreValue(chat, (s) => s.messages);
  const reconnectAttempts = useStoreValue(webSocket, (s) => s.reconnectAttempts);
  const maxReconnectAttempts = useStoreValue(webSocket, (s) => s.maxReconnectAttempts);
  // A local fallback sign-in: the backend does not know its token, so the socket is not tried.
  const localSession = useStoreValue(auth, (s) => s.isLocalSession?.() === true);
  const outage = useOutagePhase(webSocket);

  const [activeTab, setActiveTab] = useState('home');
  const [isAdmin, setIsAdmin] = useState(false);
  const [friends, setFriends] = useState<FriendView[]>([]);
  const [friendsLoadingShown, setFriendsLoading] = useState(false);
  const friendsLoading = useRef(false);
  const friendsLoad = useRef<Promise<void> | null>(null);
  // The list last read (null before the first read of this sign-in).
  const friendsNow = useRef<FriendView[] | null>(null);
  // A change announced by the other side while a load runs gets a load of its own after it.
  const reloadAfter = useRef(false);
  // Kept for the panel as its property names it; the panel does not show it.
  const [friendsError, setFriendsError] = useState<string | null>(null);
  const [isSocialHubOpen, setIsSocialHubOpen] = useState(false);
  const [updateStatus, setUpdateStatus] = useState<UpdateCheckResult | null>(null);
  const [showUpdateDialog, setShowUpdateDialog] = useState(false);

  // A short drop keeps the launcher; only a long one (or one that needs the player) shows the connection face.
  const socialOnline = signedIn && !localSession && (socketAuthenticated || outage === 'short');
  const launcherReady = socialOnline || (signedIn && localSession);
  const showConnectionStatus = signedIn && !localSession && outage === 'long' && (!socketConnected || !socketAuthenticated);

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
      log: console,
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
        .catch((error) => console.error('[App] Token refresh check failed:', error));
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

  // Administrator flag, checked again when the user changes or another
  // window changes the admin session.
  useEffect(() => {
    if (!user) {
      setIsAdmin(false);
      return;
    }
    let live = true;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const check = () => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        adminApi.checkAdminAccess().then(
          (admin) => {
            if (!live) return;
            setIsAdmin(admin === true);
            console.log('[App] Admin privileges checked via API:', admin);
          },
          (error) => {
            console.error('Failed to check admin access:', error);
            if (live) setIsAdmin(false);
          },
        );
      }, ADMIN_CHECK_DELAY_MS);
      timers.add(timer);
    };
    check();
    const onStorage = (e: StorageEvent) => {
      if (e.key === 'adminSession') check();
    };
    const onSession = (e: Event) => {
      setIsAdmin(Boolean((e as CustomEvent<{ hasSession?: boolean }>).detail?.hasSession));
    };
    window.addEventListener('storage', onStorage);
    window.addEventListener('adminSessionChanged', onSession);
    return () => {
      // A late answer for a user who has gone must not set the flag.
      live = false;
      timers.forEach(clearTimeout);
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('adminSessionChanged', onSession);
    };
  }, [user, adminApi]);

  // One load, and the one queued behind it; the promise settles after both.
  const load = useCallback(
    async (): Promise<void> => {
      friendsLoading.current = true;
      setFriendsLoading(true);
      setFriendsError(null);
      console.log('[App] Fetching friends from backend...');
      try {
        const records = await friendsApi.getFriends();
        console.log('[App] Received friend profiles:', records);
        // A reply that is not a list is a failure: the list on screen stays.
        if (!Array.isArray(records)) throw new Error('the friends reply is not a list');
        const views = records.map(toFriendView);
        friendsNow.current = views;
        setFriends(views);
        // Counts of someone no longer a friend (removed, blocked) are not drawn anywhere: they go.
        unread.getState().retainFriends?.(views.map((f) => f.id));
        console.log('[App] Converted friends:', views);
      } catch (error) {
        console.error('[App] Failed to fetch friends:', error);
        setFriendsError(error instanceof Error ? error.message : 'Failed to fetch friends');
      } finally {
        friendsLoading.current = false;
        setFriendsLoading(false);
      }
      if (reloadAfter.current) {
        reloadAfter.current = false;
        await load();
      }
    },
    [friendsApi, unread],
  );

  // Friends list: one load at a time; a trigger during a load is dropped, or
  // queued behind it when asked, and its caller waits for the load under way.
  const fetchFriends = useCallback(
    (queueIfBusy = false): Promise<void> => {
      const a = auth.getState();
      if (!a.isAuthenticated || a.isLocalSession?.()) return Promise.resolve();
      if (friendsLoading.current) {
        if (queueIfBusy) reloadAfter.current = true;
        return friendsLoad.current ?? Promise.resolve();
      }
      const run = load();
      friendsLoad.current = run;
      return run;
    },
    [auth, load],
  );

  useEffect(() => {
    // A short drop keeps the launcher but loads nothing: the reconnect reads the list.
    if (launcherReady && socketAuthenticated) {
      console.log('[App] Both auth and WebSocket authenticated, fetching friends...');
      void fetchFriends();
    } else if (signedIn) {
      console.log('[App] User authenticated but WebSocket not yet authenticated, waiting...');
    } else {
      friendsNow.current = null;
      setFriends([]);
      setFriendsError(null);
    }
  }, [signedIn, socketAuthenticated, launcherReady, fetchFriends]);

  useEffect(() => {
    const onAuthenticated = (e: Event) => {
      const detail = (e as CustomEvent<{ authenticated?: boolean }>).detail;
      if (detail?.authenticated === true && auth.getState().isAuthenticated) {
        console.log('[App] WebSocket authenticated, fetching friends...');
        void fetchFriends();
      }
    };
    const onStatus = (e: Event) => {
      const detail = (e as CustomEvent<{ userId?: unknown; status?: string }>).detail;
      if (!detail) return;
      setFriends((list) => updateFriendStatus(list, String(detail.userId), detail.status as string));
      // The backend tells the status of friends only: someone not on the list became a friend
      // where this page heard nothing of it (the request accepted in another session of this account).
      const known = friendsNow.current;
      if (auth.getState().isAuthenticated && known !== null && !known.some((f) => f.id === String(detail.userId))) {
        console.log('[App] Status of someone not in the friends list, fetching friends...');
        void fetchFriends(true);
      }
    };
    // The other side accepted a request, removed or blocked the user: the list is read again.
    const onFriendsChanged = (e: Event) => {
      if (!auth.getState().isAuthenticated) return;
      const detail = (e as CustomEvent<{ change?: string; userId?: string | null }>).detail;
      if (detail?.change === 'removed' && detail.userId) {
        const gone = detail.userId;
        setFriends((list) => {
          const kept = list.filter((f) => f.id !== gone);
          unread.getState().retainFriends?.(kept.map((f) => f.id));
          return kept;
        });
      }
      console.log('[App] Friendship changed on the other side, fetching friends...');
      void fetchFriends(true);
    };
    // A socket that replaced a lost one: the friends list first (friendships
    // that changed meanwhile), then every conversation of those friends.
    const onResumed = (e: Event) => {
      const lostAt = (e as CustomEvent<{ lostAt?: number }>).detail?.lostAt;
      if (!auth.getState().isAuthenticated || typeof lostAt !== 'number') return;
      void (async () => {
        // The load that the authentication started is fresh enough: it began after the drop.
        await fetchFriends();
        try {
          await chat.getState().catchUp?.((friendsNow.current ?? []).map((f) => f.id), lostAt);
        } catch (error) {
          console.error('[App] Catching up after the reconnect failed:', error);
        }
      })();
    };
    window.addEventListener('webSocketResumed', onResumed);
    window.addEventListener('webSocketAuthenticated', onAuthenticated);
    window.addEventListener('friendStatusUpdate', onStatus);
    window.addEventListener('friendsChanged', onFriendsChanged);
    return () => {
      window.removeEventListener('webSocketResumed', onResumed);
      window.removeEventListener('webSocketAuthenticated', onAuthenticated);
      window.removeEventListener('friendStatusUpdate', onStatus);
      window.removeEventListener('friendsChanged', onFriendsChanged);
    };
  }, [auth, chat, fetchFriends, unread]);

  // Update check, once, three seconds after the window loads.
  useEffect(() => {
    const timer = setTimeout(() => {
      console.log('[App] Checking for updates with custom updater...');
      customUpdaterApi.checkForUpdates().then(
        (result) => {
          console.log('[App] Update status:', result);
          if (result && result.available === true) {
            console.log('[App] Update available - showing modal');
            setUpdateStatus(result);
            setShowUpdateDialog(true);
          } else {
            console.log('[App] No updates available - Running latest version');
          }
        },
        (error) => console.error('[App] Update check failed:', error),
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [customUpdaterApi]);

  // The shell's update progress, raised again for the update dialog.
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let removed = false;
    listen('update-progress', (e) => {
      console.log('[App] Received update progress:', e.payload);
      window.dispatchEvent(new CustomEvent('update-progress', { detail: e.payload }));
    }).then(
      (off) => (removed ? off() : (unlisten = off)),
      (error) => console.error('[App] Failed to listen for update progress:', error),
    );
    return () => {
      removed = true;
      unlisten?.();
    };
  }, []);

  // Ctrl+K / Cmd+K does nothing here; only the web view's own action is kept off.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'k' && (e.ctrlKey || e.metaKey)) e.preventDefault();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const chatWindows = useMemo(
    () => buildChatWindows(chatWindowsRecord, chatMessages, friends, user?.id),
    [chatWindowsRecord, chatMessages, friends, user?.id],
  );

  const onFriendChat = useCallback(
    async (friend: FriendView) => {
      try {
        await chat.getState().openChat(parseInt(friend.id, 10));
        console.log('[App] Chat opened successfully for friend:', friend.username);
      } catch (error) {
        console.error('[App] Failed to open chat:', error);
      }
    },
    [chat],
  );
  const onSendMessage = useCallback(
    async (chatId: string, text: string) => {
      try {
        await chat.getState().sendMessage(friendIdOfChat(chatId), text);
        console.log('[App] Message sent successfully via chatStore');
      } catch (error) {
        console.error('[App] Failed to send message:', error);
        // The chat window keeps the text and says why it was not sent.
        throw error;
      }
    },
    [chat],
  );
  const onActivateChat = useCallback(
    (chatId: string) => {
      const state = chat.getState();
      const key = findChatWindowKey(state.chatWindows, friendIdOfChat(chatId));
      if (key !== undefined) state.restoreChat(key);
    },
    [chat],
  );
  const onVoiceChat = useCallback(
    (friend: FriendView) => {
      const name = friend.battletag || friend.username || '';
      console.log('[App] Initiating voice call with:', name);
      voice.getState().startCallWithFriend(friend.id, name);
      console.log('[App] Voice call initiated successfully');
    },
    [voice],
  );
  const onRefreshFriends = useCallback(() => {
    console.log('[App] Refreshing friends list...');
    void fetchFriends(true);
  }, [fetchFriends]);

  const onInstallUpdate = useCallback(async () => {
    if (!updateStatus) return;
    console.log('[App] Starting update installation...');
    try {
      await customUpdaterApi.downloadAndInstallUpdate();
    } catch (error) {
      console.error('[App] Update installation failed:', error);
    }
  }, [updateStatus, customUpdaterApi]);
  const onCancelUpdate = useCallback(() => {
    console.log('[App] User dismissed update modal');
    setShowUpdateDialog(false);
    setUpdateStatus(null);
  }, []);

  return (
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
      friends={friends}
      friendsLoading={friendsLoadingShown}
      friendsError={friendsError}
      isSocialHubOpen={isSocialHubOpen}
      toggleSocialHub={() => setIsSocialHubOpen(localSession ? false : !isSocialHubOpen)}
      chatWindows={chatWindows}
      onFriendChat={onFriendChat}
      onVoiceChat={onVoiceChat}
      onRefreshFriends={onRefreshFriends}
      onSendMessage={onSendMessage}
      onCloseChat={(id) => chat.getState().closeChat(friendIdOfChat(id))}
      onMinimizeChat={(id) => chat.getState().minimizeChat(friendIdOfChat(id))}
      onActivateChat={onActivateChat}
      updateStatus={updateStatus}
      showUpdateDialog={showUpdateDialog}
      onInstallUpdate={onInstallUpdate}
      onCancelUpdate={onCancelUpdate}
    />
  );
}
