// The administration panel: its tabs, the data it loads, its notices, the
// build list with its dialogs, the manifest viewer and the deployment.
//
// A tab is one entry of ADMIN_TABS: its id, label, icon and a render
// function that gets the panel's shared context (lists, loaders, notices).
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentProps } from 'react';
import { AnimatePresence, motion } from '../lib/motion';
import { AlertTriangle, Eye, FileText, Package, RefreshCw, Rocket, Settings, Shield, ShieldAlert, Trash2, Upload, Users, X } from 'lucide-react';
import { useFrameServices, useStoreValue } from '../app/services';
import { adminRestClient, type AdminRestClient, type AdminUser, type Build, type ChangelogEntry } from './adminClient';
import {
  adminApi as defaultAdminApi,
  deployBuild as defaultDeployBuild,
  onDeploymentProgress as defaultOnDeploymentProgress,
  onScanProgress as defaultOnScanProgress,
  type DeploymentProgress,
  type FileManifest,
} from '../lib/serverCommands';
import { shellAddresses } from '../lib/bridge';
import { Dialog as SharedDialog, btn, danger, primary, secondary } from './adminUi';
import { compareManifests, type Verification } from './verification';
import { errorMessage, failureText, toMB, withSeparators } from './format';
import { JsonViewer } from './JsonViewer';
import { useHealthCheck } from './health';
import { UsersTab } from './UsersTab';
import { GmTasks } from './GmTasks';
import { ChangelogTab } from './ChangelogTab';
import { SettingsTab } from './SettingsTab';
import type { AdminTab, AdminTabContext, AdminTabId, BuildActions, NoticeType } from './AdminTabContext';

export type { AdminTab, AdminTabContext, AdminTabId, BuildActions, NoticeType } from './AdminTabContext';

export const NOTICE_MS = 5000;

export const UNENCRYPTED_WARNING = 'Not encrypted: the FTP server offers no TLS, so the password and the files travel in plain FTP.';

export interface Notice {
  type: NoticeType;
  message: string;
  visible: true;
}

/** The tabs in the order shown; the next ones replace their placeholders. */
export const ADMIN_TABS: AdminTab[] = [
  { id: 'builds', label: 'Build Management', icon: Package, render: (ctx) => <BuildsTab ctx={ctx} /> },
  { id: 'changelog', label: 'Changelog', icon: FileText, render: (ctx) => <ChangelogTab ctx={ctx} /> },
  { id: 'users', label: 'Users', icon: Users, render: (ctx) => <UsersTab ctx={ctx} /> },
  { id: 'settings', label: 'Settings', icon: Settings, render: (ctx) => <SettingsTab ctx={ctx} /> },
  { id: 'gmTasks', label: 'GM Tasks', icon: Shield, render: (ctx) => <GmTasks client={ctx.client} /> },
];

/** What the panel calls; the shell's by default, stand-ins in tests. */
export interface AdminPanelDeps {
  client: AdminRestClient;
  adminApi: Pick<typeof defaultAdminApi, 'selectSourceFolder' | 'generateManifest'>;
  deployBuild: typeof defaultDeployBuild;
  onDeploymentProgress: typeof defaultOnDeploymentProgress;
  onScanProgress: typeof defaultOnScanProgress;
  /** Where changelog.json is served: the prefix of a generated manifest's file addresses. */
  changelogCdnUrl(): string;
}

const defaultDeps: AdminPanelDeps = {
  client: adminRestClient,
  adminApi: defaultAdminApi,
  deployBuild: defaultDeployBuild,
  onDeploymentProgress: defaultOnDeploymentProgress,
  onScanProgress: defaultOnScanProgress,
  changelogCdnUrl: () => shellAddresses().changelog,
};

/** "What failed: why", the why being the rejection's own text when it has one. */
const failure = (what: string, error: unknown) => failureText(what, error, '. Please check the console for details.');

/**
 * The notice shown now. A new one replaces it at once; each notice has its
 * own timer, which removes that notice only, so a notice always stays its
 * full time however soon another one follows it.
 */
export function useNotice() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);
  const showNotice = useCallback((type: NoticeType, message: string) => {
    stopTimer();
    const mine: Notice = { type, message, visible: true };
    setNotice(mine);
    timer.current = setTimeout(() => {
      timer.current = null;
      setNotice((shown) => (shown === mine ? null : shown));
    }, NOTICE_MS);
  }, []);
  // A new try takes away what the last one said, so a stale failure never
  // stands beside its success.
  const clearNotice = useCallback(() => {
    stopTimer();
    setNotice(null);
  }, []);
  return { notice, showNotice, clearNotice };
}

// The builds' dialogs close only through their own buttons, and a wide one
// is wider than the tabs' (the manifest viewer needs the room).
function Dialog(props: ComponentProps<typeof SharedDialog>) {
  return <SharedDialog wideClass="max-w-5xl" closeOnBackdrop={false} {...props} />;
}

const STATUS_CHIP: Record<string, string> = {
  ready: 'bg-green-500/20 text-green-400',
  deployed: 'bg-emerald-500/20 text-emerald-400',
  generating: 'bg-yellow-500/20 text-yellow-400',
  uploading: 'bg-blue-500/20 text-blue-400',
};
const statusChip = (s: string) => (Object.prototype.hasOwnProperty.call(STATUS_CHIP, s) ? STATUS_CHIP[s] : 'bg-red-500/20 text-red-400');

interface Progress {
  percentage?: number;
  currentFile?: string;
  filesProcessed?: number;
  totalFiles?: number;
}

function ProgressBox({ label, progress }: { label: string; progress: Progress }) {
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

export interface CreateBuildFormValues {
  version: string;
  sourcePath: string;
  description: string;
}

export function CreateBuildForm({
  onSubmit,
  onCancel,
  progress,
  selectFolder,
  onError,
}: {
  onSubmit(form: CreateBuildFormValues): void;
  onCancel(): void;
  progress: { isGenerating: boolean } & Progress;
  selectFolder(): Promise<string>;
  /** Shows a failure in the page. */
  onError(message: string): void;
}) {
  const [version, setVersion] = useState('');
  const [sourcePath, setSourcePath] = useState('');
  const [description, setDescription] = useState('');
  const [selecting, setSelecting] = useState(false);
  const browse = async () => {
    setSelecting(true);
    try {
      setSourcePath(await selectFolder());
    } catch (error) {
      console.error('Failed to select source folder:', error);
      if (!errorMessage(error).includes('No folder selected')) onError(failure('Failed to select source folder', error));
    } finally {
      setSelecting(false);
    }
  };
  const field = 'w-full rounded-md border border-border/40 bg-background/60 px-3 py-2 text-sm text-foreground';
  return (
    <form
      className="space-y-4"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit({ version, sourcePath, description });
      }}
    >
      <label className="block space-y-1 text-sm text-foreground">
        <span>Version</span>
        <input className={field} value={version} placeholder="e.g., 3.3.5.12340" onChange={(e) => setVersion(e.target.value)} name="version" />
      </label>
      <div className="space-y-1 text-sm text-foreground">
        <span>Source Path</span>
        <div className="flex gap-2">
          <input className={field} value={sourcePath} readOnly placeholder="Select game files directory..." name="sourcePath" />
          <button type="button" className={secondary} onClick={browse} disabled={selecting}>
            {selecting ? 'Selecting...' : 'Browse'}
          </button>
        </div>
        {sourcePath && <div className="text-xs text-muted-foreground">Selected: {sourcePath}</div>}
      </div>
      <label className="block space-y-1 text-sm text-foreground">
        <span>Description</span>
        <textarea className={field} rows={3} value={description} placeholder="Build description..." onChange={(e) => setDescription(e.target.value)} name="description" />
      </label>
      {progress.isGenerating && <ProgressBox label="Generating manifest..." progress={progress} />}
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={onCancel} disabled={progress.isGenerating}>
          Cancel
        </button>
        <button type="submit" className={primary} disabled={!version || !sourcePath || progress.isGenerating}>
          {progress.isGenerating ? 'Generating...' : 'Create Build'}
        </button>
      </div>
    </form>
  );
}

// The command's own rejection already begins with the words; they are said
// once.
const FAILED = 'Deployment failed: ';
function deploymentFailed(why: string | null | undefined): string {
  if (!why) return FAILED + 'Unknown error';
  return why.startsWith(FAILED) ? why : FAILED + why;
}

export function DeployBanner({ progress }: { progress: DeploymentProgress }) {
  // By bytes, which move within a file too (the events come every 100 ms
  // during a large one); by files when there are no bytes to count.
  const pct =
    progress.total_bytes > 0
      ? (Math.min(progress.bytes_uploaded, progress.total_bytes) * 100) / progress.total_bytes
      : progress.total_files > 0
        ? (progress.files_uploaded * 100) / progress.total_files
        : 0;
  return (
    // The motion sets the element's own transform, so the centring is done
    // by a flex box around it rather than by translate classes on it.
    <motion.div
      className="pointer-events-none fixed inset-0 z-[9500] flex items-center justify-center p-4"
      initial={{ y: -200, opacity: 0 }}
      animate={{ y: 0, opacity: 1 }}
      exit={{ y: -200, opacity: 0 }}
      transition={{ duration: 0.15, ease: 'easeOut' }}
      data-testid="deploy-banner"
    >
      <div className="glass pointer-events-auto w-full max-w-2xl space-y-2 rounded-lg border border-border/20 p-4 shadow-2xl">
        <div className="flex items-center gap-2 font-semibold text-foreground">
          <RefreshCw className="h-4 w-4 animate-spin" /> Deploying Build...
        </div>
        <div className="text-sm text-foreground" data-testid="deploy-status">
          {progress.status}
        </div>
        {progress.encrypted === false && (
          <div className="flex items-center gap-2 rounded border border-yellow-500/50 bg-yellow-500/10 px-2 py-1 text-xs text-yellow-300" data-testid="deploy-unencrypted">
            <ShieldAlert className="h-4 w-4 shrink-0" /> {UNENCRYPTED_WARNING}
          </div>
        )}
        {progress.current_file !== '' && <div className="truncate text-xs text-muted-foreground">Current: {progress.current_file}</div>}
        <div className="h-2 overflow-hidden rounded-full bg-slate-700">
          <div className="h-2 rounded-full bg-blue-500" style={{ width: `${pct}%` }} data-testid="deploy-bar" />
        </div>
        {progress.total_bytes > 0 && (
          <div className="text-xs text-muted-foreground">
            {toMB(progress.bytes_uploaded)} MB /{toMB(progress.total_bytes)} MB uploaded
          </div>
        )}
      </div>
    </motion.div>
  );
}

function BuildsTab({ ctx }: { ctx: AdminTabContext }) {
  const { builds, actions } = ctx;
  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between">
        <h2 className="text-2xl font-bold text-foreground">Build Management</h2>
        <button type="button" className={primary} onClick={actions.openCreate}>
          <Upload className="h-4 w-4" /> Create Build
        </button>
      </div>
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
                    <button type="button" className={secondary} title="Regenerate manifest" aria-label="Regenerate manifest" onClick={() => actions.openRegenerate(b)}>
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
    </div>
  );
}


const fileCount = (m: FileManifest) => Object.keys(m.files ?? {}).length;

export function AdminPanel({ onClose: _onClose, deps: given }: { onClose?(): void; deps?: Partial<AdminPanelDeps> }) {
  const deps = useMemo(() => ({ ...defaultDeps, ...given }), [given]);
  const { client } = deps;
  const services = useFrameServices();
  const username = useStoreValue(services.auth, (s) => s.user?.username ?? '');

  const [builds, setBuilds] = useState<Build[]>([]);
  const [changelogEntries, setChangelogEntries] = useState<ChangelogEntry[]>([]);
  const [users, setUsers] = useState<AdminUser[]>([]);
  const [activeTab, setActiveTab] = useState<AdminTabId>('builds');
  const { notice, showNotice, clearNotice } = useNotice();
  const health = useHealthCheck(client);

  const [buildProgress, setBuildProgress] = useState<{ isGenerating: boolean } & Progress>({ isGenerating: false });
  const [regenerateProgress, setRegenerateProgress] = useState<{ isRegenerating: boolean } & Progress>({ isRegenerating: false });
  const [createOpen, setCreateOpen] = useState(false);
  const [regenerateTarget, setRegenerateTarget] = useState<Build | null>(null);
  const [viewerTarget, setViewerTarget] = useState<Build | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<Build | null>(null);

  const [deployTarget, setDeployTarget] = useState<Build | null>(null);
  const [deployDialogOpen, setDeployDialogOpen] = useState(false);
  const [verification, setVerification] = useState<Verification | null>(null);
  const [deploying, setDeploying] = useState(false);
  const [deployProgress, setDeployProgress] = useState<DeploymentProgress | null>(null);
  // Whether an event of this deployment said it runs in plain FTP; the
  // outcome notice repeats it after the banner has gone.
  const plainSeen = useRef(false);

  const loadAdminData = useCallback(async () => {
    console.log('Loading admin data...');
    console.log('Fetching builds, changelog entries, and users...');
    try {
      const [b, c, u] = await Promise.all([client.getBuilds(), client.getChangelogEntries(), client.getUsers()]);
      console.log('Loaded builds:', b);
      console.log('Loaded changelog entries:', c);
      console.log('Loaded users:', u);
      console.log('Changelog entries count:', c?.length ?? 0);
      setBuilds(b ?? []);
      setChangelogEntries(c ?? []);
      setUsers(u ?? []);
    } catch (error) {
      console.error('Failed to load admin data:', error);
      console.error('Error details:', errorMessage(error), error instanceof Error ? error.stack : undefined);
      showNotice('error', `Failed to load admin data: ${errorMessage(error) || 'unknown error'}. Please try refreshing.`);
    }
  }, [client, showNotice]);

  useEffect(() => {
    void loadAdminData();
    let unlisten: (() => void) | null = null;
    let gone = false;
    deps.onDeploymentProgress((p) => {
      if (p.encrypted === false) plainSeen.current = true;
      setDeployProgress(p);
    }).then(
      (un) => (gone ? un() : (unlisten = un)),
      (error) => console.error('Failed to listen to deployment progress:', error),
    );
    return () => {
      gone = true;
      if (unlisten) unlisten();
    };
  }, [loadAdminData, deps]);

  // The generation's own events move the bar while it hashes.
  const followScan = async (set: (p: Progress) => void): Promise<() => void> => {
    let seen = -1;
    try {
      return await deps.onScanProgress((p) => {
        // Hashing jobs finish in any order: a lower count may come late.
        if (p.files_processed < seen) return;
        seen = p.files_processed;
        set({ percentage: p.percentage, currentFile: p.current_file, filesProcessed: p.files_processed, totalFiles: p.total_files });
      });
    } catch (error) {
      console.error('Failed to listen to scan progress:', error);
      return () => {};
    }
  };

  const createBuild = async (form: CreateBuildFormValues) => {
    clearNotice();
    setBuildProgress({ isGenerating: true, percentage: 0 });
    console.log('Generating manifest from source path:', form.sourcePath);
    setBuildProgress({ isGenerating: true, percentage: 10, currentFile: 'Starting manifest generation...' });
    const stop = await followScan((p) => setBuildProgress((b) => (b.isGenerating ? { isGenerating: true, ...p } : b)));
    try {
      const cdn = deps.changelogCdnUrl();
      const manifest = await deps.adminApi.generateManifest(form.sourcePath, form.version, cdn, username);
      console.log('Manifest generated successfully:', manifest);
      const created = await client.createBuild({
        version: form.version,
        source_path: form.sourcePath,
        description: form.description,
        cdn_base_url: cdn,
        manifest_data: manifest,
        file_count: fileCount(manifest),
        total_size: manifest.total_size,
      });
      console.log('Build created successfully:', created);
      setCreateOpen(false);
      setBuildProgress({ isGenerating: false });
      await loadAdminData();
    } catch (error) {
      console.error('Failed to create build:', error);
      showNotice('error', failure('Failed to create build', error));
      setBuildProgress({ isGenerating: false });
    } finally {
      stop();
    }
  };

  const regenerate = async (build: Build) => {
    clearNotice();
    setRegenerateProgress({ isRegenerating: true, percentage: 0 });
    console.log('Regenerating manifest for build:', build.version);
    setRegenerateProgress({ isRegenerating: true, percentage: 10, currentFile: 'Starting manifest regeneration...' });
    const stop = await followScan((p) =>
      setRegenerateProgress((r) => (r.isRegenerating ? { isRegenerating: true, percentage: p.percentage, currentFile: p.currentFile } : r)),
    );
    try {
      const manifest = await deps.adminApi.generateManifest(build.source_path, build.version, deps.changelogCdnUrl(), username);
      console.log('Manifest regenerated successfully:', manifest);
      await client.updateBuildManifest(build.id, { manifest_data: manifest, file_count: fileCount(manifest), total_size: manifest.total_size });
      console.log('Build manifest updated successfully');
      setRegenerateTarget(null);
      setRegenerateProgress({ isRegenerating: false });
      await loadAdminData();
    } catch (error) {
      console.error('Failed to regenerate manifest:', error);
      showNotice('error', failure('Failed to regenerate manifest', error));
      setRegenerateProgress({ isRegenerating: false });
    } finally {
      stop();
    }
  };

  const deleteBuild = async (build: Build) => {
    try {
      await client.deleteBuild(build.id);
      setDeleteTarget(null);
      setBuilds((await client.getBuilds()) ?? []);
      showNotice('success', 'Build deleted successfully!');
    } catch (error) {
      console.error('Failed to delete build:', error);
      showNotice('error', failureText('Failed to delete build', error));
    }
  };

  const closeDeploy = () => {
    setDeployDialogOpen(false);
    setDeployTarget(null);
    setVerification(null);
  };

  const verifyDeployment = async (build: Build) => {
    setVerification({ isVerifying: true, filesToUpload: 0, filesToSkip: 0, totalSizeToUpload: 0, changedFiles: [] });
    console.log('Verifying deployment for build:', build.version);
    try {
      const current = await client.getCdnManifest();
      console.log('CDN Manifest:', current);
      console.log('Local Manifest files count:', Object.keys(build.manifest_data?.files ?? {}).length);
      if (!current?.files) console.log('No existing CDN manifest found - all files will be uploaded as new');
      else {
        console.log('Existing CDN manifest found - comparing files...');
        console.log('CDN files count:', Object.keys(current.files).length);
      }
      const result = compareManifests(build.manifest_data, current);
      const { changedFilesCount, hasExistingManifest, ...kept } = result;
      setVerification(kept);
      console.log('Deployment verification completed:', {
        filesToUpload: result.filesToUpload,
        filesToSkip: result.filesToSkip,
        totalSizeToUpload: result.totalSizeToUpload,
        changedFilesCount,
        hasExistingManifest,
      });
    } catch (error) {
      console.error('Failed to verify deployment:', error);
      showNotice('error', failure('Failed to verify deployment', error));
      closeDeploy();
    }
  };

  const setStatus = (status: string) => setDeployProgress((p) => (p ? { ...p, status } : p));

  const runDeployment = async () => {
    const build = deployTarget;
    if (!build || !verification) return;
    setDeploying(true);
    plainSeen.current = false;
    setDeployProgress({
      status: 'Initializing deployment...',
      current_file: '',
      files_uploaded: 0,
      total_files: verification.filesToUpload,
      bytes_uploaded: 0,
      total_bytes: verification.totalSizeToUpload,
    });
    setDeployDialogOpen(false);
    try {
      setStatus('Getting FTP credentials...');
      const creds = await client.getFtpCredentials();
      setStatus('Getting current manifest...');
      const current = await client.getCdnManifest();
      setStatus('Starting file deployment...');
      const result = await deps.deployBuild(build.id, build.source_path, build.manifest_data as FileManifest, creds, current ?? null);
      if (result.success) {
        try {
          await client.updateBuildStatus(build.id, 'deployed', username);
        } catch (error) {
          console.error('Failed to update build status to deployed:', error);
        }
        showNotice(
          'success',
          `Deployment completed successfully! ${result.files_uploaded} files uploaded, ${result.files_deleted} files deleted.` +
            (plainSeen.current ? ` ${UNENCRYPTED_WARNING}` : ''),
        );
        setDeployTarget(null);
        setVerification(null);
        await loadAdminData();
      } else {
        showNotice('error', deploymentFailed(result.error));
      }
    } catch (error) {
      showNotice('error', deploymentFailed(errorMessage(error)));
    } finally {
      setDeploying(false);
      setDeployProgress(null);
    }
  };

  const actions: BuildActions = {
    openCreate: () => setCreateOpen(true),
    openViewer: (b) => setViewerTarget(b),
    openRegenerate: (b) => setRegenerateTarget(b),
    openDeploy: (b) => {
      setDeployTarget(b);
      setVerification(null);
      setDeployDialogOpen(true);
    },
    openDelete: (b) => setDeleteTarget(b),
  };

  const ctx: AdminTabContext = { client, builds, setBuilds, changelogEntries, setChangelogEntries, users, setUsers, loadAdminData, showNotice, username, actions, health };
  const tab = ADMIN_TABS.find((t) => t.id === activeTab) ?? ADMIN_TABS[0];

  return (
    <div className="flex h-full flex-col gap-4 overflow-y-auto p-6" data-testid="admin-panel">
      <div className="flex flex-wrap gap-2" role="tablist">
        {ADMIN_TABS.map((t) => {
          const Icon = t.icon;
          return (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={t.id === activeTab}
              data-tab={t.id}
              onClick={() => setActiveTab(t.id)}
              className={`${btn} ${t.id === activeTab ? 'bg-primary text-primary-foreground' : 'text-muted-foreground hover:bg-muted/40'}`}
            >
              <Icon className="h-4 w-4" /> {t.label}
            </button>
          );
        })}
      </div>

      {notice && (
        // Above the dialogs and the banner: a failure inside a dialog is
        // told where the administrator is looking.
        <div className="pointer-events-none fixed inset-x-0 top-20 z-[9600] flex justify-center px-4">
          <div
            role={notice.type === 'error' ? 'alert' : 'status'}
            data-testid="admin-notice"
            data-type={notice.type}
            className={`pointer-events-auto max-w-3xl break-words rounded-md border px-4 py-2 text-sm shadow-2xl backdrop-blur ${notice.type === 'success' ? 'border-green-500/40 bg-green-950/90 text-green-300' : 'border-red-500/40 bg-red-950/90 text-red-300'}`}
          >
            {notice.message}
          </div>
        </div>
      )}

      <motion.div key={tab.id} initial={{ opacity: 0, y: 20 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.3 }}>
        {tab.render(ctx)}
      </motion.div>

      <Dialog open={createOpen} title="Create New Build" subtitle="Generate a new game build deployment" onClose={() => setCreateOpen(false)} closeDisabled={buildProgress.isGenerating} testId="create-build-dialog">
        <CreateBuildForm
          onSubmit={createBuild}
          onCancel={() => setCreateOpen(false)}
          progress={buildProgress}
          selectFolder={() => deps.adminApi.selectSourceFolder()}
          onError={(m) => showNotice('error', m)}
        />
      </Dialog>

      <Dialog
        open={regenerateTarget !== null}
        title="Regenerate Manifest"
        subtitle={<>Regenerate manifest for {regenerateTarget?.version}</>}
        onClose={() => setRegenerateTarget(null)}
        closeDisabled={regenerateProgress.isRegenerating}
      >
        {regenerateTarget && (
          <div className="space-y-4 text-sm text-foreground">
            <div className="rounded-md border border-border/20 p-3">
              <div className="mb-1 font-medium">Current Build Info</div>
              <div>Version: {regenerateTarget.version}</div>
              <div>Source Path: {regenerateTarget.source_path}</div>
              <div>Files: {withSeparators(regenerateTarget.file_count ?? 0)}</div>
              <div>Size: {toMB(regenerateTarget.total_size)} MB</div>
            </div>
            <div className="rounded-md border border-yellow-500/40 bg-yellow-500/10 p-3 text-yellow-200">
              <div className="flex items-center gap-2 font-medium">
                <AlertTriangle className="h-4 w-4" /> Warning
              </div>
              This will regenerate the manifest from the source directory. Any changes to files in the source directory will be reflected in the new manifest. This action cannot be undone.
            </div>
            {regenerateProgress.isRegenerating && <ProgressBox label="Regenerating manifest..." progress={regenerateProgress} />}
            <div className="flex justify-end gap-2">
              <button type="button" className={secondary} disabled={regenerateProgress.isRegenerating} onClick={() => setRegenerateTarget(null)}>
                Cancel
              </button>
              <button type="button" className={primary} disabled={regenerateProgress.isRegenerating} onClick={() => regenerate(regenerateTarget)}>
                {regenerateProgress.isRegenerating ? 'Regenerating...' : 'Regenerate Manifest'}
              </button>
            </div>
          </div>
        )}
      </Dialog>

      <Dialog open={deleteTarget !== null} title="Delete Build" onClose={() => setDeleteTarget(null)}>
        {deleteTarget && (
          <div className="space-y-4 text-sm text-foreground">
            <p>
              Are you sure you want to delete build <strong>{deleteTarget.version}</strong>? This action cannot be undone.
            </p>
            <div className="flex justify-end gap-2">
              <button type="button" className={secondary} onClick={() => setDeleteTarget(null)}>
                Cancel
              </button>
              <button type="button" className={danger} onClick={() => deleteBuild(deleteTarget)}>
                Delete
              </button>
            </div>
          </div>
        )}
      </Dialog>

      <Dialog
        open={viewerTarget !== null}
        wide
        title="Manifest Viewer"
        subtitle={viewerTarget && `${viewerTarget.version} - ${viewerTarget.file_count ?? 0} files, ${toMB(viewerTarget.total_size)} MB`}
        onClose={() => setViewerTarget(null)}
        testId="manifest-viewer"
      >
        {viewerTarget?.manifest_data ? <JsonViewer data={viewerTarget.manifest_data} /> : <p className="text-sm text-muted-foreground">No manifest data available for this build.</p>}
      </Dialog>

      <Dialog
        open={deployDialogOpen && deployTarget !== null}
        wide
        title="Deployment Verification"
        subtitle={<>Verify deployment for {deployTarget?.version}</>}
        onClose={closeDeploy}
        closeDisabled={verification?.isVerifying}
        testId="deploy-dialog"
      >
        {deployTarget && !verification && (
          <button type="button" className={primary} onClick={() => verifyDeployment(deployTarget)}>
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
                      <span className={`rounded px-2 py-0.5 text-xs ${f.action === 'new' ? 'bg-green-500/20 text-green-400' : f.action === 'modified' ? 'bg-blue-500/20 text-blue-400' : 'bg-red-500/20 text-red-400'}`}>
                        {f.action}
                      </span>
                      <span className="truncate font-mono text-xs">{f.path}</span>
                    </div>
                  ))}
                </div>
              </div>
            )}
            <div className="flex justify-end gap-2">
              <button type="button" className={secondary} disabled={deploying} onClick={closeDeploy}>
                Cancel
              </button>
              <button type="button" className={primary} disabled={deploying} onClick={runDeployment}>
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

      <AnimatePresence>{deploying && deployProgress && <DeployBanner progress={deployProgress} />}</AnimatePresence>
    </div>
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
