// The build list's jobs that end in a new or changed manifest (create,
// regenerate) and the deletion, each with the state of its dialog.
import { useState } from 'react';
import type { Build } from '../adminClient';
import type { AdminList, NoticeType } from '../AdminTabContext';
import { useAdminServices, type AdminServices } from '../adminServices';
import { failureText } from '../format';
import { failure, fileCount, type CreateBuildFormValues, type Progress } from './buildUi';
import { log } from '../../lib/log';

/** What the build jobs use of the panel. */
export interface BuildPanel {
  username: string;
  showNotice(type: NoticeType, message: string): void;
  clearNotice(): void;
  loadAdminData(): Promise<void>;
  reloadList(list: AdminList): Promise<boolean>;
}

// The generation's own events move the bar while it hashes.
async function followScan(onScanProgress: AdminServices['onScanProgress'], set: (p: Progress) => void): Promise<() => void> {
  let seen = -1;
  try {
    return await onScanProgress((p) => {
      // Hashing jobs finish in any order: a lower count may come late.
      if (p.files_processed < seen) return;
      seen = p.files_processed;
      set({ percentage: p.percentage, currentFile: p.current_file, filesProcessed: p.files_processed, totalFiles: p.total_files });
    });
  } catch (error) {
    log.error('Failed to listen to scan progress:', error);
    return () => {};
  }
}

export function useCreateBuild({ username, showNotice, clearNotice, loadAdminData }: BuildPanel) {
  const services = useAdminServices();
  const [open, setOpen] = useState(false);
  const [progress, setProgress] = useState<{ isGenerating: boolean } & Progress>({ isGenerating: false });

  const create = async (form: CreateBuildFormValues) => {
    clearNotice();
    setProgress({ isGenerating: true, percentage: 0 });
    log.info('Generating manifest from source path:', form.sourcePath);
    setProgress({ isGenerating: true, percentage: 10, currentFile: 'Starting manifest generation...' });
    const stop = await followScan(services.onScanProgress, (p) => setProgress((b) => (b.isGenerating ? { isGenerating: true, ...p } : b)));
    try {
      const cdn = services.changelogCdnUrl();
      const manifest = await services.adminApi.generateManifest(form.sourcePath, form.version, cdn, username);
      log.info('Manifest generated successfully:', manifest);
      const created = await services.client.createBuild({
        version: form.version,
        source_path: form.sourcePath,
        description: form.description,
        cdn_base_url: cdn,
        manifest_data: manifest,
        file_count: fileCount(manifest),
        total_size: manifest.total_size,
      });
      log.info('Build created successfully:', created);
      setOpen(false);
      setProgress({ isGenerating: false });
      await loadAdminData();
    } catch (error) {
      log.error('Failed to create build:', error);
      showNotice('error', failure('Failed to create build', error));
      setProgress({ isGenerating: false });
    } finally {
      stop();
    }
  };
  return { open, setOpen, progress, create };
}
export type CreateBuildJob = ReturnType<typeof useCreateBuild>;

export function useRegenerateManifest({ username, showNotice, clearNotice, loadAdminData }: BuildPanel) {
  const services = useAdminServices();
  const [target, setTarget] = useState<Build | null>(null);
  const [progress, setProgress] = useState<{ isRegenerating: boolean } & Progress>({ isRegenerating: false });

  const regenerate = async (build: Build) => {
    clearNotice();
    setProgress({ isRegenerating: true, percentage: 0 });
    log.info('Regenerating manifest for build:', build.version);
    setProgress({ isRegenerating: true, percentage: 10, currentFile: 'Starting manifest regeneration...' });
    const stop = await followScan(services.onScanProgress, (p) =>
      setProgress((r) => (r.isRegenerating ? { isRegenerating: true, percentage: p.percentage, currentFile: p.currentFile } : r)),
    );
    try {
      const manifest = await services.adminApi.generateManifest(build.source_path, build.version, services.changelogCdnUrl(), username);
      log.info('Manifest regenerated successfully:', manifest);
      await services.client.updateBuildManifest(build.id, { manifest_data: manifest, file_count: fileCount(manifest), total_size: manifest.total_size });
      log.info('Build manifest updated successfully');
      setTarget(null);
      setProgress({ isRegenerating: false });
      await loadAdminData();
    } catch (error) {
      log.error('Failed to regenerate manifest:', error);
      showNotice('error', failure('Failed to regenerate manifest', error));
      setProgress({ isRegenerating: false });
    } finally {
      stop();
    }
  };
  return { target, setTarget, progress, regenerate };
}
export type RegenerateJob = ReturnType<typeof useRegenerateManifest>;

export function useDeleteBuild({ showNotice, reloadList }: BuildPanel) {
  const { client } = useAdminServices();
  const [target, setTarget] = useState<Build | null>(null);

  const remove = async (build: Build) => {
    try {
      await client.deleteBuild(build.id);
    } catch (error) {
      log.error('Failed to delete build:', error);
      showNotice('error', failureText('Failed to delete build', error));
      return;
    }
    // The build is gone whether or not the list then loads; a list that
    // does not load says so in the tab.
    setTarget(null);
    showNotice('success', 'Build deleted successfully!');
    await reloadList('builds');
  };
  return { target, setTarget, remove };
}
export type DeleteJob = ReturnType<typeof useDeleteBuild>;
