// The registry of notification sounds: which file of the embedded front end
// each sound id plays, and its synthesised fallback.
import { hasShell } from '../../lib/bridge';
import { silentLogger } from '../logger';
import type { NotificationSoundType } from '../types';
import { fallbackToneFor } from './tones';

export interface SoundRecord {
  id: string;
  name: string;
  url: string;
  type: NotificationSoundType;
  duration: number;
  preload: boolean;
}

const DIR = 'sounds/notifications/';

const DEFAULTS: [NotificationSoundType, string, string, number, boolean][] = [
  ['success', 'Success', 'success.wav', 800, true],
  ['error', 'Error', 'mixkit-game-quick-warning-notification-268.wav', 1000, true],
  ['warning', 'Warning', 'mixkit-dry-pop-up-notification-alert-2356.wav', 900, true],
  ['info', 'Info', 'mixkit-long-pop-2358.wav', 600, true],
  ['friend_online', 'Friend Online', 'friend-online.wav', 1200, true],
  ['friend_offline', 'Friend Offline', 'mixkit-cartoon-toy-whistle-616.wav', 800, false],
  ['message', 'New Message', 'message.wav', 700, true],
  ['call_incoming', 'Incoming Call', 'call-incoming.wav', 3000, true],
  ['call_accepted', 'Call Accepted', 'mixkit-retro-game-notification-212.wav', 500, false],
  ['call_declined', 'Call Declined', 'mixkit-game-quick-warning-notification-268.wav', 800, false],
  ['game_event', 'Game Event', 'mixkit-arrow-whoosh-1491.wav', 1500, false],
  ['ui_swoosh', 'UI Swoosh', 'mixkit-arrow-whoosh-1491.wav', 600, true],
  ['ui_click', 'UI Click', 'mixkit-dry-pop-up-notification-alert-2356.wav', 200, true],
  ['ui_hover', 'UI Hover', 'mixkit-long-pop-2358.wav', 150, true],
];

export function defaultSoundRecords(): SoundRecord[] {
  return DEFAULTS.map(([id, name, file, duration, preload]) => ({ id, name, url: DIR + file, type: id, duration, preload }));
}

/** The app's own address of a front-end file (the asset scheme inside the shell). */
export function convertFileSrc(path: string): string {
  return `${window.location.origin}/${path}`;
}

export class SoundAssets {
  private records = new Map<string, SoundRecord>();
  private resolved = new Map<string, string>();
  private loads = new Map<string, Promise<boolean>>();

  constructor(records: SoundRecord[] = defaultSoundRecords()) {
    for (const r of records) this.records.set(r.id, r);
  }

  getSound(id: string): SoundRecord | null {
    return this.records.get(id) ?? null;
  }
  getAllSounds(): SoundRecord[] {
    return [...this.records.values()];
  }
  getSoundsByType(type: string): SoundRecord[] {
    return this.getAllSounds().filter((r) => r.type === type);
  }
  addCustomSound(record: SoundRecord) {
    this.records.set(record.id, record);
  }
  removeSound(id: string): boolean {
    return this.records.delete(id);
  }
  getFallbackSoundUrl(type: string): string | undefined {
    return fallbackToneFor(type);
  }

  resolveSoundUrl(path: string): string {
    const known = this.resolved.get(path);
    if (known !== undefined) return known;
    let url = path;
    if (path.startsWith('data:')) url = path;
    else if (hasShell()) {
      try {
        url = convertFileSrc(path.replace(/^\//, ''));
      } catch {
        url = path;
      }
    }
    this.resolved.set(path, url);
    return url;
  }

  async checkSoundExists(path: string): Promise<boolean> {
    if (hasShell() || path.startsWith('data:')) return true;
    const res = await fetch(path, { method: 'HEAD' });
    return res.ok;
  }

  async validateDefaultSounds(): Promise<{ valid: SoundRecord[]; invalid: SoundRecord[] }> {
    const valid: SoundRecord[] = [];
    const invalid: SoundRecord[] = [];
    for (const record of this.getAllSounds()) {
      const url = this.resolveSoundUrl(record.url);
      let ok = false;
      try {
        ok = await this.checkSoundExists(url);
      } catch (error) {
        silentLogger.warn('sound check failed', record.id, error);
      }
      if (ok) valid.push({ ...record, url });
      else {
        invalid.push(record);
        this.records.set(record.id, { ...record, url: this.getFallbackSoundUrl(record.type) ?? record.url, name: `${record.name} (Fallback)` });
      }
    }
    return { valid, invalid };
  }

  async loadSoundFile(record: SoundRecord): Promise<boolean> {
    if (record.url.startsWith('data:') || hasShell()) return true;
    const res = await fetch(this.resolveSoundUrl(record.url));
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const type = res.headers.get('content-type');
    if (!type || !type.startsWith('audio/')) throw new Error('Invalid audio content type');
    return true;
  }

  async preloadSounds(): Promise<{ loaded: string[]; failed: string[] }> {
    const loaded: string[] = [];
    const failed: string[] = [];
    for (const record of this.getAllSounds()) {
      if (!record.preload) continue;
      const running = this.loads.get(record.id);
      if (running) {
        await running.catch(() => false);
        loaded.push(record.id);
        continue;
      }
      const load = this.loadSoundFile(record);
      this.loads.set(record.id, load);
      try {
        if (await load) loaded.push(record.id);
        else failed.push(record.id);
      } catch (error) {
        silentLogger.warn('sound preload failed', record.id, error);
        failed.push(record.id);
      } finally {
        this.loads.delete(record.id);
      }
    }
    return { loaded, failed };
  }

  getStats() {
    const all = this.getAllSounds();
    return {
      total: all.length,
      preloadEnabled: all.filter((r) => r.preload).length,
      customSounds: all.filter((r) => r.type === 'custom'),
      fallbackSounds: all.filter((r) => r.url.startsWith('data:')),
    };
  }
}

let shared: SoundAssets | null = null;
export function getSoundAssets(): SoundAssets {
  if (!shared) shared = new SoundAssets();
  return shared;
}
