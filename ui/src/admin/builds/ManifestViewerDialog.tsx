// The dialog that shows a build's manifest.
import type { Build } from '../adminClient';
import { toMB } from '../format';
import { JsonViewer } from '../JsonViewer';
import { Dialog } from './buildUi';

export function ManifestViewerDialog({ target, onClose }: { target: Build | null; onClose(): void }) {
  return (
    <Dialog
      open={target !== null}
      wide
      title="Manifest Viewer"
      subtitle={target && `${target.version} - ${target.file_count ?? 0} files, ${toMB(target.total_size)} MB`}
      onClose={onClose}
      testId="manifest-viewer"
    >
      {target?.manifest_data ? (
        <JsonViewer data={target.manifest_data} />
      ) : (
        <p className="text-sm text-muted-foreground">No manifest data available for this build.</p>
      )}
    </Dialog>
  );
}
