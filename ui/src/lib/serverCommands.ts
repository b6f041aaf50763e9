// The command wrappers of the administration and server tools: one call per
// command, the command's result or its rejection text unchanged.
import { invoke, listen, rejectionKind, type UnlistenFn } from './bridge';
import {
  EVENT,
  type DeploymentProgress as WireDeploymentProgress,
  type FileManifest,
  type FtpCredentials,
  type ScanProgress,
  type DialogRejectionKind,
} from './wire';

export type { DeploymentResult, FileInfo, FileManifest, FtpCredentials, ScanProgress } from './wire';

/** A "deployment-progress" payload as the page keeps it: `encrypted` (false for plain FTP) is only in the events. */
export type DeploymentProgress = Omit<WireDeploymentProgress, 'encrypted'> & Partial<Pick<WireDeploymentProgress, 'encrypted'>>;

export const adminApi = {
  checkAdminAccess: () => invoke('check_admin_access'),
  /** Fails with NO_FOLDER_SELECTED, of kind "cancelled", when the player closes the dialog without a choice. */
  selectSourceFolder: () => invoke('select_source_folder'),
  generateManifest: (sourcePath: string, version: string, cdnBaseUrl: string, username: string) =>
    invoke('generate_manifest', { sourcePath, version, cdnBaseUrl, username }),
  saveManifest: (manifest: FileManifest, outputPath: string, username: string) => invoke('save_manifest', { manifest, outputPath, username }),
};

export const deployBuild = (buildId: string, sourcePath: string, manifest: FileManifest, ftpCreds: FtpCredentials, oldManifest: FileManifest | null) =>
  invoke('deploy_build', { buildId, sourcePath, manifest, ftpCreds, oldManifest });

/** Calls the handler with each "deployment-progress" payload; gives the function that stops listening. */
export const onDeploymentProgress = (handler: (progress: DeploymentProgress) => void): Promise<UnlistenFn> =>
  listen(EVENT.DEPLOYMENT_PROGRESS, (e) => handler(e.payload));

/** Calls the handler with each "scan_progress" payload of a manifest generation; gives the function that stops listening. */
export const onScanProgress = (handler: (progress: ScanProgress) => void): Promise<UnlistenFn> => listen(EVENT.SCAN_PROGRESS, (e) => handler(e.payload));

/** The one text a folder picker fails with when the player closes it without a choice. */
export const NO_FOLDER_SELECTED = 'No folder selected';

/** Whether a folder picker's rejection is the player closing it (its kind says so): nothing to report. */
export const pickCancelled = (e: unknown): boolean => rejectionKind(e) === ('cancelled' satisfies DialogRejectionKind);
