// The comparison of a build's manifest with the one the CDN serves now: what
// a deployment will upload, skip and leave behind.
import type { FileManifest } from '../lib/serverCommands';

export type ChangeAction = 'new' | 'modified' | 'deleted';

export interface ChangedFile {
  path: string;
  action: ChangeAction;
}

export interface Verification {
  isVerifying: boolean;
  filesToUpload: number;
  filesToSkip: number;
  totalSizeToUpload: number;
  changedFiles: ChangedFile[];
}

export const MAX_LISTED_CHANGES = 50;

export interface Comparison extends Verification {
  /** Every marked path (only the first 50 are kept in `changedFiles`). */
  changedFilesCount: number;
  hasExistingManifest: boolean;
}

/**
 * Compares by hash: a local path missing from the current manifest is new, a
 * different hash is modified (both counted to upload with the local size), an
 * equal hash is skipped; paths only the current manifest lists are deleted
 * (not counted). Throws when the local manifest has no files.
 */
export function compareManifests(local: FileManifest | null | undefined, current: FileManifest | null | undefined): Comparison {
  const localFiles = local?.files;
  if (!local || !localFiles) throw new Error('Local manifest is invalid or missing');
  const currentFiles = current?.files;
  const hasExistingManifest = !!currentFiles;
  let filesToUpload = 0;
  let filesToSkip = 0;
  let totalSizeToUpload = 0;
  let changedFilesCount = 0;
  const changedFiles: ChangedFile[] = [];
  const mark = (path: string, action: ChangeAction) => {
    changedFilesCount += 1;
    if (changedFiles.length < MAX_LISTED_CHANGES) changedFiles.push({ path, action });
  };
  for (const path of Object.keys(localFiles)) {
    const info = localFiles[path];
    const listed = !!currentFiles && Object.prototype.hasOwnProperty.call(currentFiles, path);
    if (listed && currentFiles[path]?.hash === info?.hash) {
      filesToSkip += 1;
      continue;
    }
    mark(path, listed ? 'modified' : 'new');
    filesToUpload += 1;
    totalSizeToUpload += info?.size ?? 0;
  }
  if (currentFiles) {
    for (const path of Object.keys(currentFiles)) {
      if (!Object.prototype.hasOwnProperty.call(localFiles, path)) mark(path, 'deleted');
    }
  }
  return { isVerifying: false, filesToUpload, filesToSkip, totalSizeToUpload, changedFiles, changedFilesCount, hasExistingManifest };
}
