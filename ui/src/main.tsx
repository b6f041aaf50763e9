import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import App from './App';
import { ErrorBoundary } from './app/ErrorBoundary';
import { ThemeProvider } from './theme';
import { wantsMockShell } from './lib/mock-flag';
import { restoreAuthStore } from './auth';
import { routeForFragment } from './app/route';
import { MotionRoot } from './lib/motion';
import { FrameServicesContext } from './app/services';
import { defaultServices } from './app/defaultServices';

// Start-up marks on the page's clock; the start-up benchmark reads them.
const mark = (name: string) => performance.mark?.(`vyr:${name}`);

async function start() {
  mark('entry script ran');
  // Opened in a plain browser with ?mock-shell: stand in for the shell.
  if (wantsMockShell()) (await import('./lib/bridge-mock')).installMockShell();
  // The stored sign-in is back in the store before anything renders.
  if (routeForFragment(window.location.hash) === 'launcher') await restoreAuthStore();
  mark('sign-in restored');
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <MotionRoot>
        <ThemeProvider>
          <ErrorBoundary name="the launcher" placement="window">
            <FrameServicesContext.Provider value={defaultServices}>
              <App />
            </FrameServicesContext.Provider>
          </ErrorBoundary>
        </ThemeProvider>
      </MotionRoot>
    </StrictMode>,
  );
}

void start();
