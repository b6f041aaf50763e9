// Records of the sign-in layer as the native commands and the token record
// carry them.
import type { AuthResponse as WireAuthResponse, User as WireUser } from '../lib/wire';

/** The signed-in user; `id`, `username` and `email` are always present; the backend may send more. */
export interface User extends WireUser {
  [key: string]: unknown;
}

/** What `login`, `register` and `refresh_token` resolve with. */
export type AuthResponse = WireAuthResponse;

export type { LoginRequest, RegisterRequest } from '../lib/wire';

/** The token record in memory. */
export interface TokenData {
  token: string;
  user: User;
  expiresAt: Date;
  issuedAt: Date;
  refreshThreshold?: Date;
}

export interface TokenValidationResult {
  isValid: boolean;
  isExpired: boolean;
  needsRefresh: boolean;
  expiresIn?: number;
  error?: string;
}

export type TokenAuthErrorType = 'STORAGE_ERROR' | 'REFRESH_FAILED';

export class TokenAuthException extends Error {
  readonly type: TokenAuthErrorType;
  readonly originalError: unknown;

  constructor(type: TokenAuthErrorType, message: string, originalError?: unknown) {
    super(message);
    this.name = 'TokenAuthException';
    this.type = type;
    this.originalError = originalError;
  }
}

/** Token settings; the given ones are merged over the defaults. */
export interface TokenAuthConfig {
  refreshThresholdPercent: number;
  clockSkewToleranceSeconds: number;
  enableAutoRefresh: boolean;
  enableBackendValidation: boolean;
  storageKey: string;
}

export const DEFAULT_TOKEN_AUTH_CONFIG: TokenAuthConfig = {
  refreshThresholdPercent: 80,
  clockSkewToleranceSeconds: 300,
  enableAutoRefresh: true,
  enableBackendValidation: false,
  storageKey: 'auth-token-storage',
};

/** The current time in whole seconds since 1970. */
export const nowSeconds = (): number => Math.floor(Date.now() / 1000);

/** A rejection's text: command rejections are plain strings. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
