// The sound layer (Web Audio, the decoded sounds) is a chunk of its own,
// fetched and started when the first sound plays, so no audio context exists
// before then. Settings given before that are applied when it starts.
import type { SoundConfig, SoundManager } from './sounds/soundManager';
import { log } from '../lib/log';

type Sounds = Pick<SoundManager, 'playSound' | 'updateConfig'> & {
  /** The started sound layer, or null before the first sound. */
  started(): SoundManager | null;
};
type SoundsModule = { getSoundManager(): SoundManager };

export function createSoundsOnDemand(
  importSounds: () => Promise<SoundsModule> = () => import('./sounds/soundManager'),
  started: (manager: SoundManager) => void = checkSounds,
): Sounds {
  let manager: SoundManager | null = null;
  let loading: Promise<SoundManager> | null = null;
  let config: Partial<SoundConfig> | null = null;
  const load = () => {
    if (!loading) {
      loading = importSounds().then(
        (m) => {
          manager = m.getSoundManager();
          if (config) manager.updateConfig(config);
          started(manager);
          return manager;
        },
        (error: unknown) => {
          // The next sound tries again.
          loading = null;
          throw error;
        },
      );
    }
    return loading;
  };
  return {
    playSound: (id, options) => load().then((m) => m.playSound(id, options)),
    updateConfig: (c) => {
      if (manager) manager.updateConfig(c);
      else config = { ...config, ...c };
    },
    started: () => manager,
  };
}

// The check of the sound files that used to run at start, now with the first sound.
function checkSounds() {
  void import('./sounds/soundSystemInitializer').then(({ soundSystemInitializer }) =>
    soundSystemInitializer.initialize().then((r) => {
      if (r.success) log.info('[Notifications] Sound system initialized', { soundsLoaded: r.soundsLoaded, fallbacksUsed: r.fallbacksUsed });
      else log.warn('[Notifications] Sound system initialization had issues', r.errors);
    }),
  );
}

let shared: Sounds | null = null;
/** The page's one sound layer. */
export function soundsOnDemand(): Sounds {
  if (!shared) shared = createSoundsOnDemand();
  return shared;
}
