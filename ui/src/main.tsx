import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import App from './App';
import { ThemeProvider } from './theme';
import { wantsMockShell } from './lib/mock-flag';

async function start() {
  // Opened in a plain browser with ?mock-shell: stand in for the shell.
  if (wantsMockShell()) (await import('./lib/bridge-mock')).installMockShell();
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <ThemeProvider>
        <App />
      </ThemeProvider>
    </StrictMode>,
  );
}

void start();
