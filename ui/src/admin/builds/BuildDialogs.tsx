// The build list's dialogs and the deployment banner. Their state lives
// with the panel rather than the tab, so a deployment goes on (and its
// banner stays) while another tab is open.
import { useState } from 'react';
import { AnimatePresence } from '../../lib/motion';
import type { Build } from '../adminClient';
import type { BuildActions } from '../AdminTabContext';
import { useAdminServices } from '../adminServices';
import { CreateBuildDialog } from './CreateBuildDialog';
import { DeleteBuildDialog } from './DeleteBuildDialog';
import { DeployBanner } from './DeployBanner';
import { DeployDialog } from './DeployDialog';
import { ManifestViewerDialog } from './ManifestViewerDialog';
import { RegenerateDialog } from './RegenerateDialog';
import { useDeployment } from './useDeployment';
import { useCreateBuild, useDeleteBuild, useRegenerateManifest, type BuildPanel } from './useManifestJobs';

export function useBuildDialogs(panel: BuildPanel) {
  const create = useCreateBuild(panel);
  const regenerate = useRegenerateManifest(panel);
  const remove = useDeleteBuild(panel);
  const deployment = useDeployment(panel);
  const [viewerTarget, setViewerTarget] = useState<Build | null>(null);
  const actions: BuildActions = {
    openCreate: () => create.setOpen(true),
    openViewer: (b) => setViewerTarget(b),
    openRegenerate: (b) => regenerate.setTarget(b),
    openDeploy: deployment.open,
    openDelete: (b) => remove.setTarget(b),
  };
  const dialogs = { create, regenerate, remove, deployment, viewerTarget, setViewerTarget, showNotice: panel.showNotice };
  return { actions, dialogs };
}

export function BuildDialogs({
  create,
  regenerate,
  remove,
  deployment,
  viewerTarget,
  setViewerTarget,
  showNotice,
}: ReturnType<typeof useBuildDialogs>['dialogs']) {
  const { adminApi } = useAdminServices();
  return (
    <>
      <CreateBuildDialog job={create} selectFolder={() => adminApi.selectSourceFolder()} onError={(m) => showNotice('error', m)} />
      <RegenerateDialog job={regenerate} />
      <DeleteBuildDialog job={remove} />
      <ManifestViewerDialog target={viewerTarget} onClose={() => setViewerTarget(null)} />
      <DeployDialog deployment={deployment} />
      <AnimatePresence>{deployment.deploying && deployment.deployProgress && <DeployBanner progress={deployment.deployProgress} />}</AnimatePresence>
    </>
  );
}
