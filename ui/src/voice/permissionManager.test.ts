import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PERMISSION_TIMEOUT_MS, PermissionManager, permissionErrorText, type PermissionPlatform } from './permissionManager';

class FakeTrack {
  readyState: 'live' | 'ended' = 'live';
  constructor(readonly kind = 'audio') {}
  stop() {
    this.readyState = 'ended';
  }
}

export class FakeStream {
  tracks = [new FakeTrack()];
  get active() {
    return this.tracks.some((t) => t.readyState === 'live');
  }
  getTracks() {
    return this.tracks;
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
}

const domError = (name: string, message = `${name} message`) => Object.assign(new Error(message), { name });

function makeManager(gum?: (c: MediaStreamConstraints) => Promise<MediaStream>, state = 'prompt') {
  const status = { state, onchange: null as null | ((ev: Event) => unknown) };
  const asked: MediaStreamConstraints[] = [];
  const platform: PermissionPlatform = {
    getUserMedia: (c) => {
      asked.push(c);
      return gum ? gum(c) : Promise.resolve(new FakeStream() as unknown as MediaStream);
    },
    queryMicrophone: () => Promise.resolve(status),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log: { log: () => {}, warn: () => {}, error: () => {} },
  };
  return { manager: new PermissionManager(platform), asked, status };
}

describe('platform errors', () => {
  it.each([
    [domError('NotAllowedError'), 'Permission denied by user'],
    [domError('NotFoundError'), 'No microphone found'],
    [domError('NotReadableError'), 'Microphone is already in use'],
    [domError('OverconstrainedError'), 'Requested constraints not supported'],
    [domError('AbortError', 'Starting audio failed'), 'Starting audio failed'],
    ['a plain string', 'Permission denied'],
    [undefined, 'Permission denied'],
  ])('%s → %s', async (error, text) => {
    expect(permissionErrorText(error)).toBe(text);
    const { manager } = makeManager(() => Promise.reject(error));
    await manager.ready;
    expect(await manager.requestMicrophonePermission('x')).toEqual({ granted: false, error: text });
    expect(manager.getPermissionStatus()).toBe('denied');
    expect(manager.hasActiveRequests()).toBe(false);
  });
});

describe('requests', () => {
  it('reads the platform state at start and follows its changes', async () => {
    const { manager, status } = makeManager(undefined, 'granted');
    await manager.ready;
    expect(manager.hasPermission()).toBe(true);
    status.state = 'denied';
    status.onchange?.(new Event('change'));
    expect(manager.getPermissionStatus()).toBe('denied');
  });

  it('runs one request per id at a time, others alongside', async () => {
    const releases: ((s: MediaStream) => void)[] = [];
    const { manager } = makeManager(() => new Promise((r) => releases.push(r)));
    const first = manager.requestMicrophonePermission('voice');
    expect(manager.getPermissionStatus()).toBe('pending');
    expect(manager.getActiveRequestIds()).toEqual(['voice']);
    expect(await manager.requestMicrophonePermission('voice')).toEqual({ granted: false, error: 'Request already in progress' });
    const other = manager.requestMicrophonePermission('other');
    expect(manager.getActiveRequestIds()).toEqual(['voice', 'other']);
    const stream = new FakeStream() as unknown as MediaStream;
    releases[0](stream);
    expect(await first).toEqual({ granted: true, stream });
    releases[1](new FakeStream() as unknown as MediaStream);
    await other;
    expect(manager.hasActiveRequests()).toBe(false);
    // The id is free again once its request ended.
    const again = manager.requestMicrophonePermission('voice');
    releases[2](new FakeStream() as unknown as MediaStream);
    expect((await again).granted).toBe(true);
  });

  it('uses the default constraints, or the given ones, never video', async () => {
    const { manager, asked } = makeManager();
    await manager.requestMicrophonePermission();
    await manager.requestMicrophonePermission('x', { audio: { deviceId: { exact: 'mic-2' } } });
    expect(asked).toEqual([
      { audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true }, video: false },
      { audio: { deviceId: { exact: 'mic-2' } }, video: false },
    ]);
  });

  it('reuses a granted stream only while it holds one', async () => {
    const { manager, asked } = makeManager();
    const first = await manager.requestMicrophonePermission('a');
    expect((await manager.requestMicrophonePermission('b', { skipIfGranted: true })).stream).toBe(first.stream);
    expect(asked).toHaveLength(1);
    manager.releaseCurrentStream();
    expect((first.stream as unknown as FakeStream).tracks[0].readyState).toBe('ended');
    // Granted, but no stream held: the platform is asked again.
    const again = await manager.requestMicrophonePermission('b', { skipIfGranted: true });
    expect(asked).toHaveLength(2);
    expect(again.stream).not.toBe(first.stream);
  });

  it('hands out a live stream whatever the constraints ask, else makes one', async () => {
    const { manager, asked } = makeManager();
    const live = await manager.getOrCreateMicrophoneStream('local-stream');
    expect(await manager.getOrCreateMicrophoneStream('device-test-mic-2', { deviceId: { exact: 'mic-2' } })).toBe(live);
    expect(asked).toHaveLength(1);
    (live as unknown as FakeStream).tracks[0].stop();
    const fresh = await manager.getOrCreateMicrophoneStream('device-test-mic-2', { deviceId: { exact: 'mic-2' } });
    expect(fresh).not.toBe(live);
    expect(asked[1]).toEqual({ audio: { deviceId: { exact: 'mic-2' } }, video: false });
  });

  it('gives null when the platform refuses a stream', async () => {
    const { manager } = makeManager(() => Promise.reject(domError('NotFoundError')));
    expect(await manager.getOrCreateMicrophoneStream()).toBeNull();
  });
});

describe('the dialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks with the fixed data; a no leaves the platform unasked and the status denied', async () => {
    const { manager, asked } = makeManager(undefined, 'granted');
    await manager.ready;
    const dialog = vi.fn().mockResolvedValue(false);
    manager.setCustomDialogHandler(dialog);
    expect(await manager.requestMicrophonePermission('audio-settings', { showCustomDialog: true })).toEqual({
      granted: false,
      error: 'User denied permission in custom dialog',
    });
    expect(dialog).toHaveBeenCalledWith({
      type: 'microphone',
      reason: 'This application needs microphone access for voice chat features.',
      appName: 'VyR Launcher - Brimvale',
    });
    expect(asked).toHaveLength(0);
    expect(manager.getPermissionStatus()).toBe('denied');
  });

  it('a yes goes on to the platform; without the option the dialog is not asked', async () => {
    const { manager, asked } = makeManager();
    const dialog = vi.fn().mockResolvedValue(true);
    manager.setCustomDialogHandler(dialog);
    expect((await manager.requestMicrophonePermission('a', { showCustomDialog: true })).granted).toBe(true);
    await manager.requestMicrophonePermission('b');
    expect(dialog).toHaveBeenCalledTimes(1);
    expect(asked).toHaveLength(2);
  });

  it('a dialog or prompt nobody answers is a no after the time-out, and frees its id', async () => {
    const { manager } = makeManager();
    manager.setCustomDialogHandler(() => new Promise(() => {}));
    const waiting = manager.requestMicrophonePermission('audio-settings', { showCustomDialog: true });
    await vi.advanceTimersByTimeAsync(PERMISSION_TIMEOUT_MS);
    expect(await waiting).toEqual({ granted: false, error: 'Permission request timed out' });
    expect(manager.hasActiveRequests()).toBe(false);
  });

  it('a stream granted after the time-out is stopped, not kept', async () => {
    let release!: (s: MediaStream) => void;
    const { manager } = makeManager(() => new Promise((r) => (release = r)));
    const waiting = manager.requestMicrophonePermission('x');
    await vi.advanceTimersByTimeAsync(PERMISSION_TIMEOUT_MS);
    expect((await waiting).error).toBe('Permission request timed out');
    const late = new FakeStream();
    release(late as unknown as MediaStream);
    await vi.advanceTimersByTimeAsync(0);
    expect(late.tracks[0].readyState).toBe('ended');
    expect(manager.currentStream).toBeNull();
  });
});

describe('consent', () => {
  it("the dialog's answer is the consent the shell is told of; the platform is asked only after an Allow", async () => {
    for (const allow of [false, true]) {
      const { manager, asked } = makeManager();
      const told: boolean[] = [];
      (manager as unknown as { platform: PermissionPlatform }).platform.recordConsent = (a) => void told.push(a);
      await manager.ready;
      expect(manager.hasConsent()).toBe(false);
      // Answered later, as a person does.
      manager.setCustomDialogHandler(() => new Promise((ok) => setTimeout(() => ok(allow), 5)));
      const result = await manager.requestMicrophonePermission('voice-chat-store', { showCustomDialog: true });
      expect(result.granted).toBe(allow);
      expect(told).toEqual([allow]);
      expect(manager.hasConsent()).toBe(allow);
      expect(asked).toHaveLength(allow ? 1 : 0);
    }
  });

  it('a grant the platform remembers is no consent: the page still asks once', async () => {
    const { manager } = makeManager(undefined, 'granted');
    await manager.ready;
    expect(manager.hasConsent()).toBe(false);
    await manager.requestMicrophonePermission('x');
    expect(manager.hasConsent()).toBe(false);
  });
});
