// The microphone and what is heard: who uses the capture (a call, a
// session) and when it stops, its gain stage at the input volume, mute and
// deafen, the volumes, the permission; voice activity (measured once per
// display frame) has a module of its own.
import { createVoiceActivityDetection } from './voiceActivityDetection';
import { logAudioState } from './audioDebug';
import type { GainStage, VoiceKit } from './voiceKit';
import type { VoiceStoreState } from './voiceTypes';

export type MicUser = 'call' | 'session';

const clampVolume = (v: number) => Math.min(100, Math.max(0, Number.isFinite(v) ? v : 0));

export type MediaOperations = Pick<
  VoiceStoreState,
  | 'toggleMute'
  | 'toggleDeafen'
  | 'setInputVolume'
  | 'setOutputVolume'
  | 'requestAudioPermission'
  | 'acknowledgeAudioPermission'
  | 'setupLocalStream'
  | 'setupLocalStreamWithGain'
  | 'setupVoiceActivityDetection'
  | 'updateVoiceActivityThreshold'
  | 'adaptiveThreshold'
  | 'toggleVoiceActivityDetection'
  | 'debugAudioState'
>;

/** What the call, the devices and the sessions use of the microphone beside the store's operations. */
export interface MicrophoneControl {
  /** Counts a user of the capture, from its set-up to its end. */
  hold(owner: MicUser): void;
  /** One user less; the last one out stops the capture, the gain stage and voice activity. */
  release(owner: MicUser): void;
  /** Nobody uses the capture any more, whoever held it. */
  releaseAll(): void;
  has(owner: MicUser): boolean;
  inUse(): boolean;
  /** Set-ups under way give up when they come back (the call they were for has ended). */
  abandonPendingSetups(): void;
  /** Undeafening no longer gives back an earlier mute. */
  forgetChosenMute(): void;
  /** Direct capture through a gain stage at the input volume. */
  buildGainStage(deviceId: string | null): Promise<{ stream: MediaStream; stage: GainStage }>;
  /** Makes a built stage the local stream at once, stopping the one it replaces. */
  installGainStage(built: { stream: MediaStream; stage: GainStage }): void;
}

export function createMediaOperations(kit: VoiceKit): { operations: MediaOperations; mic: MicrophoneControl } {
  const { get, set, deps, stopStream, dropStage, playbackVolume, inCall } = kit;
  const { log, media, permissions } = deps;

  // The gain stage behind `localStream`, and a counter that tells stream
  // set-ups which started before a clean-up to give up.
  let stage: GainStage | null = null;
  let generation = 0;
  // The user's own mute, given back when deafening ends.
  let chosenMute = false;
  // Who uses the microphone capture: a call and a session count apart, and
  // the capture stops, with voice activity, when neither does any more.
  const micUsers = new Set<MicUser>();
  const vad = createVoiceActivityDetection(kit);
  const { stopVoiceActivity } = vad;

  /** The elements that play other people: session participants, else the call's. */
  const remoteAudioElements = (): HTMLAudioElement[] => {
    const s = get();
    const out: HTMLAudioElement[] = [];
    if (s.currentSession) {
      for (const [id, p] of s.currentSession.participants) {
        if (id !== s.localParticipant?.id && p.audioElement) out.push(p.audioElement);
      }
    }
    if (s.isCallActive && s.currentCall && !s.currentSession) {
      if (s.legacyCallAudioElement) out.push(s.legacyCallAudioElement);
      else out.push(...media.pageAudioElements());
    }
    return out;
  };

  const holdMic = (owner: MicUser) => void micUsers.add(owner);

  /** One user less; the last one out stops the capture, the gain stage and voice activity. */
  const releaseMic = (owner: MicUser) => {
    micUsers.delete(owner);
    if (micUsers.size > 0) return;
    generation += 1;
    const had = get().localStream !== null || stage !== null;
    stopStream(get().localStream);
    dropStage(stage);
    stage = null;
    permissions.releaseCurrentStream();
    stopVoiceActivity();
    set({ localStream: null, inputGainNode: null });
    if (had) log.log('🎤 Microphone released: no call or session uses it');
  };

  const applyPlaybackVolume = () => {
    const volume = playbackVolume();
    const els = remoteAudioElements();
    for (const el of els) el.volume = volume;
    return els.length;
  };

  /** Every local track follows the mute flag: the sent stream, the capture behind the gain stage, the call's sender. */
  const applyMute = () => {
    const s = get();
    const on = !s.isMuted;
    const tracks = new Set<MediaStreamTrack>([...(s.localStream?.getAudioTracks() ?? []), ...(stage?.capture.getAudioTracks() ?? [])]);
    for (const sender of s.peerConnection?.getSenders?.() ?? []) if (sender.track?.kind === 'audio') tracks.add(sender.track);
    for (const track of tracks) track.enabled = on;
  };

  const setMuted = (isMuted: boolean) => {
    const call = get().currentCall;
    set({ isMuted, currentCall: call ? { ...call, isMuted } : call });
    applyMute();
    const { currentSession, localParticipant } = get();
    if (currentSession && localParticipant) get().updateParticipant(currentSession.id, localParticipant.id, { isMuted });
  };

  const setDeafened = (isDeafened: boolean) => {
    const call = get().currentCall;
    set({ isDeafened, currentCall: call ? { ...call, isDeafened } : call });
    const { currentSession, localParticipant } = get();
    if (currentSession && localParticipant) get().updateParticipant(currentSession.id, localParticipant.id, { isDeafened });
    return applyPlaybackVolume();
  };

  /** Makes `stream` the local stream, moving a running call onto its track and stopping what it replaces. */
  const adoptLocalStream = async (stream: MediaStream, newStage: GainStage | null) => {
    const old = get().localStream;
    const oldStage = stage;
    stage = newStage;
    set({ localStream: stream, inputGainNode: newStage?.gain ?? null });
    // Whatever way the stream came, a muted user sends nothing.
    applyMute();
    const pc = get().peerConnection;
    const track = stream.getAudioTracks()[0];
    if (pc && old && old !== stream && track) {
      const sender = pc.getSenders().find((x) => x.track?.kind === 'audio');
      if (sender) await sender.replaceTrack(track).catch((e) => log.warn('Failed to move the call onto the new microphone track:', e));
    }
    if (old && old !== stream) stopStream(old);
    if (oldStage && oldStage !== newStage) dropStage(oldStage);
  };

  /** Direct capture through a gain stage at the input volume. */
  const buildGainStage = async (deviceId: string | null): Promise<{ stream: MediaStream; stage: GainStage }> => {
    const capture = await media.getUserMedia({
      audio: {
        ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: false,
      },
      video: false,
    });
    try {
      const context = media.createAudioContext();
      const source = context.createMediaStreamSource(capture);
      const gain = context.createGain();
      gain.gain.value = get().inputVolume / 100;
      const destination = context.createMediaStreamDestination();
      source.connect(gain);
      gain.connect(destination);
      const stream = destination.stream;
      const track = stream.getAudioTracks()[0];
      if (track) track.enabled = !get().isMuted;
      return { stream, stage: { capture, context, gain } };
    } catch (error) {
      stopStream(capture);
      throw error;
    }
  };

  const installGainStage = (built: { stream: MediaStream; stage: GainStage }) => {
    const old = get().localStream;
    dropStage(stage);
    if (old && old !== built.stream) stopStream(old);
    stage = built.stage;
    set({ localStream: built.stream, inputGainNode: built.stage.gain });
  };

  const operations: MediaOperations = {
    toggleMute() {
      const isMuted = !get().isMuted;
      chosenMute = isMuted;
      // Deafened means muted: speaking again ends the deafening too.
      if (!isMuted && get().isDeafened) setDeafened(false);
      setMuted(isMuted);
      log.log(`🎤 Mute toggled to: ${isMuted}`);
    },

    toggleDeafen() {
      const isDeafened = !get().isDeafened;
      // Deafening mutes; undeafening gives back the mute the user had chosen.
      if (isDeafened) {
        chosenMute = get().isMuted;
        setMuted(true);
      } else {
        setMuted(chosenMute);
      }
      const count = setDeafened(isDeafened);
      log.log(`🔇 Deafen toggled to: ${isDeafened}, updated ${count} audio elements`);
    },

    setInputVolume(value) {
      const v = clampVolume(value);
      set({ inputVolume: v });
      const gain = get().inputGainNode;
      if (gain) {
        gain.gain.value = v / 100;
        log.log(`🎛️ Input volume applied via gain node: ${v / 100} (${v}%)`);
      } else if (inCall()) {
        // Without a call there is no stream to restart, and opening the
        // microphone only to change a number would keep it live for nothing.
        log.warn('⚠️ No input gain node available - need to restart audio stream');
        get()
          .setupLocalStreamWithGain()
          .catch(() => undefined);
      }
      log.log(`🎛️ Input volume set to: ${v}%`);
    },

    setOutputVolume(value) {
      const v = clampVolume(value);
      set({ outputVolume: v });
      const count = applyPlaybackVolume();
      log.log(`🔊 Output volume set to: ${v}%, updated ${count} audio elements`);
    },

    async requestAudioPermission() {
      try {
        // The first time a call needs the microphone the user is asked in the launcher's own dialog.
        const asked = !(permissions.hasConsent?.() ?? false);
        const result = await permissions.requestMicrophonePermission('voice-chat-store', { skipIfGranted: true, showCustomDialog: asked });
        set({ hasAudioPermission: result.granted });
        if (result.granted) {
          log.log('✅ Audio permission granted via permission manager');
          await get().refreshDevices();
        } else {
          log.warn('❌ Audio permission denied:', result.error);
        }
        return result.granted;
      } catch (error) {
        log.error('❌ Audio permission request failed:', error);
        set({ hasAudioPermission: false });
        return false;
      }
    },

    acknowledgeAudioPermission(granted) {
      set({ hasAudioPermission: granted });
      if (granted && micUsers.size === 0) permissions.releaseCurrentStream();
    },

    async setupLocalStream() {
      const gen = generation;
      try {
        const deviceId = get().selectedInputDevice;
        const stream = await permissions.getOrCreateMicrophoneStream('local-stream', {
          ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
          echoCancellation: true,
          noiseSuppression: true,
          autoGainControl: true,
        });
        if (!stream) throw new Error('Failed to get microphone stream for local stream setup');
        // Given up meanwhile: the call ended (and no session wants it) or nothing uses the microphone.
        if ((gen !== generation && !micUsers.has('session')) || micUsers.size === 0) {
          if (micUsers.size === 0) permissions.releaseCurrentStream();
          throw new Error('The microphone was released while it was being opened');
        }
        await adoptLocalStream(stream, null);
        set({ hasAudioPermission: true });
        get().setupVoiceActivityDetection();
        log.log('🎤 Local stream setup successful with device:', deviceId || 'default');
      } catch (error) {
        log.error('❌ Failed to setup local stream:', error);
        throw error;
      }
    },

    async setupLocalStreamWithGain() {
      log.log('🔧 Setting up local stream with gain control');
      const gen = generation;
      try {
        const granted = await get().requestAudioPermission();
        // The asking opened the platform's stream: nobody holds it when the call went meanwhile.
        if (gen !== generation) {
          if (micUsers.size === 0) permissions.releaseCurrentStream();
          throw new Error('The call ended while its microphone was being opened');
        }
        if (!granted) throw new Error('Audio permission required for voice chat');
        const built = await buildGainStage(get().selectedInputDevice);
        if (gen !== generation) {
          dropStage(built.stage);
          if (micUsers.size === 0) permissions.releaseCurrentStream();
          throw new Error('The call ended while its microphone was being opened');
        }
        await adoptLocalStream(built.stream, built.stage);
        // The stream the asking opened is nobody's now (a session would hold it as its own).
        if (!micUsers.has('session') && permissions.currentStream !== get().localStream) permissions.releaseCurrentStream();
        get().setupVoiceActivityDetection();
        log.log('✅ Local stream with gain control setup successful');
        log.log('🎛️ Gain node created with initial volume:', built.stage.gain.gain.value);
      } catch (error) {
        log.error('❌ Failed to setup local stream with gain:', error);
        if (gen !== generation) throw error;
        await get().setupLocalStream();
      }
    },
    ...vad.operations,

    debugAudioState() {
      logAudioState(get(), log, media);
    },
  };

  const mic: MicrophoneControl = {
    hold: holdMic,
    release: releaseMic,
    releaseAll() {
      micUsers.clear();
      releaseMic('call');
    },
    has: (owner) => micUsers.has(owner),
    inUse: () => micUsers.size > 0,
    abandonPendingSetups() {
      generation += 1;
    },
    forgetChosenMute() {
      chosenMute = false;
    },
    buildGainStage,
    installGainStage,
  };

  return { operations, mic };
}
