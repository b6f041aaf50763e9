// The dialog that compares a build with the CDN's manifest and starts its
// deployment.
import { RefreshCw } from 'lucide-react';
import { primary, secondary } from '../adminUi';
import { toMB, withSeparators } from '../format';
import { Dialog } from './buildUi';
import type { Deployment } from './useDeployment';

export function DeployDialog({ deployment }: { deployment: Deployment }) {
  const { deployTarget: target, verification, deploying } = deployment;
  return (
    <Dialog
      open={deployment.deployDialogOpen && target !== null}
      wide
      title="Deployment Verification"
      subtitle={<>Verify deployment for {target?.version}</>}
      onClose={deployment.close}
      closeDisabled={verification?.isVerifying}
      testId="deploy-dialog"
    >
      {target && !verification && (
        <button type="button" className={primary} onClick={() => deployment.verifyDeployment(target)}>
          Start Verification
        </button>
      )}
      {verification?.isVerifying && (
        <div className="flex flex-col items-center gap-2 py-6 text-sm text-foreground">
          <RefreshCw className="h-6 w-6 animate-spin" />
          <div>Verifying deployment...</div>
          <div className="text-muted-foreground">Comparing with existing CDN manifest</div>
        </div>
      )}
      {verification && !verification.isVerifying && (
        <div className="space-y-4 text-sm text-foreground" data-testid="verification-results">
          <div className="rounded-md border border-border/20 p-3">
            <div className="font-medium">Verification Results</div>
            <div>
              {verification.filesToSkip > 0
                ? `Found existing CDN manifest with ${withSeparators(verification.filesToSkip)} unchanged files.`
                : 'No existing CDN manifest found - this appears to be the first deployment.'}
            </div>
          </div>
          <div className="grid grid-cols-3 gap-3">
            <Tile title="Files to Skip" value={withSeparators(verification.filesToSkip)} note="Unchanged files" testId="tile-skip" />
            <Tile title="Files to Upload" value={withSeparators(verification.filesToUpload)} note="New or modified files" testId="tile-upload" />
            <Tile title="Upload Size" value={`${toMB(verification.totalSizeToUpload)} MB`} note="Total data to transfer" testId="tile-size" />
          </div>
          {verification.changedFiles.length > 0 && (
            <div>
              <div className="mb-2 font-medium">Changed Files (showing first 50)</div>
              <div className="max-h-64 space-y-1 overflow-y-auto">
                {verification.changedFiles.map((f) => (
                  <div key={`${f.action}:${f.path}`} className="flex items-center gap-2" data-testid="changed-file">
                    <span
                      className={`rounded px-2 py-0.5 text-xs ${f.action === 'new' ? 'bg-green-500/20 text-green-400' : f.action === 'modified' ? 'bg-blue-500/20 text-blue-400' : 'bg-red-500/20 text-red-400'}`}
                    >
                      {f.action}
                    </span>
                    <span className="truncate font-mono text-xs">{f.path}</span>
                  </div>
                ))}
              </div>
            </div>
          )}
          <div className="flex justify-end gap-2">
            <button type="button" className={secondary} disabled={deploying} onClick={deployment.close}>
              Cancel
            </button>
            <button type="button" className={primary} disabled={deploying} onClick={deployment.runDeployment}>
              {deploying ? (
                <>
                  <RefreshCw className="h-4 w-4 animate-spin" /> Deploying...
                </>
              ) : (
                'Deploy Files'
              )}
            </button>
          </div>
        </div>
      )}
    </Dialog>
  );
}

function Tile({ title, value, note, testId }: { title: string; value: string; note: string; testId: string }) {
  return (
    <div className="rounded-md border border-border/20 p-3" data-testid={testId}>
      <div className="text-xs text-muted-foreground">{title}</div>
      <div className="text-2xl font-bold">{value}</div>
      <div className="text-xs text-muted-foreground">{note}</div>
    </div>
  );
}
