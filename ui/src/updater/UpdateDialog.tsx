// The update dialog of the main window: what is new, the install button, and
// the progress the native side reports as "update-progress" window events.
import { useCallback, useEffect, useState } from 'react';
import { motion } from '../lib/motion';
import { AlertTriangle, CheckCircle, Download, Loader2 } from 'lucide-react';
import { Button, ProgressBar } from '../components/ui';
import type { UpdateCheckResult, UpdateDialogProps } from './types';
import { log } from '../lib/log';
import { EVENT, type UpdateInfo, type UpdateProgress } from '../lib/wire';

// status: "preparing", "downloading", "installing", "complete" or "error".
export type { UpdateProgress } from '../lib/wire';

function notesOf(status: UpdateCheckResult): string {
  const info = status.update_info as Partial<UpdateInfo> | null | undefined;
  return typeof info?.notes === 'string' ? info.notes : '';
}

export function UpdateDialog({ isOpen, updateStatus, onInstallUpdate, onCancel }: UpdateDialogProps) {
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    const onProgress = (e: Event) => setProgress((e as CustomEvent<UpdateProgress>).detail ?? null);
    window.addEventListener(EVENT.UPDATE_PROGRESS, onProgress);
    return () => window.removeEventListener(EVENT.UPDATE_PROGRESS, onProgress);
  }, [isOpen]);

  const error = progress?.status === 'error';
  const complete = progress?.status === 'complete';
  const busy = progress?.status === 'downloading' || progress?.status === 'installing';
  // Once an attempt has failed the player may put the update off again: the
  // failed install left nothing half-done.
  const dismissable = error || (!installing && !busy);

  const install = useCallback(async () => {
    setInstalling(true);
    try {
      await onInstallUpdate();
    } catch (e) {
      log.error('Failed to install update:', e);
      setProgress({ status: 'error', progress: 0, message: (e instanceof Error && e.message) || 'Update failed' });
    }
  }, [onInstallUpdate]);

  if (!isOpen || updateStatus.available !== true) return null;
  const notes = notesOf(updateStatus);
  const title = error ? 'Update Failed' : complete ? 'Update Complete' : 'Update Available';
  const icon = error ? (
    <AlertTriangle className="h-6 w-6 text-red-500" />
  ) : complete ? (
    <CheckCircle className="h-6 w-6 text-green-500" />
  ) : (
    <Download className="h-6 w-6 text-blue-500" />
  );

  return (
    <div className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/80 p-4 backdrop-blur-sm" data-testid="update-dialog">
      {/* Version texts come from the CDN and may be of any length: they wrap
          inside the panel, which scrolls rather than leave the window. */}
      <motion.div
        className="max-h-full w-full max-w-md overflow-y-auto break-words rounded-xl border border-slate-700 bg-slate-900 p-6 text-slate-100 shadow-2xl [overflow-wrap:anywhere]"
        data-part="update-panel"
        initial={{ opacity: 0, scale: 0.95, y: 20 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        transition={{ duration: 0.3 }}
      >
        <div className="mb-4 flex items-center gap-3">
          <span className="shrink-0">{icon}</span>
          <div className="min-w-0">
            <h2 className="text-lg font-semibold" data-part="update-title">
              {title}
            </h2>
            <p className="text-sm text-slate-400">Version {updateStatus.latest_version} is ready to install</p>
          </div>
        </div>
        <div className="space-y-2 text-sm">
          <div className="flex justify-between gap-4">
            <span className="shrink-0 text-slate-400">Current Version:</span>
            <span className="min-w-0 text-right">{updateStatus.current_version}</span>
          </div>
          <div className="flex justify-between gap-4">
            <span className="shrink-0 text-slate-400">Latest Version:</span>
            <span className="min-w-0 text-right text-green-400" data-part="update-latest">
              {updateStatus.latest_version}
            </span>
          </div>
          {notes !== '' && (
            <div>
              <h3 className="mb-1 font-medium">What&apos;s New:</h3>
              <div className="max-h-40 overflow-y-auto whitespace-pre-wrap break-words rounded bg-slate-800 p-2 text-slate-300" data-part="update-notes">
                {notes}
              </div>
            </div>
          )}
        </div>
        {progress && (
          <div className="mt-4 space-y-2" data-part="update-progress">
            <div className="flex items-center gap-2 text-sm">
              {busy && <Loader2 className="h-4 w-4 animate-spin text-blue-400" />}
              {error && <AlertTriangle className="h-4 w-4 text-red-500" />}
              {complete && <CheckCircle className="h-4 w-4 text-green-500" />}
              <span className="min-w-0" data-part="update-message">
                {progress.message}
              </span>
            </div>
            {!error && <ProgressBar value={progress.progress} />}
          </div>
        )}
        {installing && !complete && !error && (
          <div className="mt-4 flex items-center gap-2 rounded border border-yellow-600/50 bg-yellow-900/30 p-2 text-sm text-yellow-300">
            <AlertTriangle className="h-4 w-4" />
            Please do not close the application during the update process.
          </div>
        )}
        <div className="mt-6 flex justify-end gap-2">
          {dismissable && onCancel && (
            <Button variant="outline" onClick={onCancel}>
              Later
            </Button>
          )}
          {!installing && !complete && !error && <Button onClick={() => void install()}>Install Update</Button>}
          {error && <Button onClick={() => void install()}>Retry</Button>}
          {complete && <Button disabled>Restarting...</Button>}
        </div>
      </motion.div>
    </div>
  );
}
