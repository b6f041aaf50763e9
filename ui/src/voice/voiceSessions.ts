// Group voice sessions of the voice store, made of two halves: the
// membership (sessionMembership) and the mesh signalling between the
// participants (sessionMesh). Received "voice_signal" frames come in
// through the handler here, which hands membership news to the one and
// WebRTC signals to the other.
import { createSessionMembership, participantFromBackend, type MembershipOperations } from './sessionMembership';
import { createMeshSignalling, type MeshOperations } from './sessionMesh';
import { isObject, offersTo, sessionBasics, type SessionContext } from './sessionShared';
import type { VoiceDeps, VoiceStoreState } from './voiceTypes';

export { DEFAULT_SESSION_LIMIT, participantFromBackend, SESSION_HISTORY_LIMIT } from './sessionMembership';
export { MAX_ICE_RESTARTS } from './sessionLegs';
export { newParticipantId, newSessionId, offersTo, type SessionContext, type SessionFrame, type SessionSignalType } from './sessionShared';

export type SessionOperations = MembershipOperations & MeshOperations;

export function createSessionOperations(ctx: SessionContext, peerConfig: RTCConfiguration): SessionOperations {
  const basics = sessionBasics(ctx);
  const mesh = createMeshSignalling(ctx, peerConfig, basics);
  return { ...createSessionMembership(ctx, basics, mesh.buildConnection), ...mesh.operations };
}

/**
 * The handler of received "voice_signal" frames: membership news for the
 * current session, and WebRTC signals from its known participants.
 */
export function createVoiceSignalHandler(store: { getState(): VoiceStoreState }, deps: Pick<VoiceDeps, 'log' | 'now'>) {
  const { log } = deps;
  return function handleVoiceSignal(payload: unknown) {
    log.log('Handling voice message:', isObject(payload) ? payload.signal_type : typeof payload);
    if (!isObject(payload)) return;
    const s = store.getState();
    const session = s.currentSession;
    const sessionId = payload.session_id;
    const data = isObject(payload.data) ? payload.data : {};
    const mine = !!session && sessionId === session.id;

    if (payload.signal_type === 'ParticipantUpdate') {
      log.log('Participant update:', { session: sessionId, current: session?.id ?? null, action: data.action });
      if (!mine || !session) {
        log.warn('❌ Session ID mismatch or no current session');
        return;
      }
      const me = s.localParticipant;
      switch (data.action) {
        case 'joined': {
          const p = participantFromBackend(data.participant, deps.now());
          if (!p || p.id === me?.id) return;
          s.addParticipantToSession(session.id, p);
          log.log('✅ Participant joined session:', p.name);
          const added = store.getState().getParticipantById(p.id);
          if (me && added?.peerConnection && offersTo(me.id, p.id)) void store.getState().createWebRTCOffer(p.id);
          return;
        }
        case 'left': {
          const id = typeof payload.participant_id === 'string' ? payload.participant_id : undefined;
          if (!id || id === me?.id) return;
          s.removeParticipantFromSession(session.id, id);
          log.log('✅ Participant left session:', id);
          return;
        }
        case 'full_list': {
          const listed = Array.isArray(data.participants) ? data.participants : [];
          // The roster replaces the remote participants; this user's own
          // entry stays, so its level, speaking flag and stream go on.
          for (const [id, p] of session.participants) if (id !== me?.id) s.removeParticipantFromSession(session.id, p.id);
          const own = me ? (store.getState().getParticipantById(me.id) ?? me) : null;
          s.clearParticipants(session.id);
          if (own) session.participants.set(own.id, own);
          for (const raw of listed) {
            const p = participantFromBackend(raw, deps.now());
            if (p && p.id !== me?.id) store.getState().addParticipantToSession(session.id, p);
          }
          store.getState().establishMeshConnections();
          return;
        }
        case 'session_ended': {
          log.log('🚫 Session ended:', data.reason);
          if (data.reason === 'creator_left') log.log('Session ended because the creator left');
          void s.leaveSession();
          return;
        }
        default:
          log.warn('Unknown participant update:', data.action);
          return;
      }
    }

    if (payload.signal_type === 'WebRTCSignal') {
      const source = data.source_participant_id;
      const known = mine && typeof source === 'string' && source !== s.localParticipant?.id && session!.participants.has(source);
      const target = data.target_participant_id ?? payload.participant_id;
      const forMe = target === undefined || target === s.localParticipant?.id;
      if (!known || !forMe) {
        log.warn('⚠️ Ignoring WebRTC signal: not for the current session from a known participant');
        return;
      }
      const signal = data.signal_data;
      switch (data.signal_type) {
        case 'offer':
          void s.handleOffer(source as string, signal as RTCSessionDescriptionInit);
          return;
        case 'answer':
          void s.handleAnswer(source as string, signal as RTCSessionDescriptionInit);
          return;
        case 'ice-candidate':
          void s.handleIceCandidate(source as string, signal as RTCIceCandidateInit);
          return;
        default:
          log.warn('Unknown WebRTC signal type:', data.signal_type);
      }
    }
  };
}
