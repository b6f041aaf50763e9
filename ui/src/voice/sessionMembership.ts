// The membership of a group voice session: making or joining one, who is
// in it, and leaving it. The backend keeps the membership; this side holds
// its copy, and each remote participant gets its connection from the mesh.
import type { VoiceParticipant, VoiceSession, VoiceStoreState } from './voiceTypes';
import { isObject, newParticipantId, newSessionId, type SessionBasics, type SessionContext, type SessionFrame } from './sessionShared';

export const SESSION_HISTORY_LIMIT = 50;
export const DEFAULT_SESSION_LIMIT = 8;

export type MembershipOperations = Pick<
  VoiceStoreState,
  | 'createSession'
  | 'joinSession'
  | 'leaveSession'
  | 'addParticipantToSession'
  | 'removeParticipantFromSession'
  | 'updateParticipant'
  | 'clearParticipants'
  | 'updateSessionId'
  | 'getParticipantById'
  | 'getCurrentSessionParticipants'
>;

/** A participant as the backend describes one. */
export function participantFromBackend(raw: unknown, now: number): VoiceParticipant | null {
  if (!isObject(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
  const joined = typeof raw.joined_at === 'string' || typeof raw.joined_at === 'number' ? new Date(raw.joined_at) : new Date(now);
  return {
    id: raw.id,
    name: typeof raw.name === 'string' ? raw.name : '',
    avatar: undefined,
    isMuted: raw.is_muted === true,
    isDeafened: raw.is_deafened === true,
    isTalking: raw.is_talking === true,
    volume: 50,
    audioLevel: 0,
    peerConnection: null,
    stream: null,
    iceCandidateQueue: [],
    connectionState: 'new',
    isOfferer: false,
    joinedAt: Number.isNaN(joined.getTime()) ? new Date(now) : joined,
  };
}

export function createSessionMembership(
  ctx: SessionContext,
  basics: SessionBasics,
  buildConnection: (session: VoiceSession, participantId: string, how: 'added') => RTCPeerConnection,
): MembershipOperations {
  const { get, set, deps } = ctx;
  const { log } = deps;
  const { current, localId, publish, sendSessionFrame } = basics;

  /** Releases what a participant holds: its connection, its received stream (not this user's), its audio element. */
  const releaseParticipant = (p: VoiceParticipant, isLocal: boolean) => {
    try {
      ctx.closeConnection(p.peerConnection);
      if (!isLocal) ctx.stopStream(p.stream);
      ctx.disposeAudioElement(p.audioElement);
      log.log(`✅ Cleaned up participant: ${p.name}`);
    } catch (error) {
      log.error(`❌ Error cleaning up participant ${p.name}:`, error);
    }
  };

  /** Makes the session current with this user as its one participant, then tells the backend. */
  const start = async (opts: { id: string; name: string; limit: number; participantName: string; offerer: boolean }) => {
    if (get().currentSession) await get().leaveSession();
    ctx.holdMic('session');
    try {
      await get().setupLocalStream();
    } catch (error) {
      ctx.releaseMic('session');
      throw error;
    }
    const s = get();
    const now = deps.now();
    const me: VoiceParticipant = {
      id: newParticipantId(now, deps.random()),
      name: opts.participantName,
      avatar: undefined,
      isMuted: s.isMuted,
      isDeafened: s.isDeafened,
      isTalking: false,
      volume: s.inputVolume,
      audioLevel: 0,
      peerConnection: null,
      stream: s.localStream,
      iceCandidateQueue: [],
      connectionState: 'new',
      isOfferer: opts.offerer,
      joinedAt: new Date(now),
    };
    const session: VoiceSession = {
      id: opts.id,
      name: opts.name,
      participants: new Map([[me.id, me]]),
      isActive: true,
      createdAt: new Date(now),
      maxParticipants: opts.limit,
    };
    set({ currentSession: session, isSessionActive: true, localParticipant: me });
    return { session, me };
  };

  return {
    async createSession(name, limit = DEFAULT_SESSION_LIMIT) {
      const { session, me } = await start({
        id: newSessionId(deps.now(), deps.random()),
        name,
        limit,
        participantName: 'You',
        offerer: true,
      });
      const frame: SessionFrame = {
        type: 'create_voice_session',
        data: { session_name: name, creator_id: me.id, max_participants: limit },
      };
      if (sendSessionFrame(frame, 'voice session creation message')) log.log('Sent voice session creation request to server');
      log.log('Voice session created:', session.id);
      return get().currentSession ?? session;
    },

    async joinSession(sessionId, name) {
      const { me } = await start({ id: sessionId, name: 'Voice Session', limit: DEFAULT_SESSION_LIMIT, participantName: name, offerer: false });
      const frame: SessionFrame = {
        type: 'join_voice_session',
        data: { session_id: sessionId, participant_id: me.id, participant_name: name },
      };
      if (sendSessionFrame(frame, 'voice session join message')) log.log('Sent voice session join request to server');
      log.log('Joined voice session:', sessionId);
    },

    async leaveSession() {
      const session = get().currentSession;
      if (!session) return;
      log.log('🧹 Starting comprehensive voice session cleanup');
      const me = get().localParticipant;
      if (me) {
        const frame: SessionFrame = { type: 'leave_voice_session', data: { session_id: session.id, participant_id: me.id } };
        if (sendSessionFrame(frame, 'leave session message')) log.log('Sent leave session request to server');
      }
      for (const [id, p] of session.participants) releaseParticipant(p, id === me?.id);
      session.participants.clear();
      const left: VoiceSession = { ...session, isActive: false };
      set({
        sessionHistory: [left, ...get().sessionHistory].slice(0, SESSION_HISTORY_LIMIT),
        currentSession: null,
        isSessionActive: false,
        localParticipant: null,
      });
      log.log('✅ Voice session cleanup completed');
      // The microphone stops here unless a call still uses it.
      ctx.releaseMic('session');
    },

    addParticipantToSession(sessionId, participant) {
      const session = current(sessionId);
      if (!session) return;
      // This user is never a remote end of its own mesh.
      if (participant.id === localId()) return;
      const existing = session.participants.get(participant.id);
      if (!existing && session.participants.size >= session.maxParticipants) {
        log.warn('Session is at maximum capacity');
        return;
      }
      if (existing) releaseParticipant(existing, false);
      // In the map first, so the connection's events find their participant.
      session.participants.set(participant.id, { ...participant, peerConnection: null, iceCandidateQueue: [] });
      const pc = buildConnection(session, participant.id, 'added');
      session.participants.set(participant.id, { ...session.participants.get(participant.id)!, peerConnection: pc });
      publish();
      log.log('Participant added to session with WebRTC:', participant.name);
    },

    removeParticipantFromSession(sessionId, participantId) {
      const session = current(sessionId);
      const p = session?.participants.get(participantId);
      if (!session || !p) return;
      try {
        // This user's own stream is the shared microphone; the count decides when it stops.
        releaseParticipant(p, participantId === localId());
        session.participants.delete(participantId);
        publish();
        log.log(`✅ Participant ${p.name} removed from session successfully`);
      } catch (error) {
        log.error(`❌ Error removing participant ${participantId}:`, error);
      }
    },

    updateParticipant(sessionId, participantId, changes) {
      const session = current(sessionId);
      const p = session?.participants.get(participantId);
      if (!session || !p) return;
      const next = { ...p, ...changes };
      session.participants.set(participantId, next);
      const me = get().localParticipant;
      set({ currentSession: { ...session }, ...(me && me.id === participantId ? { localParticipant: next } : {}) });
    },

    clearParticipants(sessionId) {
      const session = current(sessionId);
      if (!session) return;
      session.participants.clear();
      publish();
      log.log('Cleared all participants from session:', sessionId);
    },

    updateSessionId(newId) {
      const session = get().currentSession;
      if (!session || typeof newId !== 'string' || newId === '') return;
      log.log('Session ID updated from', session.id, 'to', newId);
      set({ currentSession: { ...session, id: newId } });
    },

    getParticipantById(participantId) {
      return get().currentSession?.participants.get(participantId) ?? null;
    },

    getCurrentSessionParticipants() {
      const p = get().currentSession?.participants;
      return p ? [...p.values()] : [];
    },
  };
}
