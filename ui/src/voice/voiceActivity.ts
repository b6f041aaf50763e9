// Voice activity as a pure function of the microphone's spectrum, one step
// per display frame: a smoothed level of the low speech bins, a threshold,
// and the onset and hang-over times that keep a short noise from counting as
// speech and a short pause from ending it.

export const VAD_FFT_SIZE = 256;
export const VAD_SMOOTHING = 0.8;
export const VAD_MIN_DB = -90;
export const VAD_MAX_DB = -10;
/** The bins averaged, inclusive. */
export const VAD_FIRST_BIN = 2;
export const VAD_LAST_BIN = 7;
export const VAD_ONSET_MS = 100;
export const VAD_HANGOVER_MS = 500;

/** What the measuring loop carries from one frame to the next. */
export interface VoiceActivityState {
  level: number;
  onsetAt: number | null;
  silenceAt: number | null;
}

export const initialVoiceActivity = (): VoiceActivityState => ({ level: 0, onsetAt: null, silenceAt: null });

/** The mean of bins 2 to 7 of the byte spectrum (missing bins count as 0). */
export function speechBinAverage(spectrum: ArrayLike<number>): number {
  let sum = 0;
  for (let i = VAD_FIRST_BIN; i <= VAD_LAST_BIN; i++) sum += spectrum[i] ?? 0;
  return sum / (VAD_LAST_BIN - VAD_FIRST_BIN + 1);
}

/** The larger of the set threshold and 0.3 x the level. */
export function adaptiveThreshold(threshold: number, level: number): number {
  return Math.max(threshold, 0.3 * level);
}

/**
 * One frame: the new smoothed level, and whether the speaker talks now given
 * whether it talked before. Times are milliseconds on any steady clock.
 */
export function voiceActivityStep(
  prev: VoiceActivityState,
  binAverage: number,
  now: number,
  threshold: number,
  wasTalking: boolean,
): { state: VoiceActivityState; isTalking: boolean } {
  const level = 0.8 * prev.level + 0.2 * binAverage;
  let { onsetAt, silenceAt } = prev;
  let isTalking = wasTalking;
  if (level > adaptiveThreshold(threshold, level)) {
    silenceAt = null;
    if (!isTalking) {
      onsetAt ??= now;
      if (now - onsetAt >= VAD_ONSET_MS) isTalking = true;
    }
  } else {
    onsetAt = null;
    if (isTalking) {
      silenceAt ??= now;
      if (now - silenceAt >= VAD_HANGOVER_MS) {
        isTalking = false;
        silenceAt = null;
      }
    }
  }
  return { state: { level, onsetAt, silenceAt }, isTalking };
}

/** The audio sender's maximum bit rate for an input volume in percent. */
export function maxBitrateFor(inputVolume: number): number {
  return Math.floor((inputVolume / 100) * 128000);
}
