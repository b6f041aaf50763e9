// Small stand-ins of the platform's media and peer connection objects for
// the voice store's tests: they record what was done to them.
import type { CallFrame } from '../voice/callFrames';
import { createVoiceStore, type VoiceDeps } from '../voice/voiceStore';

export class FakeTrack {
  enabled = true;
  readyState: 'live' | 'ended' = 'live';
  constructor(
    readonly kind = 'audio',
    readonly label = 'track',
  ) {}
  stop() {
    this.readyState = 'ended';
  }
}

export class FakeStream {
  tracks: FakeTrack[];
  constructor(label = 'stream') {
    this.tracks = [new FakeTrack('audio', label)];
  }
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

export class FakeSender {
  params: { encodings: { maxBitrate?: number }[] } = { encodings: [{}] };
  applied: unknown[] = [];
  constructor(public track: FakeTrack | null) {}
  getParameters() {
    return this.params;
  }
  setParameters(p: unknown) {
    this.applied.push(JSON.parse(JSON.stringify(p)));
    return Promise.resolve();
  }
  replaceTrack(t: FakeTrack) {
    this.track = t;
    return Promise.resolve();
  }
}

export const SDP_TEXT = 'v=0 secret-sdp-text';
export const CANDIDATE_TEXT = 'candidate:1 1 udp 2122260223 192.0.2.7 50000 typ host';

export class FakePeerConnection {
  static all: FakePeerConnection[] = [];
  senders: FakeSender[] = [];
  added: FakeTrack[] = [];
  candidates: unknown[] = [];
  remoteDescription: unknown = null;
  localDescription: unknown = null;
  signalingState: RTCSignalingState = 'stable';
  connectionState = 'new';
  closed = false;
  failCandidates = new Set<string>();
  onicecandidate: ((e: { candidate: unknown }) => void) | null = null;
  ontrack: ((e: { streams: unknown[]; track: unknown }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  ondatachannel: unknown = null;
  constructor(readonly config: RTCConfiguration) {
    FakePeerConnection.all.push(this);
  }
  addTrack(track: FakeTrack) {
    this.added.push(track);
    this.senders.push(new FakeSender(track));
  }
  getSenders() {
    return this.senders;
  }
  getTransceivers() {
    return [];
  }
  /** The options of each offer made (an ICE restart asks for `iceRestart`). */
  offerOptions: (RTCOfferOptions | undefined)[] = [];
  async createOffer(options?: RTCOfferOptions) {
    this.offerOptions.push(options);
    return { type: 'offer', sdp: SDP_TEXT };
  }
  /** Moves the connection to `state` as the platform does, telling its handler. */
  becomes(state: string) {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
  async createAnswer() {
    return { type: 'answer', sdp: SDP_TEXT };
  }
  async setLocalDescription(d: { type: string }) {
    this.localDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-local-offer' : 'stable';
  }
  async setRemoteDescription(d: { type: string }) {
    this.remoteDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  async addIceCandidate(c: { candidate: string }) {
    if (this.failCandidates.has(c.candidate)) throw new Error('bad candidate');
    this.candidates.push(c);
  }
  close() {
    this.closed = true;
    this.signalingState = 'closed';
  }
}

export class FakeAudioElement {
  id = '';
  autoplay = false;
  volume = 1;
  paused = true;
  srcObject: unknown = null;
  sinkId = '';
  removed = false;
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  load() {}
  remove() {
    this.removed = true;
  }
  removeAttribute() {}
  setSinkId(id: string) {
    this.sinkId = id;
    return Promise.resolve();
  }
}

class FakeGain {
  gain = { value: 1 };
  disconnected = false;
  connect() {}
  disconnect() {
    this.disconnected = true;
  }
}

export class FakeAnalyser {
  fftSize = 2048;
  smoothingTimeConstant = 0.8;
  minDecibels = -100;
  maxDecibels = -30;
  frequencyBinCount = 128;
  /** What every bin reads. */
  value = 0;
  getByteFrequencyData(bins: Uint8Array) {
    bins.fill(this.value);
  }
}

export class FakeAudioContext {
  state = 'running';
  gains: FakeGain[] = [];
  analysers: FakeAnalyser[] = [];
  createAnalyser() {
    const a = new FakeAnalyser();
    this.analysers.push(a);
    return a;
  }
  output = new FakeStream('gain-output');
  createMediaStreamSource() {
    return { connect() {} };
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  createMediaStreamDestination() {
    return { stream: this.output };
  }
  close() {
    this.state = 'closed';
    return Promise.resolve();
  }
}

export interface Harness {
  store: ReturnType<typeof createVoiceStore>['useVoiceStore'];
  handlers: ReturnType<typeof createVoiceStore>['handlers'];
  sent: CallFrame<unknown>[];
  initiations: unknown[];
  notifications: { name: string; accept(): void; decline(): void }[];
  captures: FakeStream[];
  contexts: FakeAudioContext[];
  elements: FakeAudioElement[];
  logs: unknown[][];
  released: number;
  socket: { connected: boolean; open: boolean };
  user: { id?: number; username?: string } | null;
  permissionStream: FakeStream | null;
  denyMicrophone: boolean;
  /** When it says so, a direct capture fails (the permission manager's stream still comes). */
  denyCapture?: () => boolean;
  /** Display-frame callbacks waiting to run. */
  frames: (() => void)[];
  /** The user ids the friends list holds (the caller of the tests, 9, by default). */
  friends: Set<string>;
  /** Whether the user said yes in the dialog (or the platform grants) before. */
  consent: boolean;
  /** How each microphone request asked: whether it showed the dialog. */
  dialogAsks: boolean[];
  /**
   * Microphone and friends-list answers come later, as a real device and a
   * real backend do: each waits here until `settle` (or `deliver`) lets it through.
   */
  waiting: (() => void)[];
  /** While true, `settle` leaves the waiting answers waiting. */
  holdDevices: boolean;
  /** Lets every waiting answer through. */
  deliver(): Promise<void>;
  /** Runs the waiting frame callbacks once (each may ask for the next frame). */
  runFrame(): void;
  /** Lets queued promise steps run. */
  settle(): Promise<void>;
}

export function makeHarness(overrides: Partial<VoiceDeps> = {}): Harness {
  FakePeerConnection.all = [];
  const h = {
    sent: [],
    initiations: [],
    notifications: [],
    captures: [],
    contexts: [],
    elements: [],
    logs: [],
    released: 0,
    socket: { connected: true, open: true },
    user: { id: 7, username: 'alice' },
    permissionStream: null,
    denyMicrophone: false,
    frames: [],
    friends: new Set(['9']),
    consent: false,
    dialogAsks: [],
    waiting: [],
    holdDevices: false,
    deliver: async () => {
      for (let round = 0; round < 10; round++) {
        for (let i = 0; i < 20; i++) await Promise.resolve();
        const due = h.waiting.splice(0);
        if (due.length === 0) break;
        for (const f of due) f();
      }
      for (let i = 0; i < 20; i++) await Promise.resolve();
    },
    runFrame: () => {
      const due = h.frames.splice(0);
      for (const f of due) f();
    },
    settle: async () => {
      if (h.holdDevices) {
        for (let i = 0; i < 20; i++) await Promise.resolve();
        return;
      }
      await h.deliver();
    },
  } as unknown as Harness;
  /** An answer that comes after the caller has gone on. */
  const later = <T>(make: () => T): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const run = () => {
        try {
          resolve(make());
        } catch (error) {
          reject(error);
        }
      };
      h.waiting.push(run);
      // Unless held, it comes a few steps later on its own, after the caller went on.
      if (!h.holdDevices) {
        void Promise.resolve()
          .then(() => Promise.resolve())
          .then(() => {
            const i = h.waiting.indexOf(run);
            if (i >= 0 && !h.holdDevices) {
              h.waiting.splice(i, 1);
              run();
            }
          });
      }
    });
  const record = (...args: unknown[]) => void h.logs.push(args);
  const deps: VoiceDeps = {
    transport: {
      isConnected: () => h.socket.connected,
      isOpen: () => h.socket.open,
      send: (frame) => void h.sent.push(JSON.parse(JSON.stringify(frame))),
      sendCallInitiation: (data) => void h.initiations.push(JSON.parse(JSON.stringify(data))),
    },
    currentUser: () => h.user,
    isFriend: (id) => later(() => h.friends.has(id)),
    timings: { ringTimeoutMs: 45_000, disconnectGraceMs: 10_000 },
    showIncomingCall: (name, _avatar, accept, decline) => {
      h.notifications.push({ name, accept, decline });
      return Promise.resolve('n1');
    },
    permissions: {
      get currentStream() {
        return h.permissionStream as unknown as MediaStream | null;
      },
      hasConsent: () => h.consent,
      requestMicrophonePermission: (_id, options) => {
        h.dialogAsks.push(options?.showCustomDialog === true);
        return later(() => {
          if (h.denyMicrophone) return { granted: false, error: 'Permission denied by user' };
          if (options?.showCustomDialog) h.consent = true;
          h.permissionStream ??= new FakeStream('permission');
          return { granted: true, stream: h.permissionStream as unknown as MediaStream };
        });
      },
      getOrCreateMicrophoneStream: () =>
        later(() => {
          if (h.denyMicrophone) return null;
          h.permissionStream ??= new FakeStream('permission');
          return h.permissionStream as unknown as MediaStream;
        }),
      releaseCurrentStream: () => {
        h.released += 1;
        h.permissionStream?.tracks.forEach((t) => t.stop());
        h.permissionStream = null;
      },
    },
    media: {
      getUserMedia: () =>
        later(() => {
          if (h.denyMicrophone || h.denyCapture?.()) throw Object.assign(new Error('denied'), { name: 'NotAllowedError' });
          const s = new FakeStream('capture');
          h.captures.push(s);
          return s as unknown as MediaStream;
        }),
      // Before consent the platform lists devices without names or ids.
      enumerateDevices: async () =>
        (
          [
            { kind: 'audioinput', deviceId: 'mic-1', label: 'Mic 1' },
            { kind: 'audiooutput', deviceId: 'spk-1', label: 'Speaker 1' },
            { kind: 'videoinput', deviceId: 'cam', label: 'Cam' },
          ] as MediaDeviceInfo[]
        ).map((d) => (h.consent ? d : ({ ...d, deviceId: '', label: '' } as MediaDeviceInfo))),
      createPeerConnection: (config) => new FakePeerConnection(config) as unknown as RTCPeerConnection,
      createAudioContext: () => {
        const c = new FakeAudioContext();
        h.contexts.push(c);
        return c as unknown as AudioContext;
      },
      createAudioElement: () => {
        const el = new FakeAudioElement();
        h.elements.push(el);
        return el as unknown as HTMLAudioElement;
      },
      pageAudioElements: () => h.elements.filter((e) => e.srcObject && !e.removed) as unknown as HTMLAudioElement[],
      onNextClick: () => {},
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    requestFrame: (fn) => void h.frames.push(fn),
    now: () => Date.now(),
    random: () => 0.123456789,
    log: { log: record, warn: record, error: record },
    ...overrides,
  };
  const created = createVoiceStore(deps);
  h.store = created.useVoiceStore;
  h.handlers = created.handlers;
  return h;
}

// The two ends of the calls in the tests: this user (7) and the friend bob (9).
export const last = <T>(xs: T[]): T | undefined => xs[xs.length - 1];
export const ME = '7';
export const BOB = '9';
export const initiate = (over: Record<string, unknown> = {}) => ({
  call_id: 'call_1_abc',
  caller_id: BOB,
  callee_id: ME,
  caller_name: 'bob',
  callee_name: 'alice',
  ...over,
});
export const offerFrom = (sender: string, over: Record<string, unknown> = {}) => ({
  call_id: 'call_1_abc',
  caller_id: sender,
  callee_id: ME,
  caller_name: 'bob',
  webrtc_offer: { type: 'offer', sdp: SDP_TEXT },
  ...over,
});

export async function incoming(h: Harness, over: Record<string, unknown> = {}) {
  h.handlers.handleIncomingCall(initiate(over));
  await h.settle();
}

export async function outgoing(h: Harness) {
  h.store.getState().startCallWithFriend(BOB, 'bob');
  await h.settle();
  return h.store.getState().currentCall!;
}

export const sentTypes = (h: Harness) => h.sent.map((f) => `${f.type}${(f.data as Record<string, unknown>).webrtc_offer ? ':offer' : ''}`);
