// The Builds tab: the list of builds with what each one can do next.
import { Eye, RefreshCw, Rocket, Trash2, Upload } from 'lucide-react';
import type { AdminTabContext } from '../AdminTabContext';
import { ListLoadFailure, primary, secondary } from '../adminUi';
import { toMB, withSeparators } from '../format';

const STATUS_CHIP: Record<string, string> = {
  ready: 'bg-green-500/20 text-green-400',
  deployed: 'bg-emerald-500/20 text-emerald-400',
  generating: 'bg-yellow-500/20 text-yellow-400',
  uploading: 'bg-blue-500/20 text-blue-400',
};
const statusChip = (s: string) => (Object.prototype.hasOwnProperty.call(STATUS_CHIP, s) ? STATUS_CHIP[s] : 'bg-red-500/20 text-red-400');

export function BuildsTab({ ctx }: { ctx: AdminTabContext }) {
  const { builds, actions, loadErrors, reloadList } = ctx;
  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between">
        <h2 className="text-2xl font-bold text-foreground">Build Management</h2>
        <button type="button" className={primary} onClick={actions.openCreate}>
          <Upload className="h-4 w-4" /> Create Build
        </button>
      </div>
      {loadErrors.builds !== undefined ? (
        <ListLoadFailure what="builds" message={loadErrors.builds} onRetry={() => reloadList('builds')} testId="builds" />
      ) : (
        <div className="grid gap-3">
          {builds.map((b) => (
            <div key={b.id} className="glass rounded-lg border border-border/20 p-4" data-testid="build-card" data-build-id={b.id}>
              <div className="flex items-start justify-between gap-4">
                <div className="min-w-0 space-y-1">
                  <div className="flex items-center gap-2">
                    <span className="text-lg font-semibold text-foreground">{b.version}</span>
                    <span className={`rounded px-2 py-0.5 text-xs ${statusChip(b.status)}`} data-testid="build-status">
                      {b.status}
                    </span>
                  </div>
                  <p className="text-sm text-muted-foreground">{b.description}</p>
                  <div className="flex flex-wrap gap-4 text-xs text-muted-foreground">
                    <span data-testid="build-files">{withSeparators(b.file_count ?? 0)} files</span>
                    <span>{toMB(b.total_size)} MB</span>
                    <span>Created by {b.created_by || 'Unknown'}</span>
                    {b.deployed_by && <span>Deployed by {b.deployed_by}</span>}
                  </div>
                </div>
                <div className="flex shrink-0 gap-2">
                  {b.manifest_data && (
                    <button type="button" className={secondary} title="View manifest" aria-label="View manifest" onClick={() => actions.openViewer(b)}>
                      <Eye className="h-4 w-4" />
                    </button>
                  )}
                  {b.status !== 'deployed' && (
                    <>
                      <button
                        type="button"
                        className={secondary}
                        title="Regenerate manifest"
                        aria-label="Regenerate manifest"
                        onClick={() => actions.openRegenerate(b)}
                      >
                        <RefreshCw className="h-4 w-4" />
                      </button>
                      <button type="button" className={primary} onClick={() => actions.openDeploy(b)}>
                        <Rocket className="h-4 w-4" /> Deploy
                      </button>
                      <button type="button" className={secondary} title="Delete build" aria-label="Delete build" onClick={() => actions.openDelete(b)}>
                        <Trash2 className="h-4 w-4" />
                      </button>
                    </>
                  )}
                </div>
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
