import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SoundAssets, defaultSoundRecords } from './soundAssets';
import { SoundManager } from './soundManager';
import { fallbackToneFor, generateFallbackTone, toneWav } from './tones';
import { UISoundManager } from './uiSoundManager';

const samples = (wav: Uint8Array) => new DataView(wav.buffer).getUint32(40, true) / 2;

describe('tones', () => {
  it('writes the WAV header and sample counts', () => {
    const one = toneWav([800], 0.05);
    expect(samples(one)).toBe(2205);
    expect(new TextDecoder().decode(one.subarray(0, 4))).toBe('RIFF');
    const v = new DataView(one.buffer);
    expect(v.getUint32(4, true)).toBe(36 + 2 * 2205);
    expect([v.getUint16(20, true), v.getUint16(22, true), v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true)]).toEqual([
      1, 1, 44100, 88200, 2, 16,
    ]);
    expect(samples(toneWav([1, 2, 3], 0.3))).toBe(39690);
  });

  it('restarts the phase per tone and truncates towards zero', () => {
    const wav = toneWav([440, 880], 0.01);
    const v = new DataView(wav.buffer);
    const per = samples(wav) / 2;
    expect(v.getInt16(44, true)).toBe(0);
    expect(v.getInt16(44 + 2 * per, true)).toBe(0);
    expect(v.getInt16(44 + 2, true)).toBe(Math.trunc(Math.sin((2 * Math.PI * 440) / 44100) * 0.3 * 32767));
  });

  it('the call tone has silence in its second and fourth segments', () => {
    const wav = toneWav([880, 0, 880, 0, 880], 0.8);
    const v = new DataView(wav.buffer);
    const per = 44100 * 0.8;
    const segmentSilent = (s: number) => {
      for (let i = 1; i < per; i += 997) if (v.getInt16(44 + 2 * (s * per + i), true) !== 0) return false;
      return true;
    };
    expect([0, 1, 2, 3, 4].map(segmentSilent)).toEqual([false, true, false, true, false]);
  });

  it('is a data address, one per id', () => {
    expect(generateFallbackTone([440], 0.01)).toMatch(/^data:audio\/wav;base64,UklGR/);
    expect(fallbackToneFor('ui_click')).toMatch(/^data:audio\/wav;base64,/);
    expect(fallbackToneFor('nope')).toBeUndefined();
  });
});

describe('registry', () => {
  afterEach(() => {
    delete (window as { __VYR__?: unknown }).__VYR__;
    vi.unstubAllGlobals();
  });

  it('has fourteen defaults in order, no custom entry', () => {
    const ids = defaultSoundRecords().map((r) => r.id);
    expect(ids).toHaveLength(14);
    expect(ids[0]).toBe('success');
    expect(ids).not.toContain('custom');
  });

  it('outside the shell, a missing file is replaced by its tone', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) => ({ ok: !url.includes('success'), status: 404, headers: new Headers() })),
    );
    const assets = new SoundAssets();
    const { valid, invalid } = await assets.validateDefaultSounds();
    expect(invalid.map((r) => r.id)).toEqual(['success']);
    expect(valid).toHaveLength(13);
    expect(assets.getSound('success')).toMatchObject({ name: 'Success (Fallback)', url: fallbackToneFor('success') });
    expect(assets.getStats().fallbackSounds).toHaveLength(1);
  });

  it('inside the shell, sounds are the app origin addresses and are not probed', async () => {
    (window as { __VYR__?: unknown }).__VYR__ = { core: { invoke: async () => null } };
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const assets = new SoundAssets();
    expect(assets.resolveSoundUrl('/sounds/notifications/success.wav')).toBe(`${window.location.origin}/sounds/notifications/success.wav`);
    const { invalid } = await assets.validateDefaultSounds();
    expect(invalid).toEqual([]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('a preload refuses a file that is not audio', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ ok: true, status: 200, headers: new Headers({ 'content-type': 'text/html' }) })),
    );
    const assets = new SoundAssets();
    const { loaded, failed } = await assets.preloadSounds();
    expect(loaded).toEqual([]);
    expect(failed).toContain('success');
    expect(failed).not.toContain('friend_offline');
  });
});

class FakeAudio {
  static created: FakeAudio[] = [];
  static failing = new Set<string>();
  volume = 1;
  loop = false;
  currentTime = 0;
  paused = true;
  constructor(public src = '') {
    FakeAudio.created.push(this);
  }
  addEventListener() {}
  pause() {
    this.paused = true;
  }
  async play() {
    if ([...FakeAudio.failing].some((f) => this.src.includes(f))) throw new Error('cannot play');
    this.paused = false;
  }
}

describe('sound manager', () => {
  beforeEach(() => {
    FakeAudio.created = [];
    FakeAudio.failing.clear();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('Audio', FakeAudio);
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ ok: true, status: 200, headers: new Headers({ 'content-type': 'audio/wav' }) })),
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('plays through an element at the given volume and reuses it', async () => {
    const m = new SoundManager(new SoundAssets());
    await m.ready;
    await m.playSound('message', { volume: 0.42 });
    await m.playSound('message');
    expect(FakeAudio.created).toHaveLength(1);
    expect(FakeAudio.created[0].src).toContain('message.wav');
    expect(FakeAudio.created[0].volume).toBe(0.7);
  });

  it('falls back to the tone when the file cannot play', async () => {
    FakeAudio.failing.add('message.wav');
    const m = new SoundManager(new SoundAssets());
    await m.ready;
    await m.playSound('message', { volume: 0.8 });
    const tone = FakeAudio.created.find((a) => a.src.startsWith('data:'))!;
    expect(tone.src).toBe(fallbackToneFor('message'));
    expect(tone.volume).toBeCloseTo(0.4);
  });

  it('a suspended context whose resume never settles does not hold a sound back', async () => {
    class StuckContext {
      state = 'suspended';
      resume = () => new Promise(() => {});
      close = async () => {};
    }
    vi.stubGlobal('AudioContext', StuckContext);
    const m = new SoundManager(new SoundAssets());
    await m.ready;
    await m.playSound('message');
    expect(FakeAudio.created[0].paused).toBe(false);
  });

  it('an unknown id plays the info tone through an element', async () => {
    const m = new SoundManager(new SoundAssets());
    await m.ready;
    await m.playSound('made_up');
    expect(FakeAudio.created[0].src).toBe(fallbackToneFor('info'));
  });

  it('disabled plays nothing and says so', async () => {
    const log = vi.mocked(console.log);
    const m = new SoundManager(new SoundAssets());
    await m.ready;
    m.updateConfig({ enabled: false });
    await m.playSound('success');
    expect(FakeAudio.created).toHaveLength(0);
    expect(log).toHaveBeenCalledWith('[SoundManager] Sound disabled or not initialized (enabled: false, initialized: true)');
  });

  it('with eleven elements active, a twelfth id trims to seven first', async () => {
    const records = Array.from({ length: 12 }, (_, i) => ({
      id: `s${i}`,
      name: `S${i}`,
      url: `s${i}.wav`,
      type: 'info' as const,
      duration: 1,
      preload: false,
    }));
    const m = new SoundManager(new SoundAssets(records));
    await m.ready;
    for (let i = 0; i < 11; i++) await m.playSound(`s${i}`);
    expect(m.activeElementCount()).toBe(11);
    await m.playSound('s11');
    expect(m.activeElementCount()).toBe(8);
    expect(FakeAudio.created.slice(0, 4).every((a) => a.paused && a.src === '')).toBe(true);
  });
});

describe('interface sounds', () => {
  it('two clicks 30 ms apart play once, 60 ms apart twice', () => {
    let t = 0;
    const playSound = vi.fn(async () => {});
    const manager = {
      playSound,
      getConfig: () => ({ enabled: true, volume: 0.5, respectSystemVolume: true, respectDoNotDisturb: true }),
    } as unknown as SoundManager;
    const ui = new UISoundManager(manager, () => t);
    ui.playClick();
    t = 30;
    ui.playClick();
    expect(playSound).toHaveBeenCalledTimes(1);
    t = 90;
    ui.playClick();
    expect(playSound).toHaveBeenCalledTimes(2);
    expect(playSound).toHaveBeenLastCalledWith('ui_click', { volume: 0.2 });
  });
});
