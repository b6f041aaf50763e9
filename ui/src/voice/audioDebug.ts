// The voice state written to the log on request (the page's
// debugVoiceAudio()), to see what plays and what is connected.
import type { VoiceDeps, VoiceStoreState } from './voiceTypes';

export function logAudioState(s: VoiceStoreState, log: VoiceDeps['log'], media: VoiceDeps['media']): void {
  log.log('🔍 === AUDIO DEBUG STATE ===');
  log.log('🔍 Volumes:', { input: s.inputVolume, output: s.outputVolume });
  log.log('🔍 Flags:', { muted: s.isMuted, deafened: s.isDeafened, voiceActivity: s.isVoiceActivityEnabled, threshold: s.voiceActivityThreshold });
  if (s.currentCall) {
    const c = s.currentCall;
    log.log('🔍 Call:', { id: c.id, friend: c.friendName, status: c.status, muted: c.isMuted, deafened: c.isDeafened });
    const el = s.legacyCallAudioElement;
    log.log('🔍 Call audio element:', el ? { volume: el.volume, paused: el.paused, hasStream: !!el.srcObject } : 'none');
    log.log('🔍 Gain node:', s.inputGainNode ? { gain: s.inputGainNode.gain.value } : 'none');
    for (const a of media.pageAudioElements()) log.log('🔍 Page audio element:', { id: a.id, volume: a.volume, paused: a.paused });
  }
  if (s.currentSession) {
    const session = s.currentSession;
    log.log('🔍 Session:', { id: session.id, participants: session.participants.size });
    for (const p of session.participants.values()) {
      const local = p.id === s.localParticipant?.id;
      log.log(`🔍 ${local ? 'LOCAL' : 'REMOTE'} participant ${p.name}:`, {
        connectionState: p.peerConnection?.connectionState ?? p.connectionState,
        hasStream: !!p.stream,
        hasAudioElement: !!p.audioElement,
        senders: p.peerConnection?.getSenders().map((x) => x.track?.kind ?? 'none') ?? [],
      });
    }
  } else if (!s.currentCall) {
    log.log('🔍 No active session or call');
  }
  log.log('🔍 === END AUDIO DEBUG ===');
}
