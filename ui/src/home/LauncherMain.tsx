// The launcher's main page: the tab router (home, settings, administration)
// over the home view's game state (useHomeGame) and its view (HomeView).
import { useState, type ComponentType } from 'react';
import { SettingsPage } from '../settings';
import type { User } from '../lib/records';
import { FullChangelogView } from './ChangelogViews';
import type { ChangelogSources } from './changelog';
<<<<<<< HEAD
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
import { describeFailure, errorText, failuresOf, type Failure } from './failures';
import {
  beginDownload,
  completionMark,
  failuresSince,
  forgetDownload,
  keepCompletion,
  keepProgress,
  lastProgress,
  runningDownload,
  type DownloadKind,
} from './downloadSession';
import { NO_PROGRESS, type ChangelogData, type DownloadProgress, type DownloadProgressEvent, type LaunchStatus, type ValidationResult } from './types';
=======
import type { ChangelogData } from './types';
import { HomeView } from './HomeView';
import { useHomeGame } from './useHomeGame';
>>>>>>> festate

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

export function LauncherMain({ activeTab, setActiveTab, isAdmin, user, changelogSources }: LauncherMainProps) {
  const { button, buttonProgress, status, isValidating, downloadingNow, downloadPercentage, actions } = useHomeGame();
  const [showFullChangelog, setShowFullChangelog] = useState(false);
  const [changelogData, setChangelogData] = useState<ChangelogData | null>(null);
<<<<<<< HEAD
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
      const mark = completionMark(done);
      let recheck = true;
      try {
        recheck = (await done) !== false;
      } catch (e) {
        console.error(kind === 'install' ? 'Failed to download game files:' : 'Failed to update game files:', e);
        if (mounted.current) setFailure(describeFailure(errorText(e), kind, failuresSince(mark)));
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
    // How a run ended, each failed file with its kind.
    keep(listen<unknown>('download_complete', (e) => keepCompletion(failuresOf(e.payload))));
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
    const mark = completionMark();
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
      setFailure(describeFailure(errorText(e), 'launch', failuresSince(mark)));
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
=======
>>>>>>> festate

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
    view = (
      <HomeView
        button={button}
        buttonProgress={buttonProgress}
        status={status}
        isValidating={isValidating}
        downloadingNow={downloadingNow}
        downloadPercentage={downloadPercentage}
        onAction={() => void actions[button.action]()}
        onViewFullChangelog={() => setShowFullChangelog(true)}
        onChangelogDataChange={setChangelogData}
        changelogSources={changelogSources}
      />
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
