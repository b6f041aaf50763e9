// Whether the signed-in user may open the administration panel. Asked of the
// shell a moment after a user appears, asked again when another window
// changes the admin session, and set at once by "adminSessionChanged".
import { useEffect, useState } from 'react';
import type { User } from '../lib/records';
import { log } from '../lib/log';

export const ADMIN_CHECK_DELAY_MS = 200;

export interface AdminAccessApi {
  checkAdminAccess(): Promise<boolean>;
}

/** True while the user is an administrator; false without a user and until the answer comes. */
export function useAdminAccess(user: User | null, adminApi: AdminAccessApi): boolean {
  const [isAdmin, setIsAdmin] = useState(false);
  useEffect(() => {
    if (!user) {
      setIsAdmin(false);
      return;
    }
    let live = true;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const check = () => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        adminApi.checkAdminAccess().then(
          (admin) => {
            if (!live) return;
            setIsAdmin(admin === true);
            log.info('[App] Admin privileges checked via API:', admin);
          },
          (error) => {
            log.error('Failed to check admin access:', error);
            if (live) setIsAdmin(false);
          },
        );
      }, ADMIN_CHECK_DELAY_MS);
      timers.add(timer);
    };
    check();
    const onStorage = (e: StorageEvent) => {
      if (e.key === 'adminSession') check();
    };
    const onSession = (e: Event) => {
      setIsAdmin(Boolean((e as CustomEvent<{ hasSession?: boolean }>).detail?.hasSession));
    };
    window.addEventListener('storage', onStorage);
    window.addEventListener('adminSessionChanged', onSession);
    return () => {
      // A late answer for a user who has gone must not set the flag.
      live = false;
      timers.forEach(clearTimeout);
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('adminSessionChanged', onSession);
    };
  }, [user, adminApi]);
  return isAdmin;
}
