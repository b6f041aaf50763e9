// The launcher's main page: the tab router, and on the home view the one
// button that installs, updates or plays, its status line, and the
// changelog card.
import { useCallback, useEffect, useRef, useState, type ComponentType } from 'react';
import { motion } from '../lib/motion';
import { AlertTriangle, CheckCircle, Download, FolderOpen, Play, RefreshCw, XCircle } from 'lucide-react';
import { Button, PROGRESS_FILL_MS, ProgressBar } from '../components/ui';
import { listen, type UnlistenFn } from '../lib/bridge';
import { settingsApi } from '../lib/settingsApi';
import { joinClasses } from '../lib/utils';
import { SettingsPage } from '../settings';
import type { User } from '../app/services';
import { gameApi, monitorApi, serverApi } from './api';
import { FullChangelogView, LatestChangelogCard } from './ChangelogViews';
import type { ChangelogSources } from './changelog';
import {
  actionButton,
  FINAL_LAUNCH_STATUSES,
  FINAL_STATUS_HOLD_MS,
  LAUNCH_IN_PROGRESS,
  progressFromEvent,
  statusLine,
  type ActionIcon,
  type StatusIcon,
  type StatusTone,
} from './homeState';
import { useStepwiseValue } from './useStepwiseValue';
import { describeFailure, errorText, type Failure } from './failures';
import { beginDownload, forgetDownload, keepProgress, lastProgress, runningDownload, type DownloadKind } from './downloadSession';
import { NO_PROGRESS, type ChangelogData, type DownloadProgress, type DownloadProgressEvent, type LaunchStatus, type ValidationResult } from './types';

export interface LauncherMainProps {
  activeTab: string;
  setActiveTab(tab: string): void;
  isAdmin: boolean;
  user: User | null;
  /** The changelog card's sources; the shell's by default. */
  changelogSources?: ChangelogSources;
}

/**
 * The administration panel shown for the tab "admin"; none yet, so that tab
 * shows the home view.
 */
export const adminPanel: { component: ComponentType<{ onClose(): void }> | null } = { component: null };

const ACTION_ICONS: Record<ActionIcon, ComponentType<{ className?: string }>> = { download: Download, refresh: RefreshCw, play: Play };
const STATUS_ICONS: Record<StatusIcon, ComponentType<{ className?: string }>> = {
  folder: FolderOpen,
  spinner: RefreshCw,
  download: Download,
  warning: AlertTriangle,
  check: CheckCircle,
  error: XCircle,
};
const TONES: Record<StatusTone, string> = {
  plain: 'text-muted-foreground',
  warning: 'text-[hsl(var(--status-warning))]',
  online: 'text-[hsl(var(--status-online))]',
  error: 'text-destructive',
};

export function LauncherMain({ activeTab, setActiveTab, isAdmin, user, changelogSources }: LauncherMainProps) {
  // A run of this page load that outlived the page before this one (taken
  // down while the socket reconnected): shown from the first frame, so the
  // page never offers "Install Now" beside it, and followed to its end.
  // A reload's record of a run (no promise of its own) is shown the same
  // way, as the kind it was started as, and rejoined at once.
  const [resumed] = useState(() => runningDownload());
  const [gamePath, setGamePath] = useState(resumed?.gamePath ?? '');
  const [validationResult, setValidationResult] = useState<ValidationResult | null>(null);
  const [isValidating, setIsValidating] = useState(false);
  const [isDownloading, setIsDownloading] = useState(resumed !== null);
  const [downloadKind, setDownloadKind] = useState<DownloadKind | null>(resumed?.kind ?? null);
  const [isSelectingFolder, setIsSelectingFolder] = useState(false);
  const [isLaunching, setIsLaunching] = useState(false);
  const [launchStatus, setLaunchStatusState] = useState<LaunchStatus | null>(null);
  const [gameRunning, setGameRunning] = useState(false);
  const [failedUnanswered, setFailedUnanswered] = useState(false);
  const [downloadProgress, setDownloadProgress] = useState<DownloadProgress>(() => (resumed ? lastProgress() : NO_PROGRESS));
  const [showFullChangelog, setShowFullChangelog] = useState(false);
  const [changelogData, setChangelogData] = useState<ChangelogData | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  // The latest check could not be made; and whether the folder held no game
  // files when it was last checked (then Install, not a check, is offered).
  const [checkFailed, setCheckFailed] = useState(false);
  const [folderEmpty, setFolderEmpty] = useState(false);
  const lastResult = useRef<{ path: string; result: ValidationResult } | null>(null);

  const settingsLoaded = useRef(false);
  const validationInFlight = useRef(false);
  // Checks run one after another, each for the folder in use when its turn
  // comes: a check asked for while one runs is not dropped (the folder may
  // have changed or been downloaded into since that one started).
  const validationQueue = useRef<Promise<unknown>>(Promise.resolve());
  const queued = useRef(0);
  const gamePathRef = useRef(resumed?.gamePath ?? '');
  const launchStatusRef = useRef<LaunchStatus | null>(null);
  const holdTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);
  // This page's launch command has not answered yet.
  const launchPending = useRef(false);

  const setLaunchStatus = useCallback((s: LaunchStatus | null) => {
    launchStatusRef.current = s;
    setLaunchStatusState(s);
  }, []);
  // A final status is dropped after its time, whatever the page holds by then.
  const dropStatusLater = useCallback(() => {
    const t = setTimeout(() => {
      holdTimers.current.delete(t);
      if (mounted.current) setLaunchStatus(null);
    }, FINAL_STATUS_HOLD_MS);
    holdTimers.current.add(t);
  }, [setLaunchStatus]);

  // `recheck`: the check after a failure, whose own failure does not hide
  // the one the player is being told about.
  const validate = useCallback((path: string, recheck = false): Promise<ValidationResult | null> => {
    if (!path) return Promise.resolve(null);
    // Shown as checking from the call on, so the button is never free
    // between a failure and the check that follows it.
    queued.current += 1;
    setIsValidating(true);
    const run = async (): Promise<ValidationResult | null> => {
      // A folder given up while this waited is not checked any more.
      if (!mounted.current || path !== gamePathRef.current) return null;
      validationInFlight.current = true;
      try {
        const r = await gameApi.validateGameFiles(path);
        if (!mounted.current || path !== gamePathRef.current) return null;
        lastResult.current = { path, result: r };
        setValidationResult(r);
        setCheckFailed(false);
        // A check that now succeeds ends the news that it could not be made.
        setFailure((held) => (held?.action === 'check' ? null : held));
        return r;
      } catch (e) {
        console.error('Failed to validate game files:', e);
        if (mounted.current && path === gamePathRef.current) {
          setValidationResult(null);
          setCheckFailed(true);
          const known = lastResult.current;
          setFolderEmpty(known !== null && known.path === path && !known.result.has_game_files);
          const f = describeFailure(errorText(e), 'check');
          setFailure((held) => (recheck && held ? held : f));
        }
        return null;
      } finally {
        validationInFlight.current = false;
      }
    };
    const done = () => {
      queued.current -= 1;
      if (mounted.current && queued.current === 0) setIsValidating(false);
    };
    const next = validationQueue.current.then(run, run).finally(done);
    validationQueue.current = next.catch(() => undefined);
    return next;
  }, []);

  // Waits for a run (this page's own, or one it joined), shows how it ended
  // and checks the folder again whatever happened: a failed run leaves the
  // folder changed too.
  const follow = useCallback(
    async (kind: DownloadKind, done: Promise<unknown>) => {
      setIsDownloading(true);
      setDownloadKind(kind);
      let recheck = true;
      try {
        recheck = (await done) !== false;
      } catch (e) {
        console.error(kind === 'install' ? 'Failed to download game files:' : 'Failed to update game files:', e);
        if (mounted.current) setFailure(describeFailure(errorText(e), kind));
      } finally {
        if (mounted.current) {
          setIsDownloading(false);
          setDownloadKind(null);
          setDownloadProgress(NO_PROGRESS);
        }
      }
      if (recheck && mounted.current) await validate(gamePathRef.current, true);
    },
    [validate],
  );

  // One install or update of `path`: `files` as given, or what a fresh
  // check finds. Resolves false when nothing was downloaded and the folder
  // needs no second look.
  const startRun = useCallback(
    (kind: DownloadKind, path: string, files: string[] | null) => {
      const done = (async () => {
        let list = files;
        if (list === null) {
          const r = await validate(path);
          if (!r) return false;
          list = [...(r.missing_files ?? []), ...(r.corrupted_files ?? [])];
        }
        await gameApi.startDownload(path, list);
        return true;
      })();
      beginDownload(path, kind, done);
      return follow(kind, done);
    },
    [validate, follow],
  );

  // A run a reload left on record: asked for again, which the native side
  // joins to the run in progress. Files already in place are not asked for.
  const reattach = useCallback(
    (path: string) => {
      const running = runningDownload();
      if (!running || running.done) return false;
      if (running.gamePath !== path) {
        forgetDownload();
        return false;
      }
      const done = (async () => {
        const r = await validate(path);
        if (!r) return false;
        const list = [...(r.missing_files ?? []), ...(r.corrupted_files ?? [])];
        // Over while the page was away: the check just made is the news.
        if (list.length === 0) return false;
        await gameApi.startDownload(path, list);
        return true;
      })();
      beginDownload(path, running.kind, done);
      void follow(running.kind, done);
      return true;
    },
    [validate, follow],
  );

  useEffect(() => {
    mounted.current = true;
    const timers = holdTimers.current;
    return () => {
      mounted.current = false;
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, []);

  // Start: the saved folder, validated once; a resumed run is followed
  // instead and checked when it ends.
  useEffect(() => {
    if (settingsLoaded.current) return;
    settingsLoaded.current = true;
    if (resumed?.done) void follow(resumed.kind, resumed.done);
    else if (resumed && !reattach(resumed.gamePath)) {
      setIsDownloading(false);
      setDownloadKind(null);
    }
    settingsApi
      .loadSettings()
      .then((s) => {
        if (!s.game_path || !mounted.current) return;
        // A folder this page already uses is kept, unless it is only the
        // resumed run's and another one was saved while the run went on.
        const shown = gamePathRef.current;
        if (s.game_path === shown || (shown && shown !== resumed?.gamePath)) return;
        gamePathRef.current = s.game_path;
        setGamePath(s.game_path);
        if (!reattach(s.game_path)) void validate(s.game_path);
      })
      .catch((e) => console.error('Failed to load app settings:', e));
  }, [validate, reattach, follow, resumed]);

  // A folder saved anywhere (the settings page) is the folder in use from
  // then on, checked at once; what was shown for the old one goes.
  useEffect(
    () =>
      settingsApi.onSaved((s) => {
        const next = s.game_path ?? '';
        if (next === gamePathRef.current || !mounted.current) return;
        settingsLoaded.current = true;
        gamePathRef.current = next;
        setGamePath(next);
        setValidationResult(null);
        setFailure(null);
        void validate(next);
      }),
    [validate],
  );

  // The native side's progress, including the downloads a launch makes.
  useEffect(() => {
    let live = true;
    const offs: UnlistenFn[] = [];
    const keep = (p: Promise<UnlistenFn>) =>
      p.then((off) => (live ? offs.push(off) : off())).catch((e) => console.error('Failed to listen to native events:', e));
    keep(
      listen<DownloadProgressEvent>('download_progress', (e) => {
        const p = progressFromEvent(e.payload as Record<string, unknown>);
        keepProgress(p);
        setDownloadProgress(p);
      }),
    );
    // The game Play started, as the process monitor follows it.
    keep(listen<{ is_running?: boolean }>('game-state-changed', (e) => setGameRunning(e.payload?.is_running === true)));
    monitorApi.gameState().then(
      (g) => live && setGameRunning(g?.is_running === true),
      () => {},
    );
    keep(
      listen<LaunchStatus>('launch_status', (e) => {
        const s = e.payload;
        setLaunchStatus(s);
        setIsLaunching(LAUNCH_IN_PROGRESS.has(s?.status));
        // A failure announced before the command answers keeps the button
        // held: the check that follows it has not started yet.
        if (s?.status === 'error' && launchPending.current) setFailedUnanswered(true);
        if (FINAL_LAUNCH_STATUSES.has(s?.status)) dropStatusLater();
      }),
    );
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, [setLaunchStatus, dropStatusLater]);

  const selectFolder = useCallback(async () => {
    setIsSelectingFolder(true);
    setFailure(null);
    try {
      const path = await gameApi.selectGameFolder();
      gamePathRef.current = path;
      setGamePath(path);
      const settings = await settingsApi.loadSettings();
      await settingsApi.saveSettings({ ...settings, game_path: path });
      await validate(path);
    } catch (e) {
      console.error('Failed to select game folder:', e);
    } finally {
      if (mounted.current) setIsSelectingFolder(false);
    }
  }, [validate]);

  // Everything the check found missing or changed; with nothing known (a
  // folder that does not exist yet, or a check that could not be made) the
  // native side works the list out from the manifest itself.
  const install = useCallback(async () => {
    if (!gamePath) return;
    setFailure(null);
    setDownloadProgress(NO_PROGRESS);
    await startRun('install', gamePath, [...(validationResult?.missing_files ?? []), ...(validationResult?.corrupted_files ?? [])]);
  }, [gamePath, validationResult, startRun]);

  const checkAgain = useCallback(async () => {
    setFailure(null);
    await validate(gamePathRef.current);
  }, [validate]);

  const update = useCallback(async () => {
    if (!gamePath) return;
    setFailure(null);
    setDownloadProgress(NO_PROGRESS);
    await startRun('update', gamePath, null);
  }, [gamePath, startRun]);

  const play = useCallback(async () => {
    if (!gamePath) return void selectFolder();
    setFailure(null);
    setLaunchStatus(null);
    launchPending.current = true;
    try {
      const settings = await settingsApi.loadSettings();
      await serverApi.launchGame(gamePath, settings.launch_parameters ?? '');
      console.log('Game launched successfully');
      monitorApi.start().catch((e) => console.error('Failed to start the game monitor:', e));
    } catch (e) {
      console.error('Failed to launch game:', e);
      if (!mounted.current) return;
      // The native side announces its own failures; anything else is held here.
      if (launchStatusRef.current?.status !== 'error') {
        setLaunchStatus({ status: 'error', message: `Failed to launch game: ${errorText(e)}` });
        dropStatusLater();
      }
      setIsLaunching(false);
      // Held until the next action, and the folder checked again: a missing
      // client must not leave "Game ready to play" standing.
      setFailure(describeFailure(errorText(e), 'launch'));
      void validate(gamePathRef.current, true);
    } finally {
      launchPending.current = false;
      if (mounted.current) setFailedUnanswered(false);
    }
  }, [gamePath, selectFolder, setLaunchStatus, dropStatusLater, validate]);

  const state = {
    gamePath,
    validationResult,
    isValidating,
    isDownloading,
    downloadKind,
    isSelectingFolder,
    isLaunching,
    launchStatus,
    downloadProgress,
    failure,
    checkFailed,
    folderEmpty,
    gameRunning,
  };

  // The folder may have changed while the window was out of view (files
  // deleted or replaced behind the launcher's back): checked again when it
  // comes back, unless something under way will check it anyway.
  const busy = useRef(false);
  busy.current = isDownloading || isLaunching || isValidating || isSelectingFolder || launchPending.current;
  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState !== 'visible' || busy.current || !gamePathRef.current) return;
      void validate(gamePathRef.current, true);
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [validate]);
  const shown = actionButton(state);
  const button = failedUnanswered ? { ...shown, disabled: true } : shown;
  const buttonProgress = useStepwiseValue(button.progress, PROGRESS_FILL_MS);
  const status = statusLine(state);
  const actions = { select: selectFolder, install, update, play, check: checkAgain, none: async () => undefined };
  const ButtonIcon = ACTION_ICONS[button.icon];
  const downloadingNow = (isDownloading || (isLaunching && launchStatus?.status === 'downloading')) && downloadProgress.totalFiles > 0;

  const Admin = adminPanel.component;
  let view;
  if (activeTab === 'settings') {
    view = <SettingsPage />;
  } else if (activeTab === 'admin' && isAdmin && user?.username && Admin) {
    view = (
      <div className="h-full">
        <Admin onClose={() => setActiveTab('home')} />
      </div>
    );
  } else {
    const StatusIconC = status ? STATUS_ICONS[status.icon] : null;
    view = (
      <div className="mx-auto flex max-w-6xl flex-col gap-6 p-6" data-testid="home-view">
        <motion.div initial={{ opacity: 0, y: 20 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.5 }}>
          <div className="relative overflow-hidden rounded-xl border border-border/20 shadow-2xl" data-testid="hero-card">
            <img src="/images/hero-bkg.png" alt="" className="absolute inset-0 h-full w-full object-cover" />
            <div className="absolute inset-0 bg-gradient-to-r from-black/85 via-black/60 to-black/20" />
            <div className="absolute inset-0 bg-gradient-to-t from-black/70 via-transparent to-black/30" />
            <div className="relative flex items-center justify-between gap-8 p-10">
              <div className="max-w-xl space-y-6">
                <div className="space-y-3">
                  <h1 className="text-4xl font-bold text-white">Ready to Adventure?</h1>
                  <p className="whitespace-pre-wrap text-lg text-white/80">Join four  players in our custom Torvanis experience</p>
                </div>
                <div className="flex flex-col gap-3">
                  <Button
                    variant="vyr"
                    size="lg"
                    className="w-fit min-w-[220px]"
                    disabled={button.disabled}
                    progress={buttonProgress}
                    onClick={() => void actions[button.action]()}
                    data-testid="home-action"
                    data-action={button.action}
                  >
                    <ButtonIcon className={joinClasses('mr-2 h-5 w-5', button.icon === 'refresh' && isValidating && 'animate-spin')} />
                    <span>{button.text}</span>
                    {button.percent !== undefined && (
                      <span className="whitespace-pre font-mono tabular-nums" data-part="percent">
                        {' ' + button.percent}
                      </span>
                    )}
                  </Button>
                  {status && StatusIconC && (
                    <div className={joinClasses('flex flex-col gap-1 text-sm', TONES[status.tone])} data-testid="home-status" data-icon={status.icon}>
                      <div className="flex items-center gap-2">
                        <StatusIconC className={joinClasses('h-4 w-4 shrink-0', status.icon === 'spinner' && 'animate-spin')} />
                        <span data-part="status-text">{status.text}</span>
                      </div>
                      {status.detail && (
                        <span className="max-w-md truncate pl-6 text-xs text-white/60" data-part="status-detail" title={status.detail}>
                          {status.detail}
                        </span>
                      )}
                    </div>
                  )}
                  {downloadingNow && <ProgressBar value={downloadProgress.percentage} className="max-w-sm" />}
                </div>
              </div>
              <img src="/images/logo.png" alt="Brimvale VyR Logo" className="hidden h-40 w-auto drop-shadow-2xl lg:block" />
            </div>
          </div>
        </motion.div>
        <motion.div initial={{ opacity: 0, y: 20 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.5, delay: 0.3 }}>
          <LatestChangelogCard
            onViewFullChangelog={() => setShowFullChangelog(true)}
            onChangelogDataChange={setChangelogData}
            sources={changelogSources}
          />
        </motion.div>
      </div>
    );
  }

  return (
    <div className="h-full overflow-y-auto" data-testid="launcher-main" data-tab={activeTab}>
      {view}
      <FullChangelogView isOpen={showFullChangelog} onClose={() => setShowFullChangelog(false)} data={changelogData} />
    </div>
  );
}

export default LauncherMain;
