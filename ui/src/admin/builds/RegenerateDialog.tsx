// The dialog that regenerates a build's manifest from its source folder.
import { AlertTriangle } from 'lucide-react';
import { primary, secondary } from '../adminUi';
import { toMB, withSeparators } from '../format';
import { Dialog, ProgressBox } from './buildUi';
import type { RegenerateJob } from './useManifestJobs';

export function RegenerateDialog({ job }: { job: RegenerateJob }) {
  const { target, regenerateProgress, setTarget } = job;
  return (
    <Dialog
      open={target !== null}
      title="Regenerate Manifest"
      subtitle={<>Regenerate manifest for {target?.version}</>}
      onClose={() => setTarget(null)}
      closeDisabled={regenerateProgress.isRegenerating}
    >
      {target && (
        <div className="space-y-4 text-sm text-foreground">
          <div className="rounded-md border border-border/20 p-3">
            <div className="mb-1 font-medium">Current Build Info</div>
            <div>Version: {target.version}</div>
            <div>Source Path: {target.source_path}</div>
            <div>Files: {withSeparators(target.file_count ?? 0)}</div>
            <div>Size: {toMB(target.total_size)} MB</div>
          </div>
          <div className="rounded-md border border-yellow-500/40 bg-yellow-500/10 p-3 text-yellow-200">
            <div className="flex items-center gap-2 font-medium">
              <AlertTriangle className="h-4 w-4" /> Warning
            </div>
            This will regenerate the manifest from the source directory. Any changes to files in the source directory will be reflected in the new manifest.
            This action cannot be undone.
          </div>
          {regenerateProgress.isRegenerating && <ProgressBox label="Regenerating manifest..." progress={regenerateProgress} />}
          <div className="flex justify-end gap-2">
            <button type="button" className={secondary} disabled={regenerateProgress.isRegenerating} onClick={() => setTarget(null)}>
              Cancel
            </button>
            <button type="button" className={primary} disabled={regenerateProgress.isRegenerating} onClick={() => job.regenerate(target)}>
              {regenerateProgress.isRegenerating ? 'Regenerating...' : 'Regenerate Manifest'}
            </button>
          </div>
        </div>
      )}
    </Dialog>
  );
}
