// The banner over the page while a deployment uploads.
import { RefreshCw, ShieldAlert } from 'lucide-react';
import { motion } from '../../lib/motion';
import type { DeploymentProgress } from '../../lib/serverCommands';
import { toMB } from '../format';

export const UNENCRYPTED_WARNING = 'Not encrypted: the FTP server offers no TLS, so the password and the files travel in plain FTP.';

export function DeployBanner({ progress }: { progress: DeploymentProgress }) {
  // By bytes, which move within a file too (the events come every 100 ms
  // during a large one); by files when there are no bytes to count.
  const pct =
    progress.total_bytes > 0
      ? (Math.min(progress.bytes_uploaded, progress.total_bytes) * 100) / progress.total_bytes
      : progress.total_files > 0
        ? (progress.files_uploaded * 100) / progress.total_files
        : 0;
  return (
    // The motion sets the element's own transform, so the centring is done
    // by a flex box around it rather than by translate classes on it.
    <motion.div
      className="pointer-events-none fixed inset-0 z-[9500] flex items-center justify-center p-4"
      initial={{ y: -200, opacity: 0 }}
      animate={{ y: 0, opacity: 1 }}
      exit={{ y: -200, opacity: 0 }}
      transition={{ duration: 0.15, ease: 'easeOut' }}
      data-testid="deploy-banner"
    >
      <div className="glass pointer-events-auto w-full max-w-2xl space-y-2 rounded-lg border border-border/20 p-4 shadow-2xl">
        <div className="flex items-center gap-2 font-semibold text-foreground">
          <RefreshCw className="h-4 w-4 animate-spin" /> Deploying Build...
        </div>
        <div className="text-sm text-foreground" data-testid="deploy-status">
          {progress.status}
        </div>
        {progress.encrypted === false && (
          <div
            className="flex items-center gap-2 rounded border border-yellow-500/50 bg-yellow-500/10 px-2 py-1 text-xs text-yellow-300"
            data-testid="deploy-unencrypted"
          >
            <ShieldAlert className="h-4 w-4 shrink-0" /> {UNENCRYPTED_WARNING}
          </div>
        )}
        {progress.current_file !== '' && <div className="truncate text-xs text-muted-foreground">Current: {progress.current_file}</div>}
        <div className="h-2 overflow-hidden rounded-full bg-slate-700">
          <div className="h-2 rounded-full bg-blue-500" style={{ width: `${pct}%` }} data-testid="deploy-bar" />
        </div>
        {progress.total_bytes > 0 && (
          <div className="text-xs text-muted-foreground">
            {toMB(progress.bytes_uploaded)} MB /{toMB(progress.total_bytes)} MB uploaded
          </div>
        )}
      </div>
    </motion.div>
  );
}
