// The native side's news for the home view: download progress (including the
// downloads a launch makes), the game's process as the monitor follows it,
// and the launch's status. Listened to once; the latest handlers are called.
import { useEffect, useRef } from 'react';
import { listen, type UnlistenFn } from '../lib/bridge';
import { EVENT } from '../lib/wire';
import { keepCompletion, keepProgress } from './downloadSession';
import { failuresOf } from './failures';
import { progressFromEvent } from './homeState';
import { monitorApi } from './api';
import type { DownloadProgress, LaunchStatus } from './types';
import { log } from '../lib/log';

export interface NativeGameEventHandlers {
  onProgress(progress: DownloadProgress): void;
  onGameRunning(running: boolean): void;
  onLaunchStatus(status: LaunchStatus): void;
}

export function useNativeGameEvents(handlers: NativeGameEventHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    let live = true;
    const offs: UnlistenFn[] = [];
    const keep = (p: Promise<UnlistenFn>) => p.then((off) => (live ? offs.push(off) : off())).catch((e) => log.error('Failed to listen to native events:', e));
    keep(
      listen(EVENT.DOWNLOAD_PROGRESS, (e) => {
        const p = progressFromEvent(e.payload);
        keepProgress(p);
        latest.current.onProgress(p);
      }),
    );
    // The game Play started, as the process monitor follows it.
    // How a run ended, each failed file with its kind.
    keep(listen(EVENT.DOWNLOAD_COMPLETE, (e) => keepCompletion(failuresOf(e.payload))));
    keep(listen(EVENT.GAME_STATE_CHANGED, (e) => latest.current.onGameRunning(e.payload?.is_running === true)));
    monitorApi.gameState().then(
      (g) => live && latest.current.onGameRunning(g?.is_running === true),
      () => {},
    );
    keep(listen(EVENT.LAUNCH_STATUS, (e) => latest.current.onLaunchStatus(e.payload)));
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, []);
}
