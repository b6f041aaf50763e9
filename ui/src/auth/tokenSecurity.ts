// Age and structure checks of a token record, a wipe of the record in memory
// at sign-out, and a short in-memory history of security events.
import { decodeBase64Url, parseTokenClaims } from './tokenClaims';
import { nowSeconds, type TokenData } from './types';
import { log } from '../lib/log';

export interface TokenSecurityConfig {
  enableTokenRotation: boolean;
  /** Seconds. */
  maxTokenAge: number;
  enableDeviceFingerprinting: boolean;
  enableSuspiciousActivityDetection: boolean;
  logSecurityEvents: boolean;
}

export const DEFAULT_TOKEN_SECURITY_CONFIG: TokenSecurityConfig = {
  enableTokenRotation: true,
  maxTokenAge: 86400,
  enableDeviceFingerprinting: false,
  enableSuspiciousActivityDetection: true,
  logSecurityEvents: true,
};

export interface SecurityEvent {
  event: string;
  timestamp: number;
  userAgent: string;
  details: Record<string, unknown>;
}

export interface SecurityCheck {
  isSecure: boolean;
  warnings: string[];
  recommendations: string[];
}

const MAX_EVENTS = 100;
const REUSE_WINDOW_MS = 5 * 60 * 1000;
const REUSE_LIMIT = 10;

export class TokenSecurityService {
  private config: TokenSecurityConfig;
  private events: SecurityEvent[] = [];

  constructor(config: Partial<TokenSecurityConfig> = {}) {
    this.config = { ...DEFAULT_TOKEN_SECURITY_CONFIG, ...config };
  }

  validateTokenSecurity(data: TokenData): SecurityCheck {
    const claims = parseTokenClaims(data.token);
    if (!claims) return { isSecure: false, warnings: ['Invalid token format'], recommendations: [] };
    const warnings: string[] = [];
    const recommendations: string[] = [];
    const age = nowSeconds() - claims.iat;
    if (age > this.config.maxTokenAge) {
      warnings.push(`Token age (${Math.floor(age / 3600)} hours) exceeds maximum allowed age`);
      recommendations.push('Force user re-authentication');
      this.logSecurityEvent('token_age_exceeded', { tokenAge: age, maxAge: this.config.maxTokenAge });
    }
    if (this.detectSuspiciousTokenPattern(data)) {
      warnings.push('Suspicious token usage pattern detected');
      recommendations.push('Monitor user activity closely');
    }
    if (!this.validateTokenStructure(data.token)) {
      warnings.push('Token structure validation failed');
      return { isSecure: false, warnings, recommendations };
    }
    return { isSecure: warnings.length === 0, warnings, recommendations };
  }

  /** Many recent events tied to the same token prefix. */
  detectSuspiciousTokenPattern(data: TokenData): boolean {
    if (!this.config.enableSuspiciousActivityDetection) return false;
    const tokenId = data.token.slice(0, 10);
    const recent = this.getRecentSecurityEvents(REUSE_WINDOW_MS).filter((e) => e.details.tokenId === tokenId);
    if (recent.length > REUSE_LIMIT) {
      this.logSecurityEvent('token_reuse_detected', { eventCount: recent.length });
      return true;
    }
    return false;
  }

  validateTokenStructure(token: string): boolean {
    try {
      const parts = token.split('.');
      if (parts.length !== 3) return false;
      const header = JSON.parse(atob(parts[0])) as Record<string, unknown>;
      if (!header || !header.alg || !header.typ) return false;
      const payload = JSON.parse(decodeBase64Url(parts[1], false)) as Record<string, unknown>;
      if (!payload || !payload.sub || !payload.exp || !payload.iat) return false;
      return parts[2].length >= 32;
    } catch {
      return false;
    }
  }

  generateDeviceFingerprint(): string {
    if (!this.config.enableDeviceFingerprinting) return 'fingerprinting_disabled';
    const text = [navigator.userAgent, navigator.language, `${screen.width}x${screen.height}`, String(new Date().getTimezoneOffset()), navigator.platform].join(
      '|',
    );
    let h = 0;
    for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
    return Math.abs(h).toString(16);
  }

  /** Overwrites the record's token and user fields in memory. */
  secureTokenCleanup(data: TokenData): void {
    try {
      const random = new Uint8Array(data.token.length);
      crypto.getRandomValues(random);
      data.token = Array.from(random, (b) => String.fromCharCode(b)).join('');
      for (const key of Object.keys(data.user)) (data.user as Record<string, unknown>)[key] = null;
      log.info('[Security] Token data securely cleaned up');
    } catch (error) {
      log.error('[Security] Error during secure cleanup:', error);
    }
  }

  logSecurityEvent(event: string, details: Record<string, unknown>): void {
    if (!this.config.logSecurityEvents) return;
    const entry: SecurityEvent = { event, timestamp: Date.now(), userAgent: navigator.userAgent, details };
    this.events.push(entry);
    if (this.events.length > MAX_EVENTS) this.events.splice(0, this.events.length - MAX_EVENTS);
    log.warn(`[Security] Security event: ${event}`, entry);
  }

  getRecentSecurityEvents(ms: number): SecurityEvent[] {
    const since = Date.now() - ms;
    return this.events.filter((e) => e.timestamp >= since);
  }

  getSecuritySummary() {
    const eventTypes: Record<string, number> = {};
    for (const e of this.events) eventTypes[e.event] = (eventTypes[e.event] ?? 0) + 1;
    const recommendations: string[] = [];
    if ((eventTypes.token_theft_suspected ?? 0) > 0) recommendations.push('Consider forcing user re-authentication');
    if ((eventTypes.unusual_login_pattern ?? 0) > 2) recommendations.push('Review login patterns for anomalies');
    if ((eventTypes.token_age_exceeded ?? 0) > 0) recommendations.push('Consider reducing token lifetime');
    return {
      totalEvents: this.events.length,
      recentEvents: this.getRecentSecurityEvents(24 * 3600 * 1000).length,
      eventTypes,
      recommendations,
    };
  }

  clearSecurityEvents(): void {
    this.events = [];
    log.info('[Security] Security event history cleared');
  }

  updateConfig(config: Partial<TokenSecurityConfig>): void {
    this.config = { ...this.config, ...config };
    log.info('[Security] Security configuration updated');
  }
}

let securityService: TokenSecurityService | null = null;

export function getTokenSecurityService(config?: Partial<TokenSecurityConfig>): TokenSecurityService {
  if (!securityService) securityService = new TokenSecurityService(config);
  return securityService;
}
