// What the voice overlay needs of its window's voice store: the session, the
// local participant and the mute, deafen and leave operations. The store of
// the voice calls satisfies it; until a window has one, a small local store
// with the same operations stands in, filled only by "voice-session-update".
import { createStore } from 'zustand/vanilla';
import { PAGE_EVENT } from '../lib/pageEvents';

export interface VoiceOverlayParticipant {
  id: string;
  name: string;
  isTalking: boolean;
  audioLevel: number;
  isMuted: boolean;
  isDeafened: boolean;
  [key: string]: unknown;
}

export interface VoiceOverlaySession {
  id: string;
  name: string;
  /** The session's start: a Date, or as it travels, milliseconds or RFC 3339 text. */
  createdAt: Date | number | string;
  participants: Map<string, VoiceOverlayParticipant>;
  [key: string]: unknown;
}

export interface VoiceOverlayState {
  currentSession: VoiceOverlaySession | null;
  isSessionActive: boolean;
  localParticipant: Pick<VoiceOverlayParticipant, 'id' | 'name'> | null;
  isMuted: boolean;
  isDeafened: boolean;
  getCurrentSessionParticipants(): VoiceOverlayParticipant[];
  toggleMute(): void;
  toggleDeafen(): void;
  leaveSession(): Promise<void>;
}

export interface VoiceOverlayStore {
  getState(): VoiceOverlayState;
  setState(partial: Partial<VoiceOverlayState>): void;
  subscribe(listener: () => void): () => void;
}

export const VOICE_SESSION_UPDATE = PAGE_EVENT.VOICE_SESSION_UPDATE;

/** A window's own stand-in voice store. */
export function createOverlayVoiceStore(): VoiceOverlayStore {
  return createStore<VoiceOverlayState>((set, get) => ({
    currentSession: null,
    isSessionActive: false,
    localParticipant: null,
    isMuted: false,
    isDeafened: false,
    getCurrentSessionParticipants: () => {
      const p = get().currentSession?.participants;
      return p instanceof Map ? [...p.values()] : [];
    },
    toggleMute: () => set({ isMuted: !get().isMuted }),
    // Deafening mutes too; hearing again leaves the microphone as it is.
    toggleDeafen: () => {
      const deafened = !get().isDeafened;
      set(deafened ? { isDeafened: true, isMuted: true } : { isDeafened: false });
    },
    leaveSession: async () => {
      if (!get().currentSession) return;
      set({ currentSession: null, isSessionActive: false, localParticipant: null });
    },
  }));
}

/**
 * The store update a "voice-session-update" payload makes: participants given
 * as a plain object become a map. Null for a payload that is not an object.
 */
export function sessionUpdateFrom(payload: unknown): Pick<VoiceOverlayState, 'currentSession' | 'isSessionActive'> | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as { currentSession?: unknown; isSessionActive?: unknown };
  let session = (p.currentSession ?? null) as VoiceOverlaySession | null;
  if (session !== null && typeof session !== 'object') session = null;
  if (session && session.participants !== undefined && !(session.participants instanceof Map)) {
    const raw = session.participants;
    const entries = raw && typeof raw === 'object' ? Object.entries(raw as Record<string, VoiceOverlayParticipant>) : [];
    session = { ...session, participants: new Map(entries) };
  }
  if (session && session.participants === undefined) session = { ...session, participants: new Map() };
  return { currentSession: session, isSessionActive: p.isSessionActive === true };
}

/** A voice store of any shape that holds the session fields (the page's call store). */
export interface SessionHoldingStore {
  getState(): object;
  setState(partial: object): void;
  subscribe(listener: () => void): () => void;
}

/**
 * The overlay's view of the window's voice store: its own fields and
 * operations, with the participant list and the local leave made here when
 * the store has no session operations of its own.
 */
export function voiceOverlayStoreOver(store: SessionHoldingStore): VoiceOverlayStore {
  const view = (): VoiceOverlayState => {
    const s = store.getState() as VoiceOverlayState & Record<string, unknown>;
    const own = <K extends keyof VoiceOverlayState>(k: K) => (typeof s[k] === 'function' ? (s[k] as VoiceOverlayState[K]) : undefined);
    return {
      ...s,
      getCurrentSessionParticipants:
        own('getCurrentSessionParticipants')?.bind(s) ??
        (() => {
          const p = s.currentSession?.participants;
          return p instanceof Map ? [...p.values()] : [];
        }),
      leaveSession:
        own('leaveSession')?.bind(s) ??
        (async () => {
          if (!store.getState() || !(store.getState() as VoiceOverlayState).currentSession) return;
          store.setState({ currentSession: null, isSessionActive: false, localParticipant: null });
        }),
    };
  };
  return { getState: view, setState: (partial) => store.setState(partial), subscribe: (l) => store.subscribe(l) };
}
