// The administration backend's status, checked when the panel is shown and
// every 30 seconds after, whichever tab is open.
import { useCallback, useEffect, useState } from 'react';
import type { AdminRestClient } from './adminClient';
import { log } from '../lib/log';

export const HEALTH_INTERVAL_MS = 30_000;

export interface Health {
  status: 'checking' | 'online' | 'offline';
  lastChecked?: Date;
  version?: string;
}

export interface HealthCheck {
  health: Health;
  checkHealth(): Promise<void>;
}

export function useHealthCheck(client: Pick<AdminRestClient, 'getSystemStatus'>): HealthCheck {
  const [health, setHealth] = useState<Health>({ status: 'checking' });

  const checkHealth = useCallback(async () => {
    setHealth((h) => ({ ...h, status: 'checking' }));
    try {
      const reply = await client.getSystemStatus();
      const version = typeof reply?.version === 'string' && reply.version !== '' ? reply.version : 'unknown';
      setHealth({ status: 'online', lastChecked: new Date(), version });
    } catch (error) {
      log.error('Health check failed:', error);
      setHealth({ status: 'offline', lastChecked: new Date() });
    }
  }, [client]);

  useEffect(() => {
    void checkHealth();
    const timer = setInterval(() => void checkHealth(), HEALTH_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [checkHealth]);

  return { health, checkHealth };
}
