// Short interface sounds with their own volume and a guard against repeats.
import { getSoundManager, type SoundManager } from './soundManager';
import { log } from '../../lib/log';

const GUARD_MS = 50;

export class UISoundManager {
  private enabled: boolean;
  private volume = 0.4;
  private lastPlayed = new Map<string, number>();

  constructor(
    private readonly manager: SoundManager = getSoundManager(),
    private readonly now: () => number = () => performance.now(),
  ) {
    this.enabled = manager.getConfig().enabled;
  }

  playUISound(id: string, volume?: number) {
    if (!this.enabled) return;
    const t = this.now();
    const last = this.lastPlayed.get(id);
    if (last !== undefined && t - last < GUARD_MS) return;
    this.lastPlayed.set(id, t);
    const v = (volume ?? this.volume) * this.manager.getConfig().volume;
    this.manager.playSound(id, { volume: v }).catch((error) => log.debug(`[UISoundManager] Failed to play UI sound ${id}:`, error));
  }

  playSwooosh(volume?: number) {
    this.playUISound('ui_swoosh', volume);
  }
  playClick(volume?: number) {
    this.playUISound('ui_click', volume);
  }
  playHover(volume?: number) {
    this.playUISound('ui_hover', volume);
  }
  playSocialHubOpen() {
    this.playSwooosh(0.6);
  }
  playSocialHubClose() {
    this.playSwooosh(0.3);
  }
  playChatOpen() {
    this.playSwooosh(0.5);
  }
  playChatClose() {
    this.playSwooosh(0.2);
  }
  playNavigation() {
    this.playClick(0.3);
  }
  playSuccessInteraction() {
    this.playUISound('success', 0.3);
  }
  playErrorInteraction() {
    this.playUISound('error', 0.3);
  }
  setEnabled(enabled: boolean) {
    this.enabled = enabled;
  }
  setVolume(volume: number) {
    this.volume = Math.min(1, Math.max(0, volume));
  }
  getSettings() {
    return { enabled: this.enabled, volume: this.volume, soundManagerEnabled: this.manager.getConfig().enabled };
  }

  async testSounds(wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))) {
    if (!this.enabled) {
      log.info('[UISoundManager] UI sounds are disabled');
      return;
    }
    log.info('[UISoundManager] Testing UI sounds...');
    this.playClick();
    await wait(300);
    this.playHover();
    await wait(300);
    this.playSwooosh();
    log.info('[UISoundManager] UI sound test completed');
  }
}

let shared: UISoundManager | null = null;
export function getUISoundManager(): UISoundManager {
  if (!shared) shared = new UISoundManager();
  return shared;
}
