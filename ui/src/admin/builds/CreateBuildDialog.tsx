// The dialog that makes a build: its version, source folder and description,
// and the manifest generation's progress while it runs.
import { useState } from 'react';
import { primary, secondary } from '../adminUi';
import { pickCancelled } from '../../lib/serverCommands';
import { Dialog, failure, ProgressBox, type CreateBuildFormValues, type Progress } from './buildUi';
import type { CreateBuildJob } from './useManifestJobs';
import { log } from '../../lib/log';

export function CreateBuildForm({
  onSubmit,
  onCancel,
  progress,
  selectFolder,
  onError,
}: {
  onSubmit(form: CreateBuildFormValues): void;
  onCancel(): void;
  progress: { isGenerating: boolean } & Progress;
  selectFolder(): Promise<string>;
  /** Shows a failure in the page. */
  onError(message: string): void;
}) {
  const [version, setVersion] = useState('');
  const [sourcePath, setSourcePath] = useState('');
  const [description, setDescription] = useState('');
  const [selecting, setSelecting] = useState(false);
  const browse = async () => {
    setSelecting(true);
    try {
      setSourcePath(await selectFolder());
    } catch (error) {
      log.error('Failed to select source folder:', error);
      if (!pickCancelled(error)) onError(failure('Failed to select source folder', error));
    } finally {
      setSelecting(false);
    }
  };
  const field = 'w-full rounded-md border border-border/40 bg-background/60 px-3 py-2 text-sm text-foreground';
  return (
    <form
      className="space-y-4"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit({ version, sourcePath, description });
      }}
    >
      <label className="block space-y-1 text-sm text-foreground">
        <span>Version</span>
        <input className={field} value={version} placeholder="e.g., 3.3.5.12340" onChange={(e) => setVersion(e.target.value)} name="version" />
      </label>
      <div className="space-y-1 text-sm text-foreground">
        <span>Source Path</span>
        <div className="flex gap-2">
          <input className={field} value={sourcePath} readOnly placeholder="Select game files directory..." name="sourcePath" />
          <button type="button" className={secondary} onClick={browse} disabled={selecting}>
            {selecting ? 'Selecting...' : 'Browse'}
          </button>
        </div>
        {sourcePath && <div className="text-xs text-muted-foreground">Selected: {sourcePath}</div>}
      </div>
      <label className="block space-y-1 text-sm text-foreground">
        <span>Description</span>
        <textarea
          className={field}
          rows={3}
          value={description}
          placeholder="Build description..."
          onChange={(e) => setDescription(e.target.value)}
          name="description"
        />
      </label>
      {progress.isGenerating && <ProgressBox label="Generating manifest..." progress={progress} />}
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={onCancel} disabled={progress.isGenerating}>
          Cancel
        </button>
        <button type="submit" className={primary} disabled={!version || !sourcePath || progress.isGenerating}>
          {progress.isGenerating ? 'Generating...' : 'Create Build'}
        </button>
      </div>
    </form>
  );
}

export function CreateBuildDialog({ job, selectFolder, onError }: { job: CreateBuildJob; selectFolder(): Promise<string>; onError(message: string): void }) {
  return (
    <Dialog
      open={job.open}
      title="Create New Build"
      subtitle="Generate a new game build deployment"
      onClose={() => job.setOpen(false)}
      closeDisabled={job.buildProgress.isGenerating}
      testId="create-build-dialog"
    >
      <CreateBuildForm onSubmit={job.create} onCancel={() => job.setOpen(false)} progress={job.buildProgress} selectFolder={selectFolder} onError={onError} />
    </Dialog>
  );
}
