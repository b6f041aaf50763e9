// Checks and preloads the sounds once at start and reports what it found.
import { getSoundAssets, type SoundAssets } from './soundAssets';
import { getSoundManager, type SoundManager } from './soundManager';
import { getUISoundManager, type UISoundManager } from './uiSoundManager';

export interface SoundInitResult {
  success: boolean;
  soundsLoaded: number;
  soundsFailed: number;
  fallbacksUsed: number;
  errors: string[];
  audioContextState: string;
  isUnlocked: boolean;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function testAudioCapabilities() {
  const w = window as unknown as { AudioContext?: new () => AudioContext; webkitAudioContext?: new () => AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) throw new Error('Web Audio API not supported');
  try {
    void new Ctor().close();
  } catch {
    throw new Error('Web Audio API not supported');
  }
  let reason: string | null = null;
  try {
    const el = document.createElement('audio');
    if (typeof el.canPlayType !== 'function') reason = 'HTML5 Audio not supported';
    else if (!el.canPlayType('audio/mpeg') && !el.canPlayType('audio/wav')) reason = 'No supported audio formats found';
  } catch {
    reason = 'HTML5 Audio not supported';
  }
  if (reason) throw new Error(`HTML5 Audio test failed: ${reason}`);
}

export class SoundSystemInitializer {
  private running: Promise<SoundInitResult> | null = null;
  private ready = false;

  constructor(
    private readonly assets: () => SoundAssets = getSoundAssets,
    private readonly manager: () => SoundManager = getSoundManager,
    private readonly ui: () => UISoundManager = getUISoundManager,
  ) {}

  initialize(): Promise<SoundInitResult> {
    if (!this.running) this.running = this.run();
    return this.running;
  }

  reinitialize(): Promise<SoundInitResult> {
    this.running = null;
    this.ready = false;
    return this.initialize();
  }

  isReady(): boolean {
    return this.ready;
  }

  private async run(): Promise<SoundInitResult> {
    try {
      const assets = this.assets();
      const errors: string[] = [];
      let soundsLoaded = 0;
      let fallbacksUsed = 0;
      let soundsFailed = 0;
      try {
        const { valid, invalid } = await assets.validateDefaultSounds();
        soundsLoaded = valid.length;
        fallbacksUsed = invalid.length;
        if (invalid.length > 0) errors.push(`Missing sound files (using fallbacks): ${invalid.map((r) => r.name).join(', ')}`);
      } catch (error) {
        errors.push(`Sound validation failed: ${message(error)}`);
        fallbacksUsed = assets.getAllSounds().length;
      }
      try {
        const { failed } = await assets.preloadSounds();
        soundsFailed = failed.length;
        if (failed.length > 0) errors.push(`Failed to preload sounds: ${failed.join(', ')}`);
      } catch (error) {
        errors.push(`Sound preloading failed: ${message(error)}`);
      }
      try {
        testAudioCapabilities();
      } catch (error) {
        errors.push(`Audio capabilities test failed: ${message(error)}`);
      }
      try {
        this.ui().getSettings();
      } catch (error) {
        errors.push(`UI sound manager initialization failed: ${message(error)}`);
      }
      const status = this.manager().getStatus();
      const result: SoundInitResult = {
        success: errors.length === 0 || soundsLoaded > 0 || fallbacksUsed > 0,
        soundsLoaded,
        soundsFailed,
        fallbacksUsed,
        errors,
        audioContextState: status.audioContextState ?? 'unknown',
        isUnlocked: status.isUnlocked,
      };
      this.ready = result.success;
      return result;
    } catch (error) {
      return {
        success: false,
        soundsLoaded: 0,
        soundsFailed: 0,
        fallbacksUsed: 0,
        errors: [`Sound system initialization failed: ${message(error)}`],
        audioContextState: 'error',
        isUnlocked: false,
      };
    }
  }

  getStats() {
    const m = this.manager();
    const c = m.getConfig();
    return {
      initialized: this.ready,
      soundAssets: this.assets().getStats(),
      soundManager: { enabled: c.enabled, volume: c.volume, status: m.getStatus() },
      uiSoundManager: this.ui().getSettings(),
    };
  }

  async testSound(id: string): Promise<boolean> {
    try {
      await this.manager().playSound(id, { volume: 0.5 });
      return true;
    } catch {
      return false;
    }
  }

  testUISounds() {
    return this.ui().testSounds();
  }

  unlockAudio() {
    return this.manager().manualUnlock();
  }
}

export const soundSystemInitializer = new SoundSystemInitializer();
