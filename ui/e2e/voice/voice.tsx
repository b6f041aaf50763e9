// The call card and the permission dialog over the page's own voice store
// and permission manager, for the browser tests. Built only for the tests.
import { createRoot } from 'react-dom/client';
import '../../src/index.css';
import { installMockShell } from '../../src/lib/bridge-mock';
import * as voice from '../../src/voice';
import { CallCard } from '../../src/voice/CallCard';

declare global {
  interface Window {
    __VOICE__?: typeof voice;
  }
}

installMockShell();
window.__VOICE__ = voice;

function Page() {
  const { PermissionDialogComponent } = voice.usePermissionDialog();
  return (
    <div className="dark min-h-screen bg-slate-950">
      <CallCard store={voice.useVoiceStore} />
      <PermissionDialogComponent />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Page />);
