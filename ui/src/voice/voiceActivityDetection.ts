// Voice activity of the local microphone, measured once per display frame
// while it is on; in a session it moves this user's talking light.
import {
  adaptiveThreshold,
  initialVoiceActivity,
  speechBinAverage,
  VAD_FFT_SIZE,
  VAD_MAX_DB,
  VAD_MIN_DB,
  VAD_SMOOTHING,
  voiceActivityStep,
} from './voiceActivity';
import type { VoiceKit } from './voiceKit';
import type { VoiceStoreState } from './voiceTypes';

export type VoiceActivityOperations = Pick<
  VoiceStoreState,
  'setupVoiceActivityDetection' | 'updateVoiceActivityThreshold' | 'adaptiveThreshold' | 'toggleVoiceActivityDetection'
>;

export function createVoiceActivityDetection(kit: VoiceKit): { operations: VoiceActivityOperations; stopVoiceActivity(): void } {
  const { get, set, deps } = kit;
  const { log, media } = deps;
  // Each voice activity run has a number; a replaced or stopped run ends at its next frame.
  let vadRun = 0;
  const requestFrame = deps.requestFrame ?? ((fn: () => void) => deps.setTimeout(fn, 16));

  const stopVoiceActivity = () => {
    vadRun += 1;
    const context = get().audioContext;
    if (context && context.state !== 'closed') context.close().catch(() => undefined);
    if (get().audioContext || get().audioAnalyser) set({ audioContext: null, audioAnalyser: null });
  };

  const operations: VoiceActivityOperations = {
    setupVoiceActivityDetection() {
      const s = get();
      if (!s.localStream || !s.isVoiceActivityEnabled) return;
      try {
        const previous = s.audioContext;
        if (previous && previous.state !== 'closed') previous.close().catch(() => undefined);
        const run = ++vadRun;
        const context = media.createAudioContext();
        const analyser = context.createAnalyser();
        analyser.fftSize = VAD_FFT_SIZE;
        analyser.smoothingTimeConstant = VAD_SMOOTHING;
        analyser.minDecibels = VAD_MIN_DB;
        analyser.maxDecibels = VAD_MAX_DB;
        context.createMediaStreamSource(s.localStream).connect(analyser);
        // A context made without a user gesture may start suspended and measure nothing.
        if (context.state === 'suspended') context.resume?.().catch(() => undefined);
        set({ audioContext: context, audioAnalyser: analyser });
        log.log('🎤 Enhanced voice activity detection setup complete');
        log.log('🎤 Audio context state:', context.state);
        log.log('🎤 Analyser configuration:', {
          fftSize: analyser.fftSize,
          smoothingTimeConstant: analyser.smoothingTimeConstant,
          minDecibels: analyser.minDecibels,
          maxDecibels: analyser.maxDecibels,
        });
        const bins = new Uint8Array(analyser.frequencyBinCount || VAD_FFT_SIZE / 2);
        let state = initialVoiceActivity();
        let talking = false;
        const frame = () => {
          const now = get();
          if (run !== vadRun || !now.isVoiceActivityEnabled || now.audioAnalyser !== analyser) return;
          analyser.getByteFrequencyData(bins);
          const session = now.currentSession;
          const me = now.localParticipant;
          const p = session && me ? session.participants.get(me.id) : undefined;
          const step = voiceActivityStep(state, speechBinAverage(bins), deps.now(), now.voiceActivityThreshold, p ? p.isTalking : talking);
          state = step.state;
          talking = step.isTalking;
          if (session && p) {
            const audioLevel = Math.round(state.level);
            // Written when it changes, so views redraw for news only.
            if (p.isTalking !== talking || p.audioLevel !== audioLevel) now.updateParticipant(session.id, p.id, { isTalking: talking, audioLevel });
          }
          requestFrame(frame);
        };
        requestFrame(frame);
      } catch (error) {
        log.error('Failed to setup voice activity detection:', error);
      }
    },

    updateVoiceActivityThreshold(value) {
      if (Number.isFinite(value)) set({ voiceActivityThreshold: value });
    },

    adaptiveThreshold(level) {
      return adaptiveThreshold(get().voiceActivityThreshold, level);
    },

    toggleVoiceActivityDetection() {
      const on = !get().isVoiceActivityEnabled;
      set({ isVoiceActivityEnabled: on });
      if (on) get().setupVoiceActivityDetection();
      else stopVoiceActivity();
    },
  };

  return { operations, stopVoiceActivity };
}
