// What the build list's dialogs share: their dialog frame, the progress box
// of a manifest generation and the wording of a failure.
import type { ComponentProps } from 'react';
import { Dialog as SharedDialog } from '../adminUi';
import { failureText } from '../format';
import type { FileManifest } from '../../lib/serverCommands';

// The builds' dialogs close only through their own buttons, and a wide one
// is wider than the tabs' (the manifest viewer needs the room).
export function Dialog(props: ComponentProps<typeof SharedDialog>) {
  return <SharedDialog wideClass="max-w-5xl" closeOnBackdrop={false} {...props} />;
}

/** "What failed: why", the why being the rejection's own text when it has one. */
export const failure = (what: string, error: unknown) => failureText(what, error, '. Please check the console for details.');

export const fileCount = (m: FileManifest) => Object.keys(m.files ?? {}).length;

export interface CreateBuildFormValues {
  version: string;
  sourcePath: string;
  description: string;
}

export interface Progress {
  percentage?: number;
  currentFile?: string;
  filesProcessed?: number;
  totalFiles?: number;
}

export function ProgressBox({ label, progress }: { label: string; progress: Progress }) {
  const pct = Math.round(progress.percentage ?? 0);
  return (
    <div className="space-y-2 rounded-md border border-border/20 p-3" data-testid="build-progress">
      <div className="flex justify-between text-sm text-foreground">
        <span>{label}</span>
        <span>{pct}%</span>
      </div>
      {progress.currentFile && <div className="truncate text-xs text-muted-foreground">{progress.currentFile}</div>}
      <div className="h-2 overflow-hidden rounded-full bg-slate-700">
        <div className="h-2 rounded-full bg-blue-500" style={{ width: `${pct}%` }} />
      </div>
      {progress.filesProcessed !== undefined && progress.totalFiles !== undefined && (
        <div className="text-xs text-muted-foreground">
          Processed {progress.filesProcessed} of {progress.totalFiles} files
        </div>
      )}
    </div>
  );
}
