// What the parts of the voice store share: the store itself, what it was
// given, and the releasing of what a call or session holds (tracks, gain
// stages, connections, audio elements).
import type { CallFrame } from './callFrames';
import { DEFAULT_CALL_TIMINGS, type CallTimings, type VoiceDeps, type VoiceStoreState } from './voiceTypes';

/** The capture behind the local stream when its volume runs through a gain node. */
export interface GainStage {
  capture: MediaStream;
  context: AudioContext;
  gain: GainNode;
}

export type Sinkable = HTMLAudioElement & { setSinkId?(id: string): Promise<void> };

export interface VoiceKit {
  get(): VoiceStoreState;
  set(partial: Partial<VoiceStoreState>): void;
  deps: VoiceDeps;
  stopStream(stream: MediaStream | null | undefined): void;
  dropStage(stage: GainStage | null): void;
  closeConnection(pc: RTCPeerConnection | null): void;
  disposeAudioElement(el: HTMLAudioElement | null): void;
  /** The volume other people play at: none while deafened. */
  playbackVolume(): number;
  /** A one-to-one call is on, outside any session. */
  inCall(): boolean;
  /** Read at each use, so a test page can shorten them. */
  timings(): CallTimings;
  /** Writes a call frame on the socket; false when it is not connected, not open, or the send failed. */
  sendFrame(frame: CallFrame<unknown>, what: string): boolean;
}

export function createVoiceKit(get: VoiceKit['get'], set: VoiceKit['set'], deps: VoiceDeps): VoiceKit {
  const { log, transport } = deps;

  const stopStream = (stream: MediaStream | null | undefined) => {
    for (const track of stream?.getTracks() ?? []) {
      try {
        track.stop();
      } catch (error) {
        log.warn('Failed to stop track:', error);
      }
    }
  };

  const dropStage = (s: GainStage | null) => {
    if (!s) return;
    stopStream(s.capture);
    try {
      s.gain.disconnect();
    } catch {
      /* already disconnected */
    }
    if (s.context.state !== 'closed') s.context.close().catch(() => undefined);
  };

  const closeConnection = (pc: RTCPeerConnection | null) => {
    if (!pc) return;
    try {
      pc.onicecandidate = null;
      pc.ontrack = null;
      pc.onconnectionstatechange = null;
      pc.ondatachannel = null;
      for (const t of pc.getTransceivers?.() ?? []) {
        if (typeof t.stop === 'function' && t.currentDirection !== 'stopped') t.stop();
      }
      if (pc.signalingState !== 'closed') pc.close();
    } catch (error) {
      log.error('❌ Error during peer connection cleanup:', error);
    }
  };

  const disposeAudioElement = (el: HTMLAudioElement | null) => {
    if (!el) return;
    try {
      el.pause();
      el.srcObject = null;
      el.removeAttribute('src');
      el.load();
      el.remove();
    } catch (error) {
      log.warn('Failed to release call audio element:', error);
    }
  };

  return {
    get,
    set,
    deps,
    stopStream,
    dropStage,
    closeConnection,
    disposeAudioElement,
    playbackVolume: () => {
      const s = get();
      return s.isDeafened ? 0 : s.outputVolume / 100;
    },
    inCall: () => {
      const s = get();
      return s.isCallActive && !!s.currentCall && !s.isSessionActive;
    },
    timings: () => deps.timings ?? DEFAULT_CALL_TIMINGS,
    sendFrame(frame, what) {
      if (!transport.isConnected()) return false;
      if (!transport.isOpen()) {
        log.warn('WebSocket not in OPEN state, cannot send call signal');
        return false;
      }
      try {
        transport.send(frame);
        return true;
      } catch (error) {
        log.error(`Failed to send ${what}:`, error);
        return false;
      }
    },
  };
}
