// The dialog that asks before a build is deleted.
import { danger, secondary } from '../adminUi';
import { Dialog } from './buildUi';
import type { DeleteJob } from './useManifestJobs';

export function DeleteBuildDialog({ job }: { job: DeleteJob }) {
  const { target, setTarget } = job;
  return (
    <Dialog open={target !== null} title="Delete Build" onClose={() => setTarget(null)}>
      {target && (
        <div className="space-y-4 text-sm text-foreground">
          <p>
            Are you sure you want to delete build <strong>{target.version}</strong>? This action cannot be undone.
          </p>
          <div className="flex justify-end gap-2">
            <button type="button" className={secondary} onClick={() => setTarget(null)}>
              Cancel
            </button>
            <button type="button" className={danger} onClick={() => job.remove(target)}>
              Delete
            </button>
          </div>
        </div>
      )}
    </Dialog>
  );
}
