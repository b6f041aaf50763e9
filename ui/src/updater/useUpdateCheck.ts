// The launcher's own new-version check: once, a few seconds after the window
// loads; an available update opens the update dialog. The shell's progress
// of an installation is raised again as a window event for that dialog.
import { useCallback, useEffect, useState } from 'react';
import { listen } from '../lib/bridge';
import { log } from '../lib/log';
import { CA_FILE_HINT, untrustedCertificate } from '../lib/trust';
import type { CustomUpdaterApi, UpdateCheckResult } from './types';

export const UPDATE_CHECK_DELAY_MS = 3000;

export interface UpdateCheck {
  /** The check's answer while it offers an update; null otherwise. */
  updateStatus: UpdateCheckResult | null;
  showUpdateDialog: boolean;
  onInstallUpdate(): Promise<void>;
  onCancelUpdate(): void;
}

export function useUpdateCheck(customUpdaterApi: CustomUpdaterApi): UpdateCheck {
  const [updateStatus, setUpdateStatus] = useState<UpdateCheckResult | null>(null);
  const [showUpdateDialog, setShowUpdateDialog] = useState(false);

  useEffect(() => {
    const timer = setTimeout(() => {
      log.info('[App] Checking for updates with custom updater...');
      customUpdaterApi.checkForUpdates().then(
        (result) => {
          log.info('[App] Update status:', result);
          if (result && result.available === true) {
            log.info('[App] Update available - showing modal');
            setUpdateStatus(result);
            setShowUpdateDialog(true);
          } else {
            log.info('[App] No updates available - Running latest version');
          }
        },
        (error) =>
          untrustedCertificate(error)
            ? log.error(`[App] Update check failed: the update server's certificate is not trusted. ${CA_FILE_HINT}`, error)
            : log.error('[App] Update check failed:', error),
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [customUpdaterApi]);

  const onInstallUpdate = useCallback(async () => {
    if (!updateStatus) return;
    log.info('[App] Starting update installation...');
    try {
      await customUpdaterApi.downloadAndInstallUpdate();
    } catch (error) {
      log.error('[App] Update installation failed:', error);
    }
  }, [updateStatus, customUpdaterApi]);
  const onCancelUpdate = useCallback(() => {
    log.info('[App] User dismissed update modal');
    setShowUpdateDialog(false);
    setUpdateStatus(null);
  }, []);

  return { updateStatus, showUpdateDialog, onInstallUpdate, onCancelUpdate };
}

/** Raises the shell's "update-progress" again as a window event of the same name, for the update dialog. */
export function useUpdateProgressRelay(): void {
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let removed = false;
    listen('update-progress', (e) => {
      log.info('[App] Received update progress:', e.payload);
      window.dispatchEvent(new CustomEvent('update-progress', { detail: e.payload }));
    }).then(
      (off) => (removed ? off() : (unlisten = off)),
      (error) => log.error('[App] Failed to listen for update progress:', error),
    );
    return () => {
      removed = true;
      unlisten?.();
    };
  }, []);
}
