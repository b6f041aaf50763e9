// The voice stack (calls, sessions, audio devices) is a chunk of its own,
// fetched the first time it is used: a call started here, a call or voice
// frame from the backend, the voice overlay. Until then the page sees an idle
// voice store, and received frames wait for the chunk in their order.
import { useSyncExternalStore } from 'react';
import { bindVoiceFrameHandlers, webSocketVoiceTransport, type VoiceFrameHandlers } from '../social';
import { log } from '../lib/log';

export type VoiceModule = typeof import('../voice');
type VoiceStoreState = ReturnType<VoiceModule['useVoiceStore']['getState']>;

interface Readable<S> {
  getState(): S;
  subscribe(listener: (state: S, previous: S) => void): () => void;
}

let loaded: VoiceModule | null = null;
let loading: Promise<VoiceModule> | null = null;
const onLoad = new Set<() => void>();

/** Fetches the voice chunk once; later calls share the first fetch. */
export function loadVoice(importVoice: () => Promise<VoiceModule> = () => import('../voice')): Promise<VoiceModule> {
  if (!loading) {
    loading = importVoice().then(
      (m) => {
        m.bindVoiceTransport(webSocketVoiceTransport);
        loaded = m;
        for (const fn of [...onLoad]) fn();
        return m;
      },
      (error: unknown) => {
        // A later use tries again.
        loading = null;
        log.error('[Voice] Failed to load the voice code:', error);
        throw error;
      },
    );
  }
  return loading;
}

/** The voice chunk when it has arrived. */
export function loadedVoice(): VoiceModule | null {
  return loaded;
}

/** Redraws once the voice chunk has arrived. */
export function useVoiceLoaded(): boolean {
  return useSyncExternalStore(
    (changed) => {
      onLoad.add(changed);
      return () => onLoad.delete(changed);
    },
    () => loaded !== null,
    () => loaded !== null,
  );
}

// The store before the chunk arrives: nothing runs, a call being started
// fetches the chunk and then starts.
const idleVoice = {
  currentCall: null,
  currentSession: null,
  isCallActive: false,
  isSessionActive: false,
  isMuted: false,
  isDeafened: false,
  startCallWithFriend: (friendId: string, displayName: string) => {
    loadVoice().then(
      (m) => m.useVoiceStore.getState().startCallWithFriend(friendId, displayName),
      () => undefined,
    );
  },
  endCall: () => undefined,
  leaveSession: () => undefined,
  toggleMute: () => undefined,
  toggleDeafen: () => undefined,
} as unknown as VoiceStoreState;

/** The page's voice store, idle until the voice chunk arrives, then the real one. */
export const voiceOnDemand: Readable<VoiceStoreState> = {
  getState: () => (loaded ? loaded.useVoiceStore.getState() : idleVoice),
  subscribe(listener) {
    let off: (() => void) | null = null;
    let gone = false;
    const attach = () => {
      onLoad.delete(attach);
      if (gone || !loaded) return;
      off = loaded.useVoiceStore.subscribe(listener);
      listener(loaded.useVoiceStore.getState(), idleVoice);
    };
    if (loaded) off = loaded.useVoiceStore.subscribe(listener);
    else onLoad.add(attach);
    return () => {
      gone = true;
      onLoad.delete(attach);
      off?.();
    };
  },
};

// Received frames for the voice code: each fetches the chunk and is handed
// on in arrival order. The chunk puts its own handlers in place as it loads.
function later(pick: (m: VoiceModule) => (payload: unknown) => void) {
  return (payload: unknown) => {
    loadVoice().then(
      (m) => pick(m)(payload),
      () => undefined,
    );
  };
}

export const framesBeforeVoice: VoiceFrameHandlers = {
  handleVoiceSignal: later((m) => m.handleVoiceSignal),
  handleIncomingCall: later((m) => m.handleIncomingCall),
  handleCallAccepted: later((m) => m.handleCallAccepted),
  handleCallDeclined: later((m) => m.handleCallDeclined),
  handleCallEnded: later((m) => m.handleCallEnded),
  handleCallSignal: later((m) => m.handleCallSignal),
  handleCallAnsweredElsewhere: later((m) => m.handleCallAnsweredElsewhere),
  // No session exists before the voice code does.
  hasCurrentSession: () => false,
};

/** Hands received voice frames to the chunk-fetching handlers (until the chunk replaces them). */
export function bindFramesBeforeVoice(): void {
  if (!loaded) bindVoiceFrameHandlers(framesBeforeVoice);
}

/** Lets a test start from a page where the voice chunk has not arrived. */
export function forgetVoiceForTests(): void {
  loaded = null;
  loading = null;
  onLoad.clear();
}

/**
 * True while the call card shows (see the voice panel chunk): during an
 * active call. The voice code is not fetched for this; its idle store has no call.
 */
export const callCardShown: Readable<boolean> = {
  getState: () => {
    const v = voiceOnDemand.getState();
    return Boolean(v.isCallActive && v.currentCall);
  },
  subscribe: (listener) => {
    let last = callCardShown.getState();
    return voiceOnDemand.subscribe(() => {
      const next = callCardShown.getState();
      if (next !== last) {
        const prev = last;
        last = next;
        listener(next, prev);
      }
    });
  },
};
