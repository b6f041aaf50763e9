// The application root over stores a test sets by hand (signed in, socket
// state, unread count), on the mock shell. Built only for the tests.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MotionRoot } from '../../src/lib/motion';
import '../../src/index.css';
import { installMockShell } from '../../src/lib/bridge-mock';
import { ThemeProvider } from '../../src/theme';
import App from '../../src/app/App';
import { FrameServicesContext } from '../../src/app/services';
import { createTestServices, type TestServices } from '../../src/test/testServices';

declare global {
  interface Window {
    __FRAME__?: TestServices;
  }
}

installMockShell();
const t = createTestServices();
window.__FRAME__ = t;
const query = new URLSearchParams(location.search);
if (query.has('signed-in')) t.auth.setState({ isAuthenticated: true, user: { id: 1, username: 'ana' }, token: 'tok' });
if (query.has('socket-ready')) t.webSocket.setState({ isConnected: true, isAuthenticated: true });
if (query.has('admin')) t.answers.checkAdminAccess = async () => true;

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MotionRoot>
      <ThemeProvider>
        <FrameServicesContext.Provider value={t.services}>
          <App />
        </FrameServicesContext.Provider>
      </ThemeProvider>
    </MotionRoot>
  </StrictMode>,
);
