// The splash window's behaviour: shows the start-up progress that the main
// window reports, fills the wait with a simulated progress of its own, and
// closes on the "C" key. Works without the shell (simulation only).
import { hasShell, invoke, listen, type UnlistenFn } from '../lib/bridge';
import { log } from '../lib/log';
import { EVENT, type EventPayloads } from '../lib/wire';

export const RING_RADIUS = 54;
export const CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;
export const LOADING_STEPS = [
  'Initializing...',
  'Checking authentication...',
  'Connecting to servers...',
  'Loading user data...',
  'Setting up voice chat...',
  'Finalizing...',
] as const;
export const SIMULATION_CEILING = 90;
export const SIMULATION_FIRST_DELAY_MS = 800;

/** The payload of "splash-progress". */
export type SplashProgressPayload = EventPayloads[typeof EVENT.SPLASH_PROGRESS];

export interface SplashOptions {
  doc?: Document;
  /** Source of randomness for the simulation, in [0, 1). */
  random?: () => number;
}

export interface SplashController {
  updateProgress(value: number, text: string): void;
  /** The last value shown. */
  readonly progress: number;
  readonly autoProgress: number;
  /** Cancels the simulation and stops listening. */
  stop(): void;
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function startSplash(options: SplashOptions = {}): SplashController {
  const doc = options.doc ?? document;
  const random = options.random ?? Math.random;
  const circle = doc.getElementById('progressCircle');
  const statusText = doc.getElementById('statusText');
  const statusPercentage = doc.getElementById('statusPercentage');
  const card = doc.querySelector<HTMLElement>('.mica-card');

  let progress = 0;
  let autoProgress = 0;
  let stepIndex = 0;
  let simTimer: ReturnType<typeof setTimeout> | undefined;
  let unlisten: UnlistenFn | undefined;
  let stopped = false;

  const updateProgress = (value: number, text: string) => {
    // No lower bound: a negative value shows as it is.
    progress = Math.min(value, 100);
    if (circle) circle.style.strokeDashoffset = String(CIRCUMFERENCE - (progress / 100) * CIRCUMFERENCE);
    if (text && statusText) {
      statusText.textContent = text;
      statusText.style.opacity = '0.6';
      setTimeout(() => {
        statusText.style.opacity = '0.9';
      }, 150);
    }
    if (statusPercentage) statusPercentage.textContent = `${Math.round(progress)}%`;
  };

  const simulateProgress = () => {
    simTimer = undefined;
    if (stopped || autoProgress >= SIMULATION_CEILING) return;
    autoProgress = Math.min(autoProgress + 2 + random() * 8, SIMULATION_CEILING);
    const candidate = Math.floor((autoProgress / SIMULATION_CEILING) * LOADING_STEPS.length);
    if (candidate > stepIndex) stepIndex = candidate;
    updateProgress(autoProgress, LOADING_STEPS[Math.min(stepIndex, LOADING_STEPS.length - 1)]);
    simTimer = setTimeout(simulateProgress, 400 + random() * 300);
  };

  const shellPresent = hasShell();
  if (shellPresent) {
    log.info('[Splash] VyR shell API available:', window.__VYR__);
    log.info('[Splash] Available properties:', Object.keys(window.__VYR__ ?? {}));
    listen(EVENT.SPLASH_PROGRESS, (event) => {
      const payload = event.payload ?? ({} as SplashProgressPayload);
      const value = typeof payload.progress === 'number' ? payload.progress : 0;
      updateProgress(value, typeof payload.text === 'string' ? payload.text : '');
    })
      .then((off) => {
        if (stopped) off();
        else unlisten = off;
      })
      .catch((error) => log.error('[Splash] Failed to listen for progress:', error));
  } else {
    log.info('[Splash] VyR shell API not available');
  }

  const onKeyDown = (event: KeyboardEvent) => {
    if (typeof event.key !== 'string' || event.key.toLowerCase() !== 'c' || !hasShell()) return;
    log.info('[Splash] Manual close triggered by user');
    updateProgress(100, 'Closing splash screen...');
    if (card && typeof card.animate === 'function' && !prefersReducedMotion()) {
      card.animate(
        [
          { opacity: 0, transform: 'translateY(20px) scale(0.95)' },
          { opacity: 1, transform: 'translateY(0) scale(1)' },
        ],
        { duration: 300, easing: 'ease-out', direction: 'reverse', fill: 'forwards' },
      );
    }
    setTimeout(() => {
      invoke('close_splashscreen')
        .then(() => log.info('[Splash] Splash screen closed manually'))
        .catch((error) => log.error('[Splash] Failed to close splash screen:', error));
    }, 300);
  };
  doc.addEventListener('keydown', onKeyDown);

  const stop = () => {
    stopped = true;
    if (simTimer !== undefined) clearTimeout(simTimer);
    simTimer = undefined;
    unlisten?.();
    unlisten = undefined;
    doc.removeEventListener('keydown', onKeyDown);
  };
  doc.defaultView?.addEventListener('beforeunload', () => {
    if (simTimer !== undefined) clearTimeout(simTimer);
    simTimer = undefined;
  });

  simTimer = setTimeout(simulateProgress, SIMULATION_FIRST_DELAY_MS);

  return {
    updateProgress,
    get progress() {
      return progress;
    },
    get autoProgress() {
      return autoProgress;
    },
    stop,
  };
}
