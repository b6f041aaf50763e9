// Group voice sessions of the voice store: every participant has its own
// peer connection to every other one (a full mesh). The backend keeps the
// membership and relays the signalling; between two participants the one
// whose id is smaller offers. A signal is acted on only when it names the
// current session and comes from a known participant, and every answer and
// candidate goes only to the participant its connection belongs to.
import { plainSignal } from './callFrames';
import { DEFAULT_CALL_TIMINGS, type SessionSignalType, type VoiceDeps, type VoiceParticipant, type VoiceSession, type VoiceStoreState } from './voiceTypes';
import { maxBitrateFor } from './voiceActivity';

export const SESSION_HISTORY_LIMIT = 50;
export const DEFAULT_SESSION_LIMIT = 8;
/** ICE restarts of one leg without it connecting again before this side gives up on it. */
export const MAX_ICE_RESTARTS = 3;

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

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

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

/** What the session operations need of the store around them. */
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

export type SessionOperations = Pick<
  VoiceStoreState,
  | 'createSession'
  | 'joinSession'
  | 'leaveSession'
  | 'addParticipantToSession'
  | 'removeParticipantFromSession'
  | 'updateParticipant'
  | 'clearParticipants'
  | 'updateSessionId'
  | 'createPeerConnection'
  | 'createWebRTCOffer'
  | 'handleOffer'
  | 'handleAnswer'
  | 'handleIceCandidate'
  | 'processQueuedIceCandidates'
  | 'establishMeshConnections'
  | 'sendWebRTCSignal'
  | 'getParticipantById'
  | 'getCurrentSessionParticipants'
  | 'sendSignalingMessage'
  | 'simulateParticipantJoin'
  | 'simulateParticipantLeave'
  | 'simulateTalkingToggle'
  | 'updateAllPeerConnectionAudioSettings'
>;

type Sinkable = HTMLAudioElement & { setSinkId?(id: string): Promise<void> };

export function createSessionOperations(ctx: SessionContext, peerConfig: RTCConfiguration): SessionOperations {
  const { get, set, deps } = ctx;
  const { log, media, transport } = deps;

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

  const playElement = (el: HTMLAudioElement, stillCurrent: () => boolean) => {
    const play = () => el.play();
    Promise.resolve()
      .then(play)
      .catch((error) => {
        log.warn('❌ Failed to play remote audio:', error);
        media.onNextClick(() => {
          if (stillCurrent()) play()?.catch?.(() => undefined);
        });
      });
  };

  // ICE restarts made on each connection since it was last connected: a
  // peer that is really gone stops being retried, and leaves by "left".
  const restarts = new WeakMap<RTCPeerConnection, number>();

  /**
   * A leg that fails (a starved or moved network drops its consent checks)
   * is set up again by an ICE restart from the pair's offering side; the
   * other side answers it on the same connection. A drop to "disconnected"
   * gets the grace a call gets first, as it often heals by itself.
   */
  const watchLeg = (pc: RTCPeerConnection, participantId: string, owns: () => boolean) => {
    const state = pc.connectionState;
    if (state === 'connected') {
      restarts.delete(pc);
      return;
    }
    const me = localId();
    if (!me || !offersTo(me, participantId)) return;
    if (state === 'failed') {
      void restartLeg(pc, participantId, owns);
    } else if (state === 'disconnected') {
      deps.setTimeout(() => {
        if (pc.connectionState === 'disconnected' && owns()) void restartLeg(pc, participantId, owns);
      }, (deps.timings ?? DEFAULT_CALL_TIMINGS).disconnectGraceMs);
    }
  };

  const restartLeg = async (pc: RTCPeerConnection, participantId: string, owns: () => boolean) => {
    const done = restarts.get(pc) ?? 0;
    if (done >= MAX_ICE_RESTARTS) {
      log.error(`❌ Connection to ${participantId} did not come back after ${done} ICE restarts`);
      return;
    }
    // An offer already out (a restart or the first one) is answered first.
    if (pc.signalingState !== 'stable') return;
    restarts.set(pc, done + 1);
    try {
      const offer = await pc.createOffer({ iceRestart: true });
      if (!owns() || pc.signalingState !== 'stable') return;
      await pc.setLocalDescription(offer);
      if (!owns()) return;
      log.warn('🔁 Restarting ICE for the connection to', participantId, `(${pc.connectionState})`);
      get().sendWebRTCSignal('offer', participantId, plainSignal(offer));
    } catch (error) {
      log.error('❌ Failed to restart ICE for:', participantId, error);
    }
  };

  /**
   * A connection to one participant with the local tracks; its candidates,
   * states and remote audio belong to that participant only while it is the
   * participant's connection in the current session.
   */
  const buildConnection = (session: VoiceSession, participantId: string, how: 'added' | 'offer'): RTCPeerConnection => {
    const pc = media.createPeerConnection(peerConfig);
    // The session is known by its participant map, which a renamed copy shares.
    const map = session.participants;
    const owns = () => get().currentSession?.participants === map && map.get(participantId)?.peerConnection === pc;
    const sessionId = () => get().currentSession!.id;
    pc.onicecandidate = (event) => {
      if (!event.candidate || !owns()) return;
      log.log(how === 'added' ? '🧊 ICE candidate generated for participant:' : '🧊 Sending ICE candidate to:', participantId);
      get().sendWebRTCSignal('ice-candidate', participantId, plainSignal(event.candidate));
    };
    pc.onconnectionstatechange = () => {
      if (!owns()) return;
      get().updateParticipant(sessionId(), participantId, { connectionState: pc.connectionState });
      watchLeg(pc, participantId, owns);
    };
    pc.ontrack = (event) => {
      if (!owns()) return;
      const p = map.get(participantId)!;
      const stream = event.streams[0] ?? new MediaStream([event.track]);
      if (p.audioElement && p.audioElement.srcObject === stream) return;
      ctx.disposeAudioElement(p.audioElement);
      const el = media.createAudioElement();
      el.autoplay = true;
      el.srcObject = stream;
      el.volume = ctx.playbackVolume();
      const sink = get().selectedOutputDevice;
      const sinkable = el as Sinkable;
      if (sink && typeof sinkable.setSinkId === 'function') {
        sinkable.setSinkId(sink).catch((error) => log.warn('Failed to set output device for new audio element:', error));
      }
      get().updateParticipant(sessionId(), participantId, { stream, audioElement: el });
      playElement(el, () => get().currentSession?.participants === map && map.get(participantId)?.audioElement === el);
    };
    const local = get().localStream;
    for (const track of local?.getTracks() ?? []) pc.addTrack(track, local!);
    return pc;
  };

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

    async createPeerConnection(participantId) {
      const session = get().currentSession;
      if (!session) throw new Error('No current session');
      return buildConnection(session, participantId, 'offer');
    },

    async createWebRTCOffer(participantId) {
      try {
        const pc = get().getParticipantById(participantId)?.peerConnection;
        if (!pc) return;
        const offer = await pc.createOffer();
        await pc.setLocalDescription(offer);
        if (get().getParticipantById(participantId)?.peerConnection !== pc) return;
        get().sendWebRTCSignal('offer', participantId, plainSignal(offer));
      } catch (error) {
        log.error('Failed to create WebRTC offer:', error);
      }
    },

    async handleOffer(participantId, offer) {
      const session = get().currentSession;
      const known = session?.participants.get(participantId);
      // An offer from outside the session is not answered: nothing goes to anyone else.
      if (!session || !known || participantId === localId()) {
        log.warn('⚠️ Ignoring WebRTC offer from a non-participant:', participantId);
        return;
      }
      // A new offer on a connection that has been negotiated (an ICE
      // restart) is answered on it, so the leg keeps its tracks and keys.
      // Answers the offer on `pc`, while it is still this participant's connection.
      const answerOn = async (pc: RTCPeerConnection) => {
        await pc.setRemoteDescription(offer);
        const answer = await pc.createAnswer();
        await pc.setLocalDescription(answer);
        if (get().getParticipantById(participantId)?.peerConnection !== pc) return;
        get().sendWebRTCSignal('answer', participantId, plainSignal(answer));
        await get().processQueuedIceCandidates(participantId);
      };
      const live = known.peerConnection;
      if (live && live.remoteDescription && live.signalingState === 'stable') {
        try {
          await answerOn(live);
          return;
        } catch (error) {
          // An offer this connection cannot take (the peer started afresh) gets a new one.
          log.warn('⚠️ Renegotiation failed; answering on a new connection to:', participantId, error);
          if (get().getParticipantById(participantId)?.peerConnection !== live) return;
        }
      }
      try {
        const pc = await get().createPeerConnection(participantId);
        const before = get().currentSession?.participants === session.participants ? session.participants.get(participantId) : undefined;
        if (!before) {
          ctx.closeConnection(pc);
          return;
        }
        // The connection made when the participant arrived gives way to this one.
        const previous = before.peerConnection;
        session.participants.set(participantId, { ...before, peerConnection: pc });
        if (previous && previous !== pc) ctx.closeConnection(previous);
        publish();
        await answerOn(pc);
      } catch (error) {
        log.error('❌ Failed to handle WebRTC offer from:', participantId, error);
      }
    },

    async handleAnswer(participantId, answer) {
      if (!get().currentSession) {
        log.error('❌ No current session for answer from:', participantId);
        return;
      }
      const pc = get().getParticipantById(participantId)?.peerConnection;
      if (!pc) {
        log.error('❌ No peer connection found for participant:', participantId);
        return;
      }
      // An answer to no offer of this connection is stale, not a failure.
      if (pc.signalingState !== 'have-local-offer') {
        log.warn('⚠️ Ignoring WebRTC answer: no offer is waiting on the connection to', participantId);
        return;
      }
      try {
        await pc.setRemoteDescription(answer);
        await get().processQueuedIceCandidates(participantId);
      } catch (error) {
        log.error('❌ Failed to handle WebRTC answer from:', participantId, error);
      }
    },

    async handleIceCandidate(participantId, candidate) {
      const session = get().currentSession;
      if (!session) {
        log.error('❌ No current session for ICE candidate from:', participantId);
        return;
      }
      const p = session.participants.get(participantId);
      if (!p) {
        log.error('❌ No participant found for ICE candidate from:', participantId);
        return;
      }
      try {
        if (p.peerConnection && p.peerConnection.remoteDescription) {
          await p.peerConnection.addIceCandidate(candidate);
        } else {
          log.log('⏳ Queuing ICE candidate (no remote description yet)');
          get().updateParticipant(session.id, participantId, { iceCandidateQueue: [...p.iceCandidateQueue, candidate] });
        }
      } catch (error) {
        log.error('❌ Failed to handle ICE candidate from:', participantId, error);
      }
    },

    async processQueuedIceCandidates(participantId) {
      const session = get().currentSession;
      const p = session?.participants.get(participantId);
      const pc = p?.peerConnection;
      if (!session || !p || !pc || !pc.remoteDescription || p.iceCandidateQueue.length === 0) return;
      const queued = p.iceCandidateQueue;
      get().updateParticipant(session.id, participantId, { iceCandidateQueue: [] });
      for (const c of queued) {
        try {
          await pc.addIceCandidate(c);
        } catch (error) {
          log.error('❌ Failed to add queued ICE candidate:', error);
        }
      }
    },

    establishMeshConnections() {
      const s = get();
      const session = s.currentSession;
      const me = s.localParticipant;
      if (!session || !me) return;
      for (const [id, p] of session.participants) {
        if (id === me.id) continue;
        const pc = p.peerConnection;
        // A connection that has begun negotiating is left alone; a fresh one
        // (made when the participant was listed) still waits for its offer.
        const negotiating = !!pc && (pc.signalingState !== 'stable' || !!pc.remoteDescription || !!pc.localDescription);
        if (negotiating) {
          log.log('🔗 Already have connection to:', p.name);
        } else if (offersTo(me.id, id)) {
          log.log('🔄 Creating mesh offer for:', p.name);
          if (!pc) {
            session.participants.set(id, { ...p, peerConnection: buildConnection(session, id, 'added') });
            publish();
          }
          void get().createWebRTCOffer(id);
        } else {
          log.log('⏳ Waiting for mesh offer from:', p.name);
        }
      }
    },

    sendWebRTCSignal(type, target, data) {
      const s = get();
      const session = s.currentSession;
      const me = s.localParticipant;
      if (!session || !me) return;
      // Signals go to the participants of the current session only.
      if (target === me.id || !session.participants.has(target)) {
        log.warn('⚠️ Not sending WebRTC signal to a non-participant:', target);
        return;
      }
      const frame: SessionFrame = {
        type: 'webrtc_signal',
        data: { signal_type: type, target_participant_id: target, source_participant_id: me.id, session_id: session.id, signal_data: data },
      };
      // Type and target only: descriptions and candidates stay out of the log.
      if (sendSessionFrame(frame, 'WebRTC signal')) log.log('Sent WebRTC signal:', type, 'to', target);
    },

    getParticipantById(participantId) {
      return get().currentSession?.participants.get(participantId) ?? null;
    },

    getCurrentSessionParticipants() {
      const p = get().currentSession?.participants;
      return p ? [...p.values()] : [];
    },

    sendSignalingMessage(message) {
      log.log('Signaling message:', message);
    },

    simulateParticipantJoin(name) {
      const session = get().currentSession;
      if (!session) return;
      const now = deps.now();
      const p: VoiceParticipant = {
        id: `fake_${now}_${deps.random().toString(36).substring(2, 11)}`,
        name,
        avatar: undefined,
        isMuted: deps.random() > 0.7,
        isDeafened: false,
        isTalking: false,
        volume: Math.floor(deps.random() * 100),
        audioLevel: 0,
        peerConnection: null,
        stream: null,
        iceCandidateQueue: [],
        connectionState: 'new',
        isOfferer: false,
        joinedAt: new Date(now),
      };
      session.participants.set(p.id, p);
      publish();
      log.log('Debug: Simulated participant join:', name);
    },

    simulateParticipantLeave(participantId) {
      const session = get().currentSession;
      if (!session) return;
      session.participants.delete(participantId);
      publish();
      log.log('Debug: Simulated participant leave:', participantId);
    },

    simulateTalkingToggle(participantId) {
      const session = get().currentSession;
      const p = session?.participants.get(participantId);
      if (!session || !p) return;
      const isTalking = !p.isTalking;
      get().updateParticipant(session.id, participantId, { isTalking, audioLevel: isTalking ? Math.floor(deps.random() * 100) : 0 });
      log.log('Debug: Toggled talking for:', participantId, 'now talking:', isTalking);
    },

    async updateAllPeerConnectionAudioSettings() {
      const s = get();
      const session = s.currentSession;
      if (!session) return;
      const bitrate = maxBitrateFor(s.inputVolume);
      await Promise.all(
        [...session.participants.values()]
          .filter((p) => p.id !== s.localParticipant?.id && p.peerConnection)
          .map(async (p) => {
            const sender = p.peerConnection!.getSenders().find((x) => x.track?.kind === 'audio');
            if (!sender) return;
            const params = sender.getParameters();
            if (!params.encodings || params.encodings.length === 0) return;
            params.encodings[0].maxBitrate = bitrate;
            try {
              await sender.setParameters(params);
              log.log(`✅ Updated audio parameters for ${p.name}`);
            } catch (error) {
              log.warn(`⚠️ Failed to update audio parameters for ${p.name}:`, error);
            }
          }),
      );
    },
  };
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
          const own = me ? store.getState().getParticipantById(me.id) ?? me : null;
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
