// The home view's game folder, its checks, installs, updates and launches:
// what the one button offers and the status line says, and what the button
// does. The checks run one after another for the folder in use, a download
// that outlived the page is followed again, and a failure is held until the
// next action.
import { useCallback, useEffect, useRef, useState } from 'react';
import { PROGRESS_FILL_MS } from '../components/ui';
import { settingsApi } from '../lib/settingsApi';
import { gameApi, monitorApi, serverApi } from './api';
import { actionButton, FINAL_LAUNCH_STATUSES, FINAL_STATUS_HOLD_MS, LAUNCH_IN_PROGRESS, statusLine } from './homeState';
import { useStepwiseValue } from './useStepwiseValue';
import { describeFailure, errorText, type Failure } from './failures';
import { beginDownload, completionMark, failuresSince, forgetDownload, lastProgress, runningDownload, type DownloadKind } from './downloadSession';
import { NO_PROGRESS, type DownloadProgress, type LaunchStatus } from './types';
import { useNativeGameEvents } from './useNativeGameEvents';
import { useFolderChecks } from './useFolderChecks';
import { log } from '../lib/log';
import { rejectionKind } from '../lib/bridge';

export function useHomeGame() {
  // A run of this page load that outlived the page before this one (taken
  // down while the socket reconnected): shown from the first frame, so the
  // page never offers "Install Now" beside it, and followed to its end.
  // A reload's record of a run (no promise of its own) is shown the same
  // way, as the kind it was started as, and rejoined at once.
  const [resumed] = useState(() => runningDownload());
  const [gamePath, setGamePath] = useState(resumed?.gamePath ?? '');
  const [isDownloading, setIsDownloading] = useState(resumed !== null);
  const [downloadKind, setDownloadKind] = useState<DownloadKind | null>(resumed?.kind ?? null);
  const [isSelectingFolder, setIsSelectingFolder] = useState(false);
  const [isLaunching, setIsLaunching] = useState(false);
  const [launchStatus, setLaunchStatusState] = useState<LaunchStatus | null>(null);
  const [gameRunning, setGameRunning] = useState(false);
  const [failedUnanswered, setFailedUnanswered] = useState(false);
  const [downloadProgress, setDownloadProgress] = useState<DownloadProgress>(() => (resumed ? lastProgress() : NO_PROGRESS));
  const [failure, setFailure] = useState<Failure | null>(null);

  const settingsLoaded = useRef(false);
  const gamePathRef = useRef(resumed?.gamePath ?? '');
  const launchStatusRef = useRef<LaunchStatus | null>(null);
  const holdTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);
  // This page's launch command has not answered yet.
  const launchPending = useRef(false);
  const { validationResult, setValidationResult, isValidating, checkFailed, folderEmpty, validate } = useFolderChecks(mounted, gamePathRef, setFailure);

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
        log.error(kind === 'install' ? 'Failed to download game files:' : 'Failed to update game files:', e);
        if (mounted.current) setFailure(describeFailure(errorText(e), kind, failuresSince(mark), rejectionKind(e)));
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
      .catch((e) => log.error('Failed to load app settings:', e));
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
    [validate, setValidationResult],
  );

  // The native side's progress, including the downloads a launch makes.
  useNativeGameEvents({
    onProgress: setDownloadProgress,
    onGameRunning: setGameRunning,
    onLaunchStatus: (s) => {
      setLaunchStatus(s);
      setIsLaunching(LAUNCH_IN_PROGRESS.has(s?.status));
      // A failure announced before the command answers keeps the button
      // held: the check that follows it has not started yet.
      if (s?.status === 'error' && launchPending.current) setFailedUnanswered(true);
      if (FINAL_LAUNCH_STATUSES.has(s?.status)) dropStatusLater();
    },
  });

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
      log.error('Failed to select game folder:', e);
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
      log.info('Game launched successfully');
      monitorApi.start().catch((e) => log.error('Failed to start the game monitor:', e));
    } catch (e) {
      log.error('Failed to launch game:', e);
      if (!mounted.current) return;
      // The native side announces its own failures; anything else is held here.
      if (launchStatusRef.current?.status !== 'error') {
        setLaunchStatus({ status: 'error', message: `Failed to launch game: ${errorText(e)}` });
        dropStatusLater();
      }
      setIsLaunching(false);
      // Held until the next action, and the folder checked again: a missing
      // client must not leave "Game ready to play" standing.
      setFailure(describeFailure(errorText(e), 'launch', failuresSince(mark), rejectionKind(e)));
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
  const downloadingNow = (isDownloading || (isLaunching && launchStatus?.status === 'downloading')) && downloadProgress.totalFiles > 0;

  return { button, buttonProgress, status, isValidating, downloadingNow, downloadPercentage: downloadProgress.percentage, actions };
}
