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

const hasOwn = Object.prototype.hasOwnProperty;
const objectPrototype = Object.prototype;

/**
 * Compares by hash: a local path missing from the current manifest is new, a
 * different hash is modified (both counted to upload with the local size), an
 * equal hash is skipped; paths only the current manifest lists are deleted
 * (not counted). Throws when the local manifest has no files.
 *
 * A manifest of 100,000 files is a dictionary-mode object whose key listing
 * (sorted by insertion inside the engine) costs more than everything else, so
 * each side's keys are listed once and nothing is looked up twice: the
 * deleted paths are counted as the current paths the local side did not
 * match, and the current side is walked only while the list of 50 has room.
 */
export function compareManifests(local: FileManifest | null | undefined, current: FileManifest | null | undefined): Comparison {
  const localFiles = local?.files;
  if (!local || !localFiles) throw new Error('Local manifest is invalid or missing');
  const currentFiles = current?.files;
  const hasExistingManifest = !!currentFiles;
  let filesToUpload = 0;
  let filesToSkip = 0;
  let totalSizeToUpload = 0;
  // Local paths the current manifest lists.
  let matched = 0;
  const changedFiles: ChangedFile[] = [];
  const localPaths = Object.keys(localFiles);
  for (let i = 0; i < localPaths.length; i++) {
    const path = localPaths[i];
    const info = localFiles[path];
    const old = currentFiles ? currentFiles[path] : undefined;
    // One lookup; only a value that could be inherited from Object.prototype
    // (a function, or the prototype itself through "__proto__") is checked.
    const listed = old !== undefined && ((typeof old !== 'function' && old !== objectPrototype) || hasOwn.call(currentFiles, path));
    if (listed) {
      matched += 1;
      if (old?.hash === info?.hash) {
        filesToSkip += 1;
        continue;
      }
    }
    if (changedFiles.length < MAX_LISTED_CHANGES) changedFiles.push({ path, action: listed ? 'modified' : 'new' });
    filesToUpload += 1;
    totalSizeToUpload += info?.size ?? 0;
  }
  let deleted = 0;
  if (currentFiles) {
    const currentPaths = Object.keys(currentFiles);
    deleted = currentPaths.length - matched;
    for (let i = 0, found = 0; found < deleted && changedFiles.length < MAX_LISTED_CHANGES && i < currentPaths.length; i++) {
      const path = currentPaths[i];
      if (!hasOwn.call(localFiles, path)) {
        found += 1;
        changedFiles.push({ path, action: 'deleted' });
      }
    }
  }
  return {
    isVerifying: false,
    filesToUpload,
    filesToSkip,
    totalSizeToUpload,
    changedFiles,
    changedFilesCount: filesToUpload + deleted,
    hasExistingManifest,
  };
}
