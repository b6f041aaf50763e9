// The audio devices: the lists, the user's choice of microphone and
// speaker, and moving a running call or session onto a new choice without
// dropping it.
import type { Sinkable, VoiceKit } from './voiceKit';
import type { MicrophoneControl } from './voiceMedia';
import type { VoiceStoreState } from './voiceTypes';

export type DeviceOperations = Pick<
  VoiceStoreState,
  | 'initializeAudioDevices'
  | 'refreshDevices'
  | 'selectInputDevice'
  | 'selectOutputDevice'
  | 'setInputDevice'
  | 'setOutputDevice'
  | 'updateInputDeviceHotSwap'
  | 'updateInputDeviceForLegacyCall'
  | 'updateOutputDeviceHotSwap'
  | 'updateOutputDeviceForLegacyCall'
>;

export function createDeviceOperations(kit: VoiceKit, mic: MicrophoneControl): DeviceOperations {
  const { get, set, deps, stopStream, dropStage, playbackVolume, inCall } = kit;
  const { log, media, permissions } = deps;

  return {
    async initializeAudioDevices() {
      // Only the list: opening the microphone at start would capture before
      // anyone asked for it. Without a grant the platform gives the devices
      // without names (and maybe without ids); the call's consent fills them in.
      try {
        const devices = await media.enumerateDevices();
        const inputs = devices.filter((d) => d.kind === 'audioinput');
        const outputs = devices.filter((d) => d.kind === 'audiooutput');
        set({
          availableInputDevices: inputs,
          availableOutputDevices: outputs,
          selectedInputDevice: inputs[0]?.deviceId || null,
          selectedOutputDevice: outputs[0]?.deviceId || null,
          hasAudioPermission: inputs.some((d) => d.label !== ''),
        });
      } catch (error) {
        log.error('Failed to initialize audio devices:', error);
        set({ hasAudioPermission: false });
      }
    },

    async refreshDevices() {
      try {
        const devices = await media.enumerateDevices();
        const inputs = devices.filter((d) => d.kind === 'audioinput');
        const outputs = devices.filter((d) => d.kind === 'audiooutput');
        set({ availableInputDevices: inputs, availableOutputDevices: outputs });
        log.log('🎤 Found', inputs.length, 'input devices and', outputs.length, 'output devices');
      } catch (error) {
        log.error('Failed to refresh audio devices:', error);
      }
    },

    async selectInputDevice(deviceId) {
      const previous = get().selectedInputDevice;
      try {
        const stream = await permissions.getOrCreateMicrophoneStream(`device-test-${deviceId ?? ''}`, {
          ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
        });
        if (!stream) throw new Error('Failed to get stream for selected device');
        if (stream !== permissions.currentStream) stopStream(stream);
        // Nothing uses the microphone: the test capture goes at once and the
        // choice waits for the next call or session.
        if (!mic.inUse()) permissions.releaseCurrentStream();
        set({ selectedInputDevice: deviceId || null });
        log.log('✅ Selected input device:', deviceId);
        try {
          await get().updateInputDeviceHotSwap(deviceId);
        } catch (error) {
          // The old stream stays, and so does the choice that goes with it.
          set({ selectedInputDevice: previous });
          throw error;
        }
      } catch (error) {
        log.error('❌ Failed to select input device:', error);
        throw error;
      }
    },

    setInputDevice(deviceId) {
      set({ selectedInputDevice: deviceId || null });
      if (mic.inUse()) {
        get()
          .setupLocalStream()
          .catch(() => undefined);
      }
    },

    setOutputDevice(deviceId) {
      set({ selectedOutputDevice: deviceId || null });
    },

    async updateInputDeviceHotSwap(deviceId) {
      if (inCall()) {
        log.log('🔄 Hot-swapping input device for legacy call');
        return get().updateInputDeviceForLegacyCall(deviceId);
      }
      const s = get();
      const session = s.currentSession;
      if (!session || !s.localParticipant) {
        // Without a user of the microphone there is nothing to swap, and
        // opening it only to change a choice would keep it live for nothing.
        if (!mic.inUse()) return;
        log.log('⚠️ No active session, creating new local stream');
        return get().setupLocalStream();
      }
      try {
        const fresh = await media.getUserMedia({
          audio: { ...(deviceId ? { deviceId: { exact: deviceId } } : {}), echoCancellation: true, noiseSuppression: true, autoGainControl: true },
          video: false,
        });
        log.log('✅ Created new stream with device:', deviceId || 'default');
        const now = get();
        if (!mic.has('session') || now.currentSession?.participants !== session.participants || !now.localParticipant) {
          // The session was left while the microphone opened.
          stopStream(fresh);
          return;
        }
        const track = fresh.getAudioTracks()[0];
        if (track) {
          track.enabled = !now.isMuted;
          log.log('🔇 Applied mute state to new track:', track.enabled ? 'enabled' : 'disabled');
        }
        const me = now.localParticipant;
        let count = 0;
        await Promise.all(
          [...session.participants.values()]
            .filter((p) => p.id !== me.id && p.peerConnection)
            .map(async (p) => {
              const sender = p.peerConnection!.getSenders().find((x) => x.track?.kind === 'audio');
              if (!sender || !track) {
                log.warn(`⚠️ No audio sender found for participant: ${p.name}`);
                return;
              }
              try {
                await sender.replaceTrack(track);
                count += 1;
                log.log(`✅ Replaced audio track for participant: ${p.name}`);
              } catch (error) {
                log.error(`❌ Failed to replace audio track for ${p.name}:`, error);
              }
            }),
        );
        log.log(`✅ Replaced audio tracks in ${count} peer connections`);
        const old = get().localStream;
        if (old && old !== fresh) {
          stopStream(old);
          log.log('🛑 Stopped old audio track');
        }
        set({ localStream: fresh });
        const current = get().currentSession;
        if (current) get().updateParticipant(current.id, me.id, { stream: fresh });
        get().setupVoiceActivityDetection();
        log.log('✅ Input device hot-swap completed successfully');
      } catch (error) {
        log.error('❌ Failed to hot-swap input device:', error);
        log.log('🔄 Falling back to full stream restart');
        await get().setupLocalStream();
      }
    },

    async updateInputDeviceForLegacyCall(deviceId) {
      try {
        const built = await mic.buildGainStage(deviceId || null);
        if (!inCall()) {
          dropStage(built.stage);
          throw new Error('The call ended while its microphone was being opened');
        }
        const pc = get().peerConnection;
        const track = built.stream.getAudioTracks()[0];
        const sender = pc?.getSenders().find((x) => x.track?.kind === 'audio');
        if (!pc) log.warn('⚠️ No peer connection found for legacy call');
        else if (!sender || !track) log.warn('⚠️ No audio sender found in legacy peer connection');
        else {
          await sender.replaceTrack(track);
          log.log('✅ IMMEDIATELY replaced audio track in legacy peer connection');
        }
        mic.installGainStage(built);
        get().setupVoiceActivityDetection();
        log.log('✅ Legacy call input device hot-swapped successfully');
        log.log('🎛️ New gain node created with volume:', built.stage.gain.gain.value);
      } catch (error) {
        log.error('❌ Failed to hot-swap legacy call input device:', error);
        throw error;
      }
    },

    async selectOutputDevice(deviceId) {
      try {
        set({ selectedOutputDevice: deviceId || null });
        log.log('✅ Selected output device:', deviceId);
        await get().updateOutputDeviceHotSwap(deviceId);
      } catch (error) {
        log.error('❌ Failed to select output device:', error);
        throw error;
      }
    },

    async updateOutputDeviceHotSwap(deviceId) {
      try {
        if (inCall()) {
          log.log('🔄 Updating output device for legacy call');
          return await get().updateOutputDeviceForLegacyCall(deviceId);
        }
        const s = get();
        if (!s.currentSession) {
          log.warn('⚠️ No active session for output device update');
          return;
        }
        let found = 0;
        let updated = 0;
        await Promise.all(
          [...s.currentSession.participants.values()]
            .filter((p) => p.id !== s.localParticipant?.id && p.audioElement)
            .map(async (p) => {
              found += 1;
              const el = p.audioElement as Sinkable;
              if (typeof el.setSinkId === 'function') {
                try {
                  await el.setSinkId(deviceId || 'default');
                  updated += 1;
                  log.log(`✅ Updated output device for ${p.name}`);
                } catch (error) {
                  log.warn(`⚠️ Failed to set output device for ${p.name}:`, error);
                }
              } else {
                log.warn('⚠️ Browser does not support setSinkId for output device selection');
              }
              // The volume holds on whatever device plays it.
              const volume = playbackVolume();
              el.volume = volume;
              log.log(`🔊 Applied volume ${volume} to ${p.name}`);
            }),
        );
        log.log(`✅ Output device update completed: ${found} elements found, ${updated} devices updated`);
      } catch (error) {
        log.error('❌ Failed to update output device:', error);
      }
    },

    async updateOutputDeviceForLegacyCall(deviceId) {
      try {
        log.log('🔄 IMMEDIATELY switching output device for legacy call:', deviceId);
        const stored = get().legacyCallAudioElement;
        if (!stored) log.warn('⚠️ No stored audio element, falling back to DOM search');
        const els = stored ? [stored] : media.pageAudioElements();
        let count = 0;
        for (const el of els) {
          const sinkable = el as Sinkable;
          if (typeof sinkable.setSinkId === 'function') {
            try {
              await sinkable.setSinkId(deviceId || 'default');
              count += 1;
            } catch (error) {
              log.warn(stored ? '⚠️ Failed to set output device for legacy call audio:' : '⚠️ Failed to set output device for DOM audio:', error);
            }
          } else {
            log.warn('⚠️ Browser does not support setSinkId for output device selection');
          }
          el.volume = playbackVolume();
        }
        log.log(`✅ Legacy call output device switched: ${count} devices updated`);
      } catch (error) {
        log.error('❌ Failed to switch legacy call output device:', error);
      }
    },
  };
}
