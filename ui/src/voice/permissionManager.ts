// The page's one keeper of microphone access and of the shared microphone
// stream. Every voice path asks here instead of asking the platform itself,
// so that one request id runs once at a time, a granted stream is handed out
// again, and the user can be asked through the launcher's own dialog first.
import { logAsConsole } from '../lib/log';

export type PermissionState = 'granted' | 'denied' | 'prompt' | 'pending' | 'unknown';

export interface PermissionDialogData {
  type: 'microphone' | 'camera' | 'both';
  reason?: string;
  appName?: string;
}

/** Asks the user; resolves true for allow, false for deny. */
export type PermissionDialogHandler = (data: PermissionDialogData) => Promise<boolean>;

export interface PermissionRequestOptions {
  skipIfGranted?: boolean;
  showCustomDialog?: boolean;
  audio?: MediaTrackConstraints | boolean;
}

export interface PermissionRequestResult {
  granted: boolean;
  stream?: MediaStream;
  error?: string;
}

interface PermissionStatusLike {
  state: string;
  onchange: ((this: PermissionStatusLike, ev: Event) => unknown) | null;
}

/** What the manager needs of the platform (the page's own by default). */
export interface PermissionPlatform {
  getUserMedia?(constraints: MediaStreamConstraints): Promise<MediaStream>;
  queryMicrophone?(): Promise<PermissionStatusLike>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Tells the shell what the user answered in the dialog; it grants capture only after an Allow. */
  recordConsent?(allowed: boolean): void;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

export const DIALOG_DATA: PermissionDialogData = {
  type: 'microphone',
  reason: 'This application needs microphone access for voice chat features.',
  appName: 'VyR Launcher - Brimvale',
};

/** A dialog or platform prompt nobody answers counts as a refusal after this. */
export const PERMISSION_TIMEOUT_MS = 60_000;
export const TIMEOUT_ERROR = 'Permission request timed out';

const DEFAULT_AUDIO: MediaTrackConstraints = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };

const PLATFORM_ERRORS: Record<string, string> = {
  NotAllowedError: 'Permission denied by user',
  NotFoundError: 'No microphone found',
  NotReadableError: 'Microphone is already in use',
  OverconstrainedError: 'Requested constraints not supported',
};

/** The text a refused or failed platform request is answered with. */
export function permissionErrorText(error: unknown): string {
  if (error && typeof error === 'object' && 'name' in error && typeof (error as { name: unknown }).name === 'string') {
    const known = PLATFORM_ERRORS[(error as { name: string }).name];
    if (known) return known;
    const message = (error as { message?: unknown }).message;
    if (error instanceof Error || typeof message === 'string') return String(message ?? '');
  }
  return 'Permission denied';
}

function pagePlatform(): PermissionPlatform {
  const nav = typeof navigator !== 'undefined' ? navigator : undefined;
  return {
    getUserMedia: nav?.mediaDevices?.getUserMedia ? (c) => nav.mediaDevices.getUserMedia(c) : undefined,
    queryMicrophone: nav?.permissions?.query
      ? () => nav.permissions.query({ name: 'microphone' as PermissionName }) as Promise<PermissionStatusLike>
      : undefined,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    recordConsent: (allowed) => {
      (globalThis as { __vyrMicrophoneConsent?: boolean }).__vyrMicrophoneConsent = allowed;
    },
    log: logAsConsole,
  };
}

const TIMED_OUT = Symbol('timed out');

const isLive = (stream: MediaStream) => stream.active && stream.getAudioTracks()[0]?.readyState === 'live';

export class PermissionManager {
  private static instance: PermissionManager | null = null;

  permissionStatus: PermissionState = 'unknown';
  readonly activeRequests = new Set<string>();
  currentStream: MediaStream | null = null;
  customDialogComponent: PermissionDialogHandler | null = null;
  /** The user's answer in the dialog during this page's life (null: not asked yet). */
  userConsent: boolean | null = null;
  /** Settles when the first read of the platform's state is done. */
  readonly ready: Promise<void>;

  constructor(private readonly platform: PermissionPlatform = pagePlatform()) {
    this.ready = this.watchPlatformState();
  }

  static getInstance(): PermissionManager {
    if (!PermissionManager.instance) PermissionManager.instance = new PermissionManager();
    return PermissionManager.instance;
  }

  setCustomDialogHandler(handler: PermissionDialogHandler | null): void {
    this.customDialogComponent = handler;
  }

  getPermissionStatus(): PermissionState {
    return this.permissionStatus;
  }

  hasPermission(): boolean {
    return this.permissionStatus === 'granted';
  }

  /**
   * The user allowed the microphone in the dialog during this page's life.
   * A grant the platform remembers is not enough: the shell grants capture
   * only after this answer, so the page asks once before its first capture.
   */
  hasConsent(): boolean {
    return this.userConsent === true;
  }

  hasActiveRequests(): boolean {
    return this.activeRequests.size > 0;
  }

  getActiveRequestIds(): string[] {
    return [...this.activeRequests];
  }

  async requestMicrophonePermission(requestId = 'default', options: PermissionRequestOptions = {}): Promise<PermissionRequestResult> {
    const { log } = this.platform;
    if (this.activeRequests.has(requestId)) {
      log.log(`🎤 Permission request '${requestId}' already in progress`);
      return { granted: false, error: 'Request already in progress' };
    }
    // Only a stream that still runs can be handed out again; an ended one counts as none.
    if (options.skipIfGranted && this.permissionStatus === 'granted' && this.currentStream && isLive(this.currentStream)) {
      log.log('🎤 Permission already granted, reusing existing stream');
      return { granted: true, stream: this.currentStream };
    }
    this.activeRequests.add(requestId);
    this.permissionStatus = 'pending';
    try {
      if (options.showCustomDialog && this.customDialogComponent) {
        log.log('🎤 Showing custom permission dialog');
        const answer = await this.withTimeout(this.customDialogComponent({ ...DIALOG_DATA }).catch(() => false));
        if (answer === TIMED_OUT) {
          this.permissionStatus = 'denied';
          return { granted: false, error: TIMEOUT_ERROR };
        }
        this.userConsent = answer === true;
        this.platform.recordConsent?.(this.userConsent);
        if (!answer) {
          this.permissionStatus = 'denied';
          return { granted: false, error: 'User denied permission in custom dialog' };
        }
      }
      log.log(`🎤 Requesting microphone permission for '${requestId}'`);
      try {
        if (!this.platform.getUserMedia) throw new Error('Microphone capture is not available');
        const request = this.platform.getUserMedia({ audio: options.audio ?? DEFAULT_AUDIO, video: false });
        const stream = await this.withTimeout(request);
        if (stream === TIMED_OUT) {
          // A prompt answered after we gave up must not leave a live microphone behind.
          request.then((late) => late.getTracks().forEach((t) => t.stop())).catch(() => undefined);
          this.permissionStatus = 'denied';
          return { granted: false, error: TIMEOUT_ERROR };
        }
        this.permissionStatus = 'granted';
        this.currentStream = stream;
        log.log(`✅ Microphone permission granted for '${requestId}'`);
        return { granted: true, stream };
      } catch (error) {
        log.error(`❌ Microphone permission denied for '${requestId}':`, error);
        this.permissionStatus = 'denied';
        return { granted: false, error: permissionErrorText(error) };
      }
    } finally {
      this.activeRequests.delete(requestId);
    }
  }

  async getOrCreateMicrophoneStream(requestId = 'default', constraints?: MediaTrackConstraints): Promise<MediaStream | null> {
    const stream = this.currentStream;
    if (stream && isLive(stream)) {
      this.platform.log.log('🎤 Reusing existing microphone stream');
      return stream;
    }
    const result = await this.requestMicrophonePermission(requestId, {
      audio: constraints ?? true,
      skipIfGranted: true,
      showCustomDialog: false,
    });
    return result.granted ? (result.stream ?? null) : null;
  }

  releaseCurrentStream(): void {
    const stream = this.currentStream;
    if (!stream) return;
    for (const track of stream.getTracks()) {
      track.stop();
      this.platform.log.log(`🎤 Stopped ${track.kind} track`);
    }
    this.currentStream = null;
    this.platform.log.log('🎤 Released microphone stream');
  }

  async refreshPermissionStatus(): Promise<PermissionState> {
    try {
      const status = await this.platform.queryMicrophone?.();
      if (status) this.permissionStatus = status.state as PermissionState;
    } catch (error) {
      this.platform.log.warn('Could not check initial permission status:', error);
    }
    return this.permissionStatus;
  }

  async resetPermissionStateForTesting(): Promise<void> {
    const { log } = this.platform;
    log.log('🧪 Resetting permission state for testing...');
    this.releaseCurrentStream();
    this.permissionStatus = 'unknown';
    this.activeRequests.clear();
    try {
      const status = await this.platform.queryMicrophone?.();
      if (status) {
        this.permissionStatus = status.state as PermissionState;
        log.log('🧪 Current actual permission state:', status.state);
      }
    } catch (error) {
      log.warn('Could not query permission state:', error);
    }
    log.log('🧪 Permission state reset complete. Note: To fully test, you must revoke permissions in browser/OS settings.');
  }

  async showBrowserPermissionDialog(): Promise<boolean> {
    try {
      if (!this.platform.getUserMedia) return false;
      const stream = await this.platform.getUserMedia({ audio: true, video: false });
      stream.getTracks().forEach((t) => t.stop());
      return true;
    } catch {
      return false;
    }
  }

  private async watchPlatformState(): Promise<void> {
    try {
      const status = await this.platform.queryMicrophone?.();
      if (!status) return;
      this.permissionStatus = status.state as PermissionState;
      status.onchange = () => {
        this.platform.log.log('🎤 Permission status changed:', status.state);
        this.permissionStatus = status.state as PermissionState;
      };
    } catch (error) {
      this.permissionStatus = 'unknown';
      this.platform.log.warn('Could not check initial permission status:', error);
    }
  }

  private withTimeout<T>(promise: Promise<T>): Promise<T | typeof TIMED_OUT> {
    return new Promise((resolve, reject) => {
      const timer = this.platform.setTimeout(() => resolve(TIMED_OUT), PERMISSION_TIMEOUT_MS);
      promise.then(
        (v) => {
          this.platform.clearTimeout(timer);
          resolve(v);
        },
        (e) => {
          this.platform.clearTimeout(timer);
          reject(e);
        },
      );
    });
  }
}

export const permissionManager = PermissionManager.getInstance();
