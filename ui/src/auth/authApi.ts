// Wrappers of the account commands; a rejection passes through unchanged.
import { invoke } from '../lib/bridge';
import type { AuthResponse, LoginRequest, RegisterRequest, User } from './types';
import type { AccountDetails, UpdateBattleTagRequest, UserCredentials } from '../lib/wire';

export const authApi = {
  login: (request: LoginRequest) => invoke<AuthResponse>('login', { request }),
  register: (request: RegisterRequest) => invoke<AuthResponse>('register', { request }),
  refreshToken: (token: string) => invoke<AuthResponse>('refresh_token', { token }),
  syncAuthContext: (user: User, token: string) => invoke<null>('sync_auth_context', { user, token }),
  clearAuthContext: () => invoke<null>('clear_auth_context'),
};

export const accountApi = {
  getAccountDetails: (username: string) => invoke<AccountDetails>('get_account_details', { username }),
  updateBattleTag: (accountId: number, newBattleTag: string) =>
    invoke<string>('update_battletag', { request: { account_id: accountId, new_battle_tag: newBattleTag } satisfies UpdateBattleTagRequest }),
};

export const credentialsApi = {
  saveCredentials: (username: string, password: string) => invoke<null>('save_credentials', { username, password }),
  loadCredentials: () => invoke<UserCredentials>('load_credentials'),
  clearCredentials: () => invoke<null>('clear_credentials'),
};

/** The one friends call the sign-in makes: tell friends the user came online. */
export const loginBroadcastApi = {
  broadcastLoginStatus: () => invoke<string>('broadcast_login_status'),
};
