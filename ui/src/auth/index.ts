// The accounts feature as the rest of the front end sees it.
import { createElement, useSyncExternalStore } from 'react';
import { authApi } from './authApi';
import { getAuthStore } from './authStore';
import { LoginScreenView, type LoginScreenDeps } from './LoginScreen';

export { authApi, accountApi, credentialsApi } from './authApi';
export {
  getAuthStore,
  restoreAuthStore,
  bindWebSocketDisconnect,
  isBackendToken,
  socketRefusedReason,
  AUTH_STORAGE_KEY,
  SESSION_EXPIRED_REASON,
  SESSION_REFUSED_REASON,
} from './authStore';
export type { AuthStoreState } from './authStore';

/** The page's auth store. */
export const useAuthStore = getAuthStore();

const screenDeps: LoginScreenDeps = {
  login: (request) => authApi.login(request),
  register: (request) => authApi.register(request),
  setUser: (user, token) => useAuthStore.getState().setUser(user, token),
  setLoading: (loading) => useAuthStore.getState().setLoading(loading),
};

/** The sign-in and registration screen on the page's store. */
export function LoginScreen() {
  const notice = useSyncExternalStore(useAuthStore.subscribe, () => useAuthStore.getState().signOutReason);
  const name = useSyncExternalStore(useAuthStore.subscribe, () => useAuthStore.getState().signInName);
  return createElement(LoginScreenView, { deps: screenDeps, notice, initialUsername: name });
}
