// Wrappers of the account commands; a rejection passes through unchanged.
import { invoke } from '../lib/bridge';
import type { LoginRequest, RegisterRequest, User } from './types';
import type { UpdateBattleTagRequest } from '../lib/wire';

export const authApi = {
  login: (request: LoginRequest) => invoke('login', { request }),
  register: (request: RegisterRequest) => invoke('register', { request }),
  refreshToken: (token: string) => invoke('refresh_token', { token }),
  syncAuthContext: (user: User, token: string) => invoke('sync_auth_context', { user, token }),
  clearAuthContext: () => invoke('clear_auth_context'),
};

export const accountApi = {
  getAccountDetails: (username: string) => invoke('get_account_details', { username }),
  updateBattleTag: (accountId: number, newBattleTag: string) =>
    invoke('update_battletag', { request: { account_id: accountId, new_battle_tag: newBattleTag } satisfies UpdateBattleTagRequest }),
};

export const credentialsApi = {
  saveCredentials: (username: string, password: string) => invoke('save_credentials', { username, password }),
  loadCredentials: () => invoke('load_credentials'),
  clearCredentials: () => invoke('clear_credentials'),
};

/** The one friends call the sign-in makes: tell friends the user came online. */
export const loginBroadcastApi = {
  broadcastLoginStatus: () => invoke('broadcast_login_status'),
};
