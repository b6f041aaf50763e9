// Reading a token's claims and the expiry and refresh checks built on them.
// Only the payload is read; the signature is the backend's business.
import { nowSeconds, type TokenValidationResult } from './types';
import { log } from '../lib/log';

export interface TokenClaims {
  sub: unknown;
  exp: number;
  iat: number;
  [key: string]: unknown;
}

/** Base64url text to a string of byte-valued characters; throws on bad input. */
export function decodeBase64Url(part: string, pad: boolean): string {
  let text = part.replace(/-/g, '+').replace(/_/g, '/');
  if (pad) while (text.length % 4 !== 0) text += '=';
  return atob(text);
}

const missing = (v: unknown) => v === undefined || v === null || v === 0 || v === '' || v === false;

/** The payload's claims; null unless it is a three-part token with `sub`, `exp` and `iat`. */
export function parseTokenClaims(token: unknown): TokenClaims | null {
  if (typeof token !== 'string' || token.length === 0) return null;
  try {
    const parts = token.split('.');
    if (parts.length !== 3) return null;
    const claims = JSON.parse(decodeBase64Url(parts[1], true)) as Record<string, unknown> | null;
    if (typeof claims !== 'object' || claims === null || missing(claims.sub) || missing(claims.exp) || missing(claims.iat)) {
      log.warn('[TokenValidation] Missing required claims in JWT');
      return null;
    }
    // An expiry or issue time that is no number cannot be compared with the clock.
    if (!Number.isFinite(claims.exp) || !Number.isFinite(claims.iat)) {
      log.warn('[TokenValidation] Missing required claims in JWT');
      return null;
    }
    return claims as TokenClaims;
  } catch (error) {
    log.error('[TokenValidation] Failed to parse JWT claims:', error);
    return null;
  }
}

/** Seconds until `exp`, never below 0; null when the claims cannot be read. */
export function getSecondsUntilExpiry(token: string): number | null {
  const claims = parseTokenClaims(token);
  if (!claims) return null;
  return Math.max(0, claims.exp - nowSeconds());
}

/** True once the given share of the token's lifetime has passed. */
export function isPastRefreshThreshold(token: string, percent = 80): boolean {
  const claims = parseTokenClaims(token);
  if (!claims) return false;
  const lifetime = claims.exp - claims.iat;
  if (lifetime <= 0) return true;
  return ((nowSeconds() - claims.iat) / lifetime) * 100 >= percent;
}

export interface ClaimsCheckOptions {
  clockSkewToleranceSeconds?: number;
  refreshThresholdPercent?: number;
  requireValidFormat?: boolean;
}

export function validateTokenClaims(token: unknown, options: ClaimsCheckOptions = {}): TokenValidationResult {
  const tolerance = options.clockSkewToleranceSeconds ?? 300;
  const percent = options.refreshThresholdPercent ?? 80;
  const requireValidFormat = options.requireValidFormat ?? true;
  if (typeof token !== 'string' || token.length === 0) {
    return { isValid: false, isExpired: false, needsRefresh: false, error: 'No token provided' };
  }
  const claims = parseTokenClaims(token);
  if (!claims) {
    return {
      isValid: false,
      isExpired: false,
      needsRefresh: false,
      error: requireValidFormat ? 'Invalid token format' : 'Token parsing failed',
    };
  }
  const now = nowSeconds();
  if (now + tolerance >= claims.exp) {
    return {
      isValid: false,
      isExpired: true,
      needsRefresh: false,
      expiresIn: 0,
      error: `Token expired ${now - claims.exp} seconds ago`,
    };
  }
  return { isValid: true, isExpired: false, needsRefresh: isPastRefreshThreshold(token, percent), expiresIn: claims.exp - now };
}
