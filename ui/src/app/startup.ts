// The main window's start-up: progress reports to the splash window, the
// restored sign-in handed to the native side, then the splash closed and the
// main window shown. Failures go to the console; the sequence always ends in
// `close_splashscreen`.
import type { Invoke } from '../lib/bridge';
import type { AuthApi, AuthState, WebSocketState } from './services';

export interface StartupDeps {
  invoke: Invoke;
  /** The sign-in state of the first render. */
  auth: Pick<AuthState, 'isAuthenticated' | 'user' | 'token' | 'attemptAutoLogin'>;
  authApi: AuthApi;
  webSocket: Pick<WebSocketState, 'connect'>;
  sleep(ms: number): Promise<void>;
  log: Pick<Console, 'log' | 'error'>;
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Restores the sign-in for the native side; never throws.
async function prepareAuth(deps: StartupDeps): Promise<boolean> {
  const { auth, authApi, log } = deps;
  if (auth.isAuthenticated) {
    if (!auth.user || !auth.token) return false;
    try {
      await authApi.syncAuthContext(auth.user, auth.token);
      log.log('[App] Authentication context synchronized with backend');
      return true;
    } catch (error) {
      log.error('[App] Failed to sync auth context with backend:', error);
      return false;
    }
  }
  log.log('[App] Attempting auto-login with stored token...');
  try {
    const ok = (await auth.attemptAutoLogin()) === true;
    log.log(ok ? '[App] Auto-login successful' : '[App] Auto-login failed - user will need to login manually');
    return ok;
  } catch (error) {
    log.error('[App] Auto-login error:', error);
    return false;
  }
}

export async function runStartupSequence(deps: StartupDeps): Promise<void> {
  const { invoke, log, sleep: wait } = deps;
  const report = (progress: number, text: string) => invoke('update_splash_progress', { progress, text });
  try {
    await report(10, 'Checking authentication...');
    const authReady = await prepareAuth(deps);
    await report(30, authReady ? 'Authentication successful' : 'Proceeding without authentication');
    await report(40, 'Connecting to servers...');
    if (authReady) {
      deps.webSocket.connect();
      await wait(500);
    }
    await report(60, 'Loading user data...');
    await report(70, 'Setting up voice chat...');
    await wait(300);
    await report(80, 'Finalizing setup...');
    await wait(200);
    await report(95, 'Ready!');
    await wait(300);
    await report(100, 'Ready!');
  } catch (error) {
    log.error('[App] Initialization failed:', error);
    try {
      await report(100, 'Error occurred - check console');
    } catch (reportError) {
      log.error('[App] Failed to update splash with error state:', reportError);
    }
    log.log('[App] Error occurred during initialization, closing splash screen');
    await wait(1000);
    try {
      await invoke('close_splashscreen');
    } catch (closeError) {
      log.error('[App] Failed to close splash screen after error:', closeError);
    }
    return;
  }
  log.log('[App] Initialization complete, closing splash screen');
  await wait(200);
  try {
    await invoke('close_splashscreen');
    log.log('[App] Splash screen closed, main window shown');
  } catch (error) {
    log.error('[App] Failed to close splash screen:', error);
  }
}
