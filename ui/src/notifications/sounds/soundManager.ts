// Plays notification sounds by id: through Web Audio when a decoded buffer is
// at hand, else through an audio element, and falls back to the synthesised
// tone when the file cannot be played. No failure reaches the caller.
import { withTimeout } from '../timeout';
import { silentLogger } from '../logger';
import { getSoundAssets, type SoundAssets, type SoundRecord } from './soundAssets';
import { fallbackToneFor } from './tones';
import { log } from '../../lib/log';

export interface SoundConfig {
  enabled: boolean;
  volume: number;
  respectSystemVolume: boolean;
  respectDoNotDisturb: boolean;
}

export interface PlayOptions {
  volume?: number;
  loop?: boolean;
  fadeIn?: number;
  fadeOut?: number;
}

const MAX_BUFFERS = 20;
const KEEP_BUFFERS = 15;
const MAX_ELEMENTS = 10;
const KEEP_ELEMENTS = 7;
const MAX_UNLOCK_ATTEMPTS = 3;
const UNLOCK_EVENTS = ['click', 'touchstart', 'touchend', 'keydown', 'mousedown'];

type AudioContextCtor = new () => AudioContext;

function audioContextCtor(): AudioContextCtor | undefined {
  const w = window as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return w.AudioContext ?? w.webkitAudioContext;
}

export class SoundManager {
  private context: AudioContext | null = null;
  private buffers = new Map<string, AudioBuffer>();
  private elements = new Map<string, HTMLAudioElement>();
  private config: SoundConfig = { enabled: true, volume: 0.7, respectSystemVolume: true, respectDoNotDisturb: true };
  private initialized = false;
  private unlocked = false;
  private unlockAttempts = 0;
  private unlockHandler: (() => void) | null = null;
  readonly ready: Promise<void>;

  constructor(private readonly assets: SoundAssets = getSoundAssets()) {
    this.ready = this.start();
  }

  private async start() {
    try {
      const Ctor = audioContextCtor();
      if (Ctor) {
        this.context = new Ctor();
        if (this.context.state === 'running') this.unlocked = true;
      }
    } catch (error) {
      silentLogger.warn('audio context unavailable', error);
      this.context = null;
    }
    this.initialized = true;
    try {
      await this.preloadDefaultSounds();
    } catch (error) {
      silentLogger.warn('sound preload failed', error);
    }
    this.installUnlock();
  }

  private installUnlock() {
    if (typeof document === 'undefined') return;
    const handler = () => {
      if (this.unlocked || this.unlockAttempts >= MAX_UNLOCK_ATTEMPTS) return;
      this.unlockAttempts += 1;
      try {
        if (this.context?.state === 'suspended') void this.context.resume();
        this.playTestTone();
        this.unlocked = true;
        this.removeUnlock();
      } catch (error) {
        silentLogger.warn('audio unlock failed', error);
        if (this.unlockAttempts >= MAX_UNLOCK_ATTEMPTS) {
          this.unlocked = true;
          this.removeUnlock();
        }
      }
    };
    this.unlockHandler = handler;
    for (const target of [document, document.body]) {
      if (!target) continue;
      for (const e of UNLOCK_EVENTS) target.addEventListener(e, handler, { passive: true });
    }
  }

  private removeUnlock() {
    const handler = this.unlockHandler;
    if (!handler) return;
    for (const target of [document, document.body]) {
      if (!target) continue;
      for (const e of UNLOCK_EVENTS) target.removeEventListener(e, handler);
    }
    this.unlockHandler = null;
  }

  private playTestTone() {
    const ctx = this.context;
    if (!ctx) return;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = 440;
    gain.gain.value = 0.001;
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + 0.01);
  }

  private doNotDisturb(): boolean {
    return false;
  }

  async playSound(id: string, options: PlayOptions = {}): Promise<void> {
    if (!this.config.enabled || !this.initialized) {
      log.info(`[SoundManager] Sound disabled or not initialized (enabled: ${this.config.enabled}, initialized: ${this.initialized})`);
      return;
    }
    if (this.config.respectDoNotDisturb && this.doNotDisturb()) {
      log.info('[SoundManager] Do not disturb is active, skipping sound');
      return;
    }
    const volume = options.volume ?? this.config.volume;
    try {
      const buffer = this.buffers.get(id);
      if (buffer && this.context && this.unlocked && this.context.state === 'running') {
        log.info(`[SoundManager] Playing ${id} with Web Audio API`);
        this.playBuffer(buffer, volume, options);
      } else {
        log.info(`[SoundManager] Playing ${id} with HTML5 Audio (unlocked: ${this.unlocked}, context state: ${this.context?.state ?? 'none'})`);
        await this.playElement(id, volume, options.loop ?? false);
      }
    } catch {
      const record = this.assets.getSound(id);
      if (!record) return;
      log.info(`[SoundManager] Trying fallback sound for ${id}`);
      try {
        const tone = this.assets.getFallbackSoundUrl(record.type);
        if (!tone) throw new Error(`no fallback tone for ${record.type}`);
        const el = new Audio(tone);
        el.volume = clampVolume(volume * 0.5);
        await el.play();
      } catch (error) {
        log.warn(`[SoundManager] Fallback sound also failed for ${id}:`, error);
      }
    }
  }

  private playBuffer(buffer: AudioBuffer, volume: number, options: PlayOptions) {
    const ctx = this.context!;
    const source = ctx.createBufferSource();
    const gain = ctx.createGain();
    source.buffer = buffer;
    source.loop = options.loop ?? false;
    const now = ctx.currentTime;
    if (options.fadeIn) {
      gain.gain.setValueAtTime(0, now);
      gain.gain.linearRampToValueAtTime(volume, now + options.fadeIn / 1000);
    } else gain.gain.setValueAtTime(volume, now);
    if (options.fadeOut) {
      const end = now + buffer.duration;
      gain.gain.setValueAtTime(volume, Math.max(now, end - options.fadeOut / 1000));
      gain.gain.linearRampToValueAtTime(0, end);
    }
    source.connect(gain);
    gain.connect(ctx.destination);
    if (!source.loop)
      source.onended = () => {
        source.disconnect();
        gain.disconnect();
      };
    source.start();
  }

  private elementUrl(id: string): string {
    const record = this.assets.getSound(id);
    if (record) return this.assets.resolveSoundUrl(record.url);
    return fallbackToneFor(id) ?? fallbackToneFor('info')!;
  }

  private enforceLimits() {
    if (this.buffers.size > MAX_BUFFERS) {
      for (const key of [...this.buffers.keys()].slice(0, this.buffers.size - KEEP_BUFFERS)) this.buffers.delete(key);
    }
    if (this.elements.size > MAX_ELEMENTS) {
      for (const [key, el] of [...this.elements.entries()].slice(0, this.elements.size - KEEP_ELEMENTS)) {
        el.pause();
        el.src = '';
        this.elements.delete(key);
      }
    }
  }

  private async playElement(id: string, volume: number, loop: boolean) {
    let el = this.elements.get(id);
    if (!el) {
      this.enforceLimits();
      const created = new Audio(this.elementUrl(id));
      created.addEventListener('error', () => {
        if (this.elements.get(id) === created) this.elements.delete(id);
      });
      created.addEventListener('ended', () => {
        setTimeout(() => {
          if (this.elements.size > MAX_ELEMENTS && this.elements.get(id) === created) this.elements.delete(id);
        }, 5000);
      });
      this.elements.set(id, created);
      el = created;
    }
    el.volume = clampVolume(volume);
    el.loop = loop;
    el.currentTime = 0;
    // Not awaited: before the user's first input the engine keeps a resume
    // pending until that input, and a sound must never wait for it.
    if (this.context?.state === 'suspended') {
      try {
        this.context.resume().catch((error) => log.warn('[SoundManager] Failed to resume audio context:', error));
      } catch (error) {
        log.warn('[SoundManager] Failed to resume audio context:', error);
      }
    }
    try {
      await el.play();
      log.info(`[SoundManager] Successfully played ${id} with HTML5 audio`);
    } catch (error) {
      const tone = fallbackToneFor(id);
      if (!tone || tone === el.src) throw error;
      log.warn(`[SoundManager] Primary sound failed, trying fallback for ${id}`);
      const fallback = new Audio(tone);
      fallback.volume = clampVolume(el.volume * 0.5);
      fallback.loop = loop;
      this.elements.set(id, fallback);
      await fallback.play();
    }
  }

  stopSound(id: string) {
    const el = this.elements.get(id);
    if (!el) return;
    el.pause();
    el.currentTime = 0;
  }

  stopAllSounds() {
    for (const id of this.elements.keys()) this.stopSound(id);
  }

  updateConfig(partial: Partial<SoundConfig>) {
    this.config = { ...this.config, ...partial };
    log.info('[SoundManager] Config updated:', this.config);
  }

  getConfig(): SoundConfig {
    return { ...this.config };
  }

  async preloadDefaultSounds() {
    await this.assets.validateDefaultSounds();
    await this.assets.preloadSounds();
  }

  getStatus() {
    return { isInitialized: this.initialized, isUnlocked: this.unlocked, audioContextState: this.context?.state ?? null, unlockAttempts: this.unlockAttempts };
  }

  async manualUnlock(): Promise<boolean> {
    if (this.unlocked) return true;
    try {
      if (this.context?.state === 'suspended') await withTimeout(this.context.resume(), 1000, 'audio context did not resume');
      this.playTestTone();
      this.unlocked = true;
      log.info('[SoundManager] Manual unlock successful');
      return true;
    } catch (error) {
      log.warn('[SoundManager] Manual unlock failed:', error);
      return false;
    }
  }

  async loadSound(record: SoundRecord): Promise<boolean> {
    if (this.buffers.has(record.id)) return true;
    try {
      const url = this.assets.resolveSoundUrl(record.url);
      const res = await fetch(url);
      if (!res.ok) throw new Error(`Failed to fetch sound: ${res.statusText}`);
      if (this.context && this.unlocked) {
        try {
          this.buffers.set(record.id, await this.context.decodeAudioData(await res.arrayBuffer()));
          log.info(`[SoundManager] Loaded sound ${record.id} into Web Audio cache`);
        } catch (error) {
          log.warn(`[SoundManager] Failed to decode audio data for ${record.id}, falling back to HTML5:`, error);
        }
      }
      await new Promise<void>((resolve, reject) => {
        const el = new Audio();
        el.preload = 'auto';
        const timer = setTimeout(() => reject(new Error('Audio preload timeout')), 5000);
        el.addEventListener('canplaythrough', () => (clearTimeout(timer), resolve()), { once: true });
        el.addEventListener('error', () => (clearTimeout(timer), reject(new Error('Audio load error'))), { once: true });
        el.src = url;
      });
      log.info(`[SoundManager] Preloaded HTML5 audio for ${record.id}`);
      return true;
    } catch (error) {
      silentLogger.warn('sound load failed', record.id, error);
      return false;
    }
  }

  activeElementCount(): number {
    return this.elements.size;
  }

  dispose() {
    this.stopAllSounds();
    this.elements.clear();
    this.buffers.clear();
    this.removeUnlock();
    void this.context?.close().catch(() => {});
    this.context = null;
  }
}

export { withTimeout };

function clampVolume(v: number): number {
  return Math.min(1, Math.max(0, v));
}

let shared: SoundManager | null = null;
export function getSoundManager(): SoundManager {
  if (!shared) shared = new SoundManager();
  return shared;
}
