// The audio settings of the voice overlay: microphone permission, device
// choice, mute and deafen, volumes, a microphone test and the connections of
// the voice session. It keeps nothing: all of it lives in the voice store.
import { useEffect, useEffectEvent, useState, useSyncExternalStore } from 'react';
import { RefreshCw } from 'lucide-react';
import { showsDeveloperTools } from '../lib/buildFlags';
import { joinClasses } from '../lib/utils';
import type { VoiceParticipant, VoiceStoreState } from './voiceStore';
import { useVoiceServices, type ReadableVoiceStore } from './voiceServices';
import { logAsConsole } from '../lib/log';

export interface AudioSettingsModalProps {
  isOpen: boolean;
  onClose(): void;
}

export const PERMISSION_DENIED_TEXT = 'Microphone permission was denied. Please enable it in your browser settings.';
export const PERMISSION_FAILED_TEXT = 'Failed to request microphone permission.';
export const SELECT_FAILED_TEXT = 'Failed to select microphone. Please check permissions.';

/** A device's label, else its kind, the first 8 characters of its id and "...". */
export function modalDeviceLabel(device: Pick<MediaDeviceInfo, 'label' | 'deviceId'>, kind: 'Microphone' | 'Speaker'): string {
  return device.label || `${kind} ${device.deviceId.slice(0, 8)}...`;
}

function useVoice<T>(store: ReadableVoiceStore, select: (s: VoiceStoreState) => T): T {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}

const CONNECTION_COLOURS: Record<string, string> = {
  connected: 'text-green-400',
  connecting: 'text-yellow-400',
  failed: 'text-red-400',
};

function ConnectionRow({ participant }: { participant: VoiceParticipant }) {
  const state = participant.connectionState || 'new';
  return (
    <div className="rounded-md bg-slate-800/70 px-3 py-2 text-xs" data-testid="audio-settings-connection" data-participant-id={participant.id}>
      <div className="mb-1 truncate text-sm font-medium text-slate-100">{participant.name}</div>
      <div>
        Connection:{' '}
        <span className={CONNECTION_COLOURS[state] ?? 'text-slate-400'} data-part="connection-state">
          {state}
        </span>
      </div>
      <div>Stream: {participant.stream ? '✅ Active' : '❌ None'}</div>
      <div>Audio Element: {participant.audioElement ? '✅ Created' : '❌ None'}</div>
    </div>
  );
}

const sectionTitle = 'mb-2 text-sm font-medium text-slate-200';
const selectClass = 'w-full rounded-md border border-slate-700 bg-slate-800 px-2 py-1.5 text-sm text-slate-100 disabled:opacity-50';
const plainButton = 'rounded-md bg-slate-700 px-3 py-1.5 text-sm text-slate-100 hover:bg-slate-600 disabled:opacity-50';

export function AudioSettingsModalView({ isOpen, onClose }: AudioSettingsModalProps) {
  const { store, permissions, log = logAsConsole } = useVoiceServices();
  const hasPermission = useVoice(store, (s) => s.hasAudioPermission);
  const inputs = useVoice(store, (s) => s.availableInputDevices);
  const outputs = useVoice(store, (s) => s.availableOutputDevices);
  const selectedInput = useVoice(store, (s) => s.selectedInputDevice);
  const selectedOutput = useVoice(store, (s) => s.selectedOutputDevice);
  const isMuted = useVoice(store, (s) => s.isMuted);
  const isDeafened = useVoice(store, (s) => s.isDeafened);
  const inputVolume = useVoice(store, (s) => s.inputVolume);
  const outputVolume = useVoice(store, (s) => s.outputVolume);
  const session = useVoice(store, (s) => s.currentSession);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const act = store.getState;

  const refresh = async () => {
    setRefreshing(true);
    try {
      await act().refreshDevices();
    } catch (e) {
      log.error('Failed to refresh devices:', e);
    } finally {
      setRefreshing(false);
    }
  };

  // Each opening lists the devices again (not each drawing while open).
  const listOnOpening = useEffectEvent(() => void refresh());
  useEffect(() => {
    if (isOpen) listOnOpening();
  }, [isOpen]);

  if (!isOpen) return null;

  const requestPermission = async () => {
    setError(null);
    try {
      const result = await permissions.requestMicrophonePermission('audio-settings', { showCustomDialog: true, skipIfGranted: false });
      act().acknowledgeAudioPermission(result.granted);
      if (result.granted) await refresh();
      else setError(result.error || PERMISSION_DENIED_TEXT);
    } catch (e) {
      log.error('Failed to request microphone permission:', e);
      setError(PERMISSION_FAILED_TEXT);
    }
  };

  const chooseInput = async (deviceId: string) => {
    try {
      setError(null);
      await act().selectInputDevice(deviceId);
    } catch (e) {
      log.error('Failed to select input device:', e);
      setError(SELECT_FAILED_TEXT);
    }
  };

  const chooseOutput = async (deviceId: string) => {
    try {
      await act().selectOutputDevice(deviceId);
    } catch (e) {
      log.error('Failed to select output device:', e);
    }
  };

  const testMicrophone = () => {
    log.log('🎤 Testing microphone...');
    if (act().hasAudioPermission) act().setupVoiceActivityDetection();
  };

  const participants = session ? act().getCurrentSessionParticipants() : [];

  return (
    <div className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/50" data-testid="audio-settings-modal">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="audio-settings-title"
        className="w-96 max-w-[90vw] max-h-[90vh] overflow-y-auto rounded-xl border border-slate-700 bg-slate-900 p-5 text-slate-200 shadow-2xl"
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 id="audio-settings-title" className="text-lg font-semibold text-white">
            Audio Settings
          </h2>
          <button type="button" aria-label="Close audio settings" className="rounded px-2 text-slate-400 hover:bg-slate-800 hover:text-white" onClick={onClose}>
            ✕
          </button>
        </div>

        <div className="space-y-5">
          <section>
            <div className="flex items-center justify-between">
              <span className={sectionTitle}>Microphone Permission</span>
              <span
                data-testid="audio-permission"
                className={joinClasses(
                  'rounded-full px-2 py-0.5 text-xs font-semibold',
                  hasPermission ? 'bg-green-600/20 text-green-400' : 'bg-red-600/20 text-red-400',
                )}
              >
                {hasPermission ? 'Granted' : 'Not Granted'}
              </span>
            </div>
            {!hasPermission && (
              <button type="button" className={joinClasses(plainButton, 'mt-2 w-full bg-blue-600 hover:bg-blue-500')} onClick={() => void requestPermission()}>
                Request Microphone Permission
              </button>
            )}
            {error && (
              <p className="mt-2 text-sm text-red-400" data-testid="audio-settings-error">
                {error}
              </p>
            )}
          </section>

          <button type="button" className={joinClasses(plainButton, 'flex w-full items-center justify-center gap-2')} onClick={() => void refresh()}>
            <RefreshCw className={joinClasses('h-4 w-4', refreshing && 'animate-spin')} data-part="refresh-icon" />
            Refresh Devices
          </button>

          <section>
            <label className="block">
              <span className={sectionTitle}>Microphone</span>
              <select
                className={joinClasses(selectClass, 'mt-1')}
                data-testid="audio-input-select"
                disabled={!hasPermission}
                value={selectedInput ?? ''}
                onChange={(e) => void chooseInput(e.target.value)}
              >
                <option value="">Default Microphone</option>
                {inputs.map((d) => (
                  <option key={d.deviceId} value={d.deviceId}>
                    {modalDeviceLabel(d, 'Microphone')}
                  </option>
                ))}
              </select>
            </label>
          </section>

          <section>
            <label className="block">
              <span className={sectionTitle}>Speakers/Headphones</span>
              <select
                className={joinClasses(selectClass, 'mt-1')}
                data-testid="audio-output-select"
                value={selectedOutput ?? ''}
                onChange={(e) => void chooseOutput(e.target.value)}
              >
                <option value="">Default Speakers</option>
                {outputs.map((d) => (
                  <option key={d.deviceId} value={d.deviceId}>
                    {modalDeviceLabel(d, 'Speaker')}
                  </option>
                ))}
              </select>
            </label>
          </section>

          <section className="flex gap-2">
            <button
              type="button"
              data-part="mute"
              aria-pressed={isMuted}
              className={joinClasses(plainButton, 'flex-1', isMuted && 'bg-red-600 hover:bg-red-500')}
              onClick={() => act().toggleMute()}
            >
              {isMuted ? 'Unmute' : 'Mute'}
            </button>
            <button
              type="button"
              data-part="deafen"
              aria-pressed={isDeafened}
              className={joinClasses(plainButton, 'flex-1', isDeafened && 'bg-red-600 hover:bg-red-500')}
              onClick={() => act().toggleDeafen()}
            >
              {isDeafened ? 'Undeafen' : 'Deafen'}
            </button>
          </section>

          <section>
            <label className="block">
              <span className={sectionTitle}>Microphone Volume: {inputVolume}%</span>
              <input
                type="range"
                min={0}
                max={100}
                step={1}
                value={inputVolume}
                aria-label="Microphone volume"
                className="mt-1 w-full accent-blue-500"
                onChange={(e) => act().setInputVolume(Math.round(Number(e.target.value)))}
              />
            </label>
          </section>

          <section>
            <div className={sectionTitle}>Microphone Test</div>
            <button type="button" className={joinClasses(plainButton, 'w-full')} onClick={testMicrophone}>
              Test Microphone
            </button>
            <p className="mt-1 text-xs text-slate-400">Click to restart audio detection. Speak into your microphone and check the console for audio levels.</p>
          </section>

          <section>
            <div className={sectionTitle}>WebRTC Connection Status</div>
            {session ? (
              <div className="space-y-2">
                {participants.map((p) => (
                  <ConnectionRow key={p.id} participant={p} />
                ))}
              </div>
            ) : (
              <p className="text-sm text-slate-400">No active session</p>
            )}
          </section>

          <section>
            <label className="block">
              <span className={sectionTitle}>Output Volume: {outputVolume}%</span>
              <input
                type="range"
                min={0}
                max={100}
                step={1}
                value={outputVolume}
                aria-label="Output volume"
                className="mt-1 w-full accent-blue-500"
                onChange={(e) => act().setOutputVolume(Math.round(Number(e.target.value)))}
              />
            </label>
          </section>

          {showsDeveloperTools() && (
            <section>
              <div className={sectionTitle}>Debug Tools</div>
              <button type="button" className={joinClasses(plainButton, 'w-full')} onClick={() => act().debugAudioState()}>
                Debug Audio State (Check Console)
              </button>
            </section>
          )}

          <button type="button" className={joinClasses(plainButton, 'w-full')} onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
