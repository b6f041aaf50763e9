import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { CIRCUMFERENCE, startSplash, type SplashController } from './splash';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { EVENT } from '../lib/wire';

// The page's own markup, so the ids and texts under test are the shipped ones.
const page = readFileSync(resolve(import.meta.dirname, '../../splashscreen.html'), 'utf8');
const body = page.slice(page.indexOf('<body>') + 6, page.indexOf('<script type="module"'));

const $ = (id: string) => document.getElementById(id)!;
const percent = () => $('statusPercentage').textContent;
const text = () => $('statusText').textContent;
const offset = () => Number($('progressCircle').style.strokeDashoffset);

let splash: SplashController | undefined;
let mock: MockShell | undefined;

function start(withShell: boolean, random = () => 0.5) {
  document.body.innerHTML = body;
  mock = withShell ? installMockShell({ label: 'splashscreen' }) : undefined;
  splash = startSplash({ random });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  splash?.stop();
  uninstallMockShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('splash page at load', () => {
  it('shows its fixed texts', () => {
    start(false);
    expect(page).toContain('<title>VyR Launcher - Loading</title>');
    expect(text()).toBe('Initializing...');
    expect(percent()).toBe('0%');
    expect($('versionInfo').textContent).toBe('v0.2.36');
    expect(document.querySelector('img.logo')!.getAttribute('src')).toBe('images/logo.png');
  });
});

describe('updateProgress', () => {
  it.each([
    [40, '40%', CIRCUMFERENCE * 0.6],
    [150, '100%', 0],
    [-5, '-5%', CIRCUMFERENCE * 1.05],
    [42.5, '43%', CIRCUMFERENCE * 0.575],
    [-2.5, '-2%', CIRCUMFERENCE * 1.025],
  ])('%s shows %s', (value, shown, dash) => {
    start(false);
    splash!.updateProgress(value, 'x');
    expect(percent()).toBe(shown);
    expect(offset()).toBeCloseTo(dash, 6);
  });

  it('an empty text keeps the status text; a text dips its opacity for 150 ms', () => {
    start(false);
    splash!.updateProgress(20, 'Loading user data...');
    expect($('statusText').style.opacity).toBe('0.6');
    vi.advanceTimersByTime(150);
    expect($('statusText').style.opacity).toBe('0.9');
    splash!.updateProgress(30, '');
    expect(text()).toBe('Loading user data...');
    expect(percent()).toBe('30%');
  });
});

describe('"splash-progress" events', () => {
  it('drive the ring and texts; null counts as 0; the simulation and events overwrite each other', () => {
    start(true, () => 0);
    mock!.emitEvent(EVENT.SPLASH_PROGRESS, { progress: 40, text: 'Connecting to servers...' });
    expect([percent(), text()]).toEqual(['40%', 'Connecting to servers...']);
    mock!.emitEvent(EVENT.SPLASH_PROGRESS, { progress: null, text: '' });
    expect(percent()).toBe('0%');
    mock!.emitEvent(EVENT.SPLASH_PROGRESS, { progress: 40, text: 'Connecting to servers...' });
    // First simulation run (random 0): 2 %, first step text.
    vi.advanceTimersByTime(800);
    expect([percent(), text()]).toEqual(['2%', 'Initializing...']);
    mock!.emitEvent(EVENT.SPLASH_PROGRESS, { progress: 60, text: 'Loading user data...' });
    expect([percent(), text()]).toEqual(['60%', 'Loading user data...']);
  });

  it('are not listened for without the shell', () => {
    start(false);
    expect(console.log).toHaveBeenCalledWith('[Splash] VyR shell API not available');
  });
});

describe('simulation', () => {
  it.each([
    ['slowest', () => 0],
    ['fastest', () => 0.9999],
  ])('climbs to 90 %% and "Finalizing..." and then stops (%s)', (_what, random) => {
    start(false, random);
    const shown: string[] = [];
    for (let i = 0; i < 60; i++) {
      vi.advanceTimersByTime(1000);
      shown.push(text()!);
    }
    expect([percent(), text()]).toEqual(['90%', 'Finalizing...']);
    expect(splash!.autoProgress).toBe(90);
    expect(vi.getTimerCount()).toBe(0);
    // The step text never goes back.
    const order = [
      'Initializing...',
      'Checking authentication...',
      'Connecting to servers...',
      'Loading user data...',
      'Setting up voice chat...',
      'Finalizing...',
    ];
    const idx = shown.map((t) => order.indexOf(t));
    expect(idx).toEqual([...idx].sort((a, b) => a - b));
  });

  it('stops on unload', () => {
    start(false);
    window.dispatchEvent(new Event('beforeunload'));
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('close key', () => {
  it.each([
    ['c', {}],
    ['C', { shiftKey: true }],
    ['c', { ctrlKey: true }],
  ])('%s %j closes after 300 ms, every time', async (key, mods) => {
    start(true);
    for (let i = 0; i < 2; i++) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key, ...mods }));
      expect([percent(), text()]).toEqual(['100%', 'Closing splash screen...']);
      vi.advanceTimersByTime(299);
      expect(mock!.callsOf('close_splashscreen')).toHaveLength(i);
      vi.advanceTimersByTime(1);
      expect(mock!.callsOf('close_splashscreen')).toHaveLength(i + 1);
    }
    await vi.runAllTimersAsync();
    expect(console.log).toHaveBeenCalledWith('[Splash] Splash screen closed manually');
  });

  it('logs a failed close', async () => {
    start(true);
    mock!.handle('close_splashscreen', () => {
      throw 'window gone';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'c' }));
    await vi.advanceTimersByTimeAsync(300);
    expect(error).toHaveBeenCalledWith('[Splash] Failed to close splash screen:', 'window gone');
  });

  it('does nothing without the shell, and other keys do nothing', () => {
    start(false);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'c' }));
    expect(percent()).toBe('0%');
    uninstallMockShell();
    start(true);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' }));
    vi.advanceTimersByTime(300);
    expect(mock!.callsOf('close_splashscreen')).toHaveLength(0);
  });
});
