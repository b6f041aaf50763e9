// The call card and the permission dialog over the page's own voice store
// and permission manager, for the browser tests. Built only for the tests.
import { createRoot } from 'react-dom/client';
import { MotionRoot } from '../../src/lib/motion';
import '../../src/index.css';
import { installMockShell } from '../../src/lib/bridge-mock';
import { useAuthStore } from '../../src/auth';
import { useWebSocketStore } from '../../src/social';
import * as voice from '../../src/voice';
import { CallCard } from '../../src/voice/CallCard';

const testHooks = {
  socket: useWebSocketStore,
  /** Signs in with a token of the devserver and opens the page's socket to its /ws. */
  signIn(user: { id: number; username: string }, token: string, wsUrl: string) {
    const shell = window.__VYR__ as unknown as { backend?: { wsUrl: string } };
    shell.backend = { wsUrl };
    useAuthStore.setState({ user: user as never, token, isAuthenticated: true });
    useWebSocketStore.getState().connect();
  },
  /** The one sign-out of the page. */
  signOut: () => useAuthStore.getState().logout(),
};

declare global {
  interface Window {
    __VOICE__?: typeof voice;
    __VOICE_TEST__?: typeof testHooks;
  }
}

installMockShell();
// The friends list comes from the devserver through the test (the page may not reach it itself).
voice.bindFriendsReader(() => {
  const read = (window as { __readFriends?: () => Promise<unknown> }).__readFriends;
  return read ? read() : Promise.resolve([]);
});
window.__VOICE__ = voice;
window.__VOICE_TEST__ = testHooks;

function Page() {
  const { PermissionDialogComponent } = voice.usePermissionDialog();
  return (
    <div className="dark min-h-screen bg-slate-950">
      <CallCard store={voice.useVoiceStore} />
      <PermissionDialogComponent />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <MotionRoot>
    <Page />
  </MotionRoot>,
);
