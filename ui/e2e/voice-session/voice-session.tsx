// The voice overlay card and the audio settings over the page's own voice
// store, signed in to the devserver's /ws, for the browser tests of group
// voice sessions. Built only for the tests.
import { createRoot } from 'react-dom/client';
import { MotionRoot } from '../../src/lib/motion';
import '../../src/index.css';
import { installMockShell } from '../../src/lib/bridge-mock';
import { useAuthStore } from '../../src/auth';
import { useWebSocketStore } from '../../src/social';
import { createVoiceOverlay } from '../../src/overlays/VoiceOverlay';
import { voiceOverlayStoreOver } from '../../src/overlays/voiceState';
import * as voice from '../../src/voice';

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
window.__VOICE__ = voice;
window.__VOICE_TEST__ = testHooks;

const VoiceOverlay = createVoiceOverlay({ store: voiceOverlayStoreOver(voice.useVoiceStore), AudioSettingsDialog: voice.AudioSettingsModal });

function Page() {
  const { PermissionDialogComponent } = voice.usePermissionDialog();
  return (
    <div className="dark min-h-screen bg-slate-950">
      <VoiceOverlay position="top-left" />
      <PermissionDialogComponent />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <MotionRoot>
    <Page />
  </MotionRoot>,
);
