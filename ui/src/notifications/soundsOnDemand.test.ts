import { createSoundsOnDemand } from './soundsOnDemand';
import type { SoundManager } from './sounds/soundManager';

function rig({ failFirst = false } = {}) {
  const log: string[] = [];
  let imports = 0;
  const manager = {
    playSound: async (id: string) => void log.push(`play ${id}`),
    updateConfig: (c: object) => void log.push(`config ${JSON.stringify(c)}`),
  } as unknown as SoundManager;
  const sounds = createSoundsOnDemand(
    async () => {
      imports += 1;
      if (failFirst && imports === 1) throw new Error('chunk missing');
      log.push('loaded');
      return { getSoundManager: () => manager };
    },
    () => log.push('checked'),
  );
  return { sounds, log, imports: () => imports };
}

describe('the sound layer started by the first sound', () => {
  it('loads nothing for settings alone, and applies them, merged, when the first sound starts it', async () => {
    const r = rig();
    r.sounds.updateConfig({ enabled: false });
    r.sounds.updateConfig({ volume: 0.2 });
    expect(r.imports()).toBe(0);
    await r.sounds.playSound('message');
    await r.sounds.playSound('success');
    expect(r.imports()).toBe(1);
    expect(r.log).toEqual(['loaded', 'config {"enabled":false,"volume":0.2}', 'checked', 'play message', 'play success']);
    r.sounds.updateConfig({ volume: 1 });
    expect(r.log[r.log.length - 1]).toBe('config {"volume":1}');
  });

  it('a failed load fails that sound only; the next sound loads again', async () => {
    const r = rig({ failFirst: true });
    await expect(r.sounds.playSound('message')).rejects.toThrow('chunk missing');
    await r.sounds.playSound('message');
    expect(r.imports()).toBe(2);
    expect(r.log).toEqual(['loaded', 'checked', 'play message']);
  });
});
