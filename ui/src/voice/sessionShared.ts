// What the two halves of a group voice session share: the frames it sends
// to the backend, what it needs of the store around it, who offers to whom,
// and the small readers of the current session.
import type { SessionSignalType, VoiceDeps, VoiceStoreState } from './voiceTypes';

export type { SessionSignalType };

export interface SessionFrame {
  type: 'create_voice_session' | 'join_voice_session' | 'leave_voice_session' | 'webrtc_signal';
  data: Record<string, unknown>;
}

/** "session_" + milliseconds + "_" + up to 9 base-36 characters. */
export function newSessionId(now: number, random: number): string {
  return `session_${now}_${random.toString(36).substring(2, 11)}`;
}

/** "user_" + milliseconds + "_" + up to 5 base-36 characters. */
export function newParticipantId(now: number, random: number): string {
  return `user_${now}_${random.toString(36).substring(2, 7)}`;
}

/** Between two participants the one whose id is smaller (as text) makes the offer. */
export function offersTo(selfId: string, otherId: string): boolean {
  return selfId < otherId;
}

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export interface SessionContext {
  get(): VoiceStoreState;
  set(partial: Partial<VoiceStoreState>): void;
  deps: VoiceDeps;
  closeConnection(pc: RTCPeerConnection | null | undefined): void;
  disposeAudioElement(el: HTMLAudioElement | null | undefined): void;
  stopStream(stream: MediaStream | null | undefined): void;
  playbackVolume(): number;
  /** The microphone capture is counted: a session holds it from set-up to leaving. */
  holdMic(owner: 'session'): void;
  releaseMic(owner: 'session'): void;
}

/** The current session's readers and its one way out to the backend. */
export function sessionBasics(ctx: SessionContext) {
  const { get, set, deps } = ctx;
  const { log, transport } = deps;

  const current = (sessionId: string) => {
    const s = get().currentSession;
    return s && s.id === sessionId ? s : null;
  };
  const localId = () => get().localParticipant?.id;
  /** Publishes the current session as a new shallow copy (same participant map) so views redraw. */
  const publish = () => {
    const session = get().currentSession;
    if (session) set({ currentSession: { ...session } });
  };

  const sendSessionFrame = (frame: SessionFrame, what: string): boolean => {
    if (!transport.isConnected()) {
      log.warn(`WebSocket not connected, cannot send ${what}`);
      return false;
    }
    if (!transport.isOpen()) {
      log.warn(`WebSocket not in OPEN state, cannot send ${what}`);
      return false;
    }
    try {
      transport.send(frame as never);
      return true;
    } catch (error) {
      log.error(`Failed to send ${what}:`, error);
      return false;
    }
  };

  return { current, localId, publish, sendSessionFrame };
}
export type SessionBasics = ReturnType<typeof sessionBasics>;
