import { describe, expect, it } from 'vitest';
import { adaptiveThreshold, initialVoiceActivity, maxBitrateFor, speechBinAverage, voiceActivityStep, type VoiceActivityState } from './voiceActivity';

/** Runs the detector over one bin average per frame, `frameMs` apart; the speaking flag after each frame. */
function drive(averages: number[], frameMs = 10, threshold = 30) {
  let state = initialVoiceActivity();
  let talking = false;
  const flags: boolean[] = [];
  const levels: number[] = [];
  averages.forEach((avg, i) => {
    const step = voiceActivityStep(state, avg, (i + 1) * frameMs, threshold, talking);
    state = step.state;
    talking = step.isTalking;
    flags.push(talking);
    levels.push(state.level);
  });
  return { flags, levels, firstTalking: flags.indexOf(true) + 1, lastTalking: flags.lastIndexOf(true) + 1 };
}

const repeat = (value: number, n: number) => Array<number>(n).fill(value);

describe('voice activity', () => {
  it('averages bins 2 to 7 and smooths: a steady 60 crosses 30 on the fourth frame', () => {
    const spectrum = [255, 255, 10, 20, 30, 40, 50, 60, 255];
    expect(speechBinAverage(spectrum)).toBe(35);
    expect(speechBinAverage([])).toBe(0);
    const { levels } = drive(repeat(60, 5));
    expect(levels.map((l) => Math.round(l * 100) / 100)).toEqual([12, 21.6, 29.28, 35.42, 40.34]);
    expect(levels.findIndex((l) => l > 30) + 1).toBe(4);
  });

  it('the threshold is the larger of the setting and 0.3 x the level', () => {
    expect(adaptiveThreshold(30, 50)).toBe(30);
    expect(adaptiveThreshold(30, 200)).toBe(60);
    expect(adaptiveThreshold(10, 40)).toBe(12);
  });

  it('speaking starts 100 ms after the crossing frame and ends 500 ms after the level falls back', () => {
    // 10 ms frames: above from frame 4 (40 ms) on, so talking at 140 ms (frame 14).
    const steady = drive([...repeat(60, 20), ...repeat(0, 80)]);
    expect(steady.firstTalking).toBe(14);
    // After frame 20 the level falls below 30 on frame 24 (240 ms); the flag clears at 740 ms.
    expect(steady.flags[72]).toBe(true);
    expect(steady.lastTalking).toBe(73);
    expect(steady.flags[73]).toBe(false);
  });

  it('a crossing shorter than 100 ms never sets the flag; a pause shorter than 500 ms never clears it', () => {
    // Above from 40 ms to 110 ms only.
    expect(drive([...repeat(60, 9), ...repeat(0, 40)]).firstTalking).toBe(0);
    // Talking by frame 14; below from 340 ms until the level is back above at 640 ms.
    const paused = drive([...repeat(60, 30), ...repeat(0, 30), ...repeat(60, 20)]);
    expect(paused.firstTalking).toBe(14);
    expect(paused.flags.slice(13).every(Boolean)).toBe(true);
  });

  it('each step keeps or clears the onset and silence times by the table', () => {
    const at = (level: number, onsetAt: number | null = null, silenceAt: number | null = null): VoiceActivityState => ({ level, onsetAt, silenceAt });
    const cases: [string, VoiceActivityState, number, number, boolean, VoiceActivityState, boolean][] = [
      ['first frame above sets the onset', at(40), 40, 1000, false, at(40, 1000), false],
      ['99 ms above is not yet speech', at(40, 1000), 40, 1099, false, at(40, 1000), false],
      ['100 ms above is speech', at(40, 1000), 40, 1100, false, at(40, 1000), true],
      ['a frame below drops the onset', at(10, 1000), 10, 1050, false, at(10), false],
      ['first quiet frame while talking sets the silence time', at(10), 10, 2000, true, at(10, null, 2000), true],
      ['499 ms quiet keeps talking', at(10, null, 2000), 10, 2499, true, at(10, null, 2000), true],
      ['500 ms quiet ends it and clears both', at(10, null, 2000), 10, 2500, true, at(10), false],
      ['speech again clears the silence time', at(40, null, 2000), 40, 2300, true, at(40), true],
    ];
    for (const [name, prev, avg, now, talking, state, want] of cases) {
      expect(voiceActivityStep(prev, avg, now, 30, talking), name).toEqual({ state, isTalking: want });
    }
  });
});

describe('the bit-rate rule', () => {
  it('is the input volume share of 128 kbit/s, rounded down', () => {
    const cases: [number, number][] = [
      [50, 64000],
      [0, 0],
      [100, 128000],
      [1, 1280],
      [33.33, 42662],
    ];
    for (const [volume, bitrate] of cases) expect(maxBitrateFor(volume), String(volume)).toBe(bitrate);
  });
});
