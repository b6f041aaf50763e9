// A deployment from its first step to its outcome: the build chosen, the
// dialog open on it, the comparison with the CDN's manifest, the upload
// running with its progress events, and the notice that tells how it ended.
import { useEffect, useRef, useState } from 'react';
import type { Build } from '../adminClient';
import { useAdminServices } from '../adminServices';
import { errorMessage } from '../format';
import { compareManifests, type Verification } from '../verification';
import type { DeploymentProgress, FileManifest } from '../../lib/serverCommands';
import { failure } from './buildUi';
import { UNENCRYPTED_WARNING } from './DeployBanner';
import type { BuildPanel } from './useManifestJobs';
import { log } from '../../lib/log';
import { CA_FILE_HINT, untrustedCertificate } from '../../lib/trust';

// The command's own rejection already begins with the words; they are said
// once.
const FAILED = 'Deployment failed: ';
function deploymentFailed(why: string | null | undefined): string {
  if (!why) return FAILED + 'Unknown error';
  return why.startsWith(FAILED) ? why : FAILED + why;
}

export function useDeployment({ username, showNotice, loadAdminData }: Pick<BuildPanel, 'username' | 'showNotice' | 'loadAdminData'>) {
  const services = useAdminServices();
  const { client, onDeploymentProgress } = services;
  const [target, setTarget] = useState<Build | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [verification, setVerification] = useState<Verification | null>(null);
  const [deploying, setDeploying] = useState(false);
  const [progress, setProgress] = useState<DeploymentProgress | null>(null);
  // Whether an event of this deployment said it runs in plain FTP; the
  // outcome notice repeats it after the banner has gone.
  const plainSeen = useRef(false);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    onDeploymentProgress((p) => {
      if (p.encrypted === false) plainSeen.current = true;
      setProgress(p);
    }).then(
      (un) => (gone ? un() : (unlisten = un)),
      (error) => log.error('Failed to listen to deployment progress:', error),
    );
    return () => {
      gone = true;
      if (unlisten) unlisten();
    };
  }, [onDeploymentProgress]);

  const open = (b: Build) => {
    setTarget(b);
    setVerification(null);
    setDialogOpen(true);
  };

  const close = () => {
    setDialogOpen(false);
    setTarget(null);
    setVerification(null);
  };

  const verify = async (build: Build) => {
    setVerification({ isVerifying: true, filesToUpload: 0, filesToSkip: 0, totalSizeToUpload: 0, changedFiles: [] });
    log.info('Verifying deployment for build:', build.version);
    try {
      const current = await client.getCdnManifest();
      log.info('CDN Manifest:', current);
      log.info('Local Manifest files count:', Object.keys(build.manifest_data?.files ?? {}).length);
      if (!current?.files) log.info('No existing CDN manifest found - all files will be uploaded as new');
      else {
        log.info('Existing CDN manifest found - comparing files...');
        log.info('CDN files count:', Object.keys(current.files).length);
      }
      const result = compareManifests(build.manifest_data, current);
      const { changedFilesCount, hasExistingManifest, ...kept } = result;
      setVerification(kept);
      log.info('Deployment verification completed:', {
        filesToUpload: result.filesToUpload,
        filesToSkip: result.filesToSkip,
        totalSizeToUpload: result.totalSizeToUpload,
        changedFilesCount,
        hasExistingManifest,
      });
    } catch (error) {
      log.error('Failed to verify deployment:', error);
      showNotice('error', failure('Failed to verify deployment', error));
      close();
    }
  };

  const setStatus = (status: string) => setProgress((p) => (p ? { ...p, status } : p));

  const run = async () => {
    const build = target;
    if (!build || !verification) return;
    setDeploying(true);
    plainSeen.current = false;
    setProgress({
      status: 'Initializing deployment...',
      current_file: '',
      files_uploaded: 0,
      total_files: verification.filesToUpload,
      bytes_uploaded: 0,
      total_bytes: verification.totalSizeToUpload,
    });
    setDialogOpen(false);
    try {
      setStatus('Getting FTP credentials...');
      const creds = await client.getFtpCredentials();
      setStatus('Getting current manifest...');
      const current = await client.getCdnManifest();
      setStatus('Starting file deployment...');
      const result = await services.deployBuild(build.id, build.source_path, build.manifest_data as FileManifest, creds, current ?? null);
      if (result.success) {
        try {
          await client.updateBuildStatus(build.id, 'deployed', username);
        } catch (error) {
          log.error('Failed to update build status to deployed:', error);
        }
        showNotice(
          'success',
          `Deployment completed successfully! ${result.files_uploaded} files uploaded, ${result.files_deleted} files deleted.` +
            (plainSeen.current ? ` ${UNENCRYPTED_WARNING}` : ''),
        );
        setTarget(null);
        setVerification(null);
        await loadAdminData();
      } else {
        showNotice('error', deploymentFailed(result.error));
      }
    } catch (error) {
      showNotice(
        'error',
        untrustedCertificate(error)
          ? `${FAILED}the FTP server's certificate is not trusted, so nothing was uploaded. ${CA_FILE_HINT} (${errorMessage(error)})`
          : deploymentFailed(errorMessage(error)),
      );
    } finally {
      setDeploying(false);
      setProgress(null);
    }
  };

  return { target, dialogOpen, verification, deploying, progress, open, close, verify, run };
}
export type Deployment = ReturnType<typeof useDeployment>;
