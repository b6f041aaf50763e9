// The mesh signalling of a group voice session: every participant has its
// own peer connection to every other one, and between two participants the
// one whose id is smaller offers. A signal is acted on only when it comes
// from a known participant of the current session, and every answer and
// candidate goes only to the participant its connection belongs to. A leg
// that fails is restarted by its offering side (sessionLegs).
import { plainSignal } from './callFrames';
import { maxBitrateFor } from './voiceActivity';
import type { VoiceSession, VoiceStoreState } from './voiceTypes';
import { createLegRestarts } from './sessionLegs';
import { offersTo, type SessionBasics, type SessionContext, type SessionFrame } from './sessionShared';

export type MeshOperations = Pick<
  VoiceStoreState,
  | 'createPeerConnection'
  | 'createWebRTCOffer'
  | 'handleOffer'
  | 'handleAnswer'
  | 'handleIceCandidate'
  | 'processQueuedIceCandidates'
  | 'establishMeshConnections'
  | 'sendWebRTCSignal'
  | 'sendSignalingMessage'
  | 'updateAllPeerConnectionAudioSettings'
>;

type Sinkable = HTMLAudioElement & { setSinkId?(id: string): Promise<void> };

export function createMeshSignalling(ctx: SessionContext, peerConfig: RTCConfiguration, basics: SessionBasics) {
  const { get, deps } = ctx;
  const { log, media } = deps;
  const { localId, publish, sendSessionFrame } = basics;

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

  const { watchLeg } = createLegRestarts(ctx, localId);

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

  const operations: MeshOperations = {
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

    sendSignalingMessage(message) {
      log.log('Signaling message:', message);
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
  return { buildConnection, operations };
}
