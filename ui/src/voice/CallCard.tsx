// The floating card of the current one-to-one call: who, how long, and the
// buttons that answer, mute, deafen and hang up; a settings section with the
// volumes and devices.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { AnimatePresence, motion } from '../lib/motion';
import { Headphones, HeadphoneOff, Maximize2, Mic, MicOff, Minimize2, Phone, PhoneOff, Settings } from 'lucide-react';
import { showsDeveloperTools } from '../lib/buildFlags';
import { joinClasses } from '../lib/utils';
import type { VoiceCall, VoiceStoreState } from './voiceStore';

type ReadableVoiceStore = {
  getState(): VoiceStoreState;
  subscribe(listener: () => void): () => void;
};

function useVoice<T>(store: ReadableVoiceStore, select: (s: VoiceStoreState) => T): T {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}

/** Whole seconds as two-digit minutes and seconds. */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

/** A device's label, else its kind and the first 8 characters of its id. */
export function deviceLabel(device: Pick<MediaDeviceInfo, 'label' | 'deviceId'>, kind: 'Microphone' | 'Speaker'): string {
  return device.label || `${kind} ${device.deviceId.slice(0, 8)}`;
}

/** Seconds since the call's connection came up; 0 before (nobody is there yet) and after. */
function useElapsed(call: VoiceCall | null): number {
  const connected = call?.status === 'connected' && call.linkedAt !== undefined;
  const start = call?.linkedAt?.getTime() ?? 0;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!connected) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [connected, start]);
  return connected ? Math.max(0, Math.floor((now - start) / 1000)) : 0;
}

function StatusLine({ call, elapsed }: { call: VoiceCall; elapsed: number }) {
  switch (call.status) {
    case 'incoming':
      return <span className="text-blue-400">Incoming call...</span>;
    case 'outgoing':
      return <span className="text-yellow-400">Calling...</span>;
    case 'connected':
      // Answered, but nobody can be heard until the connection is up.
      return call.linkedAt ? <span className="text-green-400">{formatElapsed(elapsed)}</span> : <span className="text-yellow-400">Connecting...</span>;
    default:
      return <span className="text-red-400">{call.endReason ?? 'Call ended'}</span>;
  }
}

/** What the card says when one side of the call has no microphone; nothing while both have one or it is not known yet. */
export function microphoneNotes(call: Pick<VoiceCall, 'status' | 'hasMicrophone' | 'peerHasMicrophone'>): { own: boolean; peer: boolean } {
  const live = call.status !== 'ended';
  return { own: live && call.hasMicrophone === false, peer: live && call.peerHasMicrophone === false };
}

function MicrophoneNotes({ call }: { call: VoiceCall }) {
  const notes = microphoneNotes(call);
  if (!notes.own && !notes.peer) return null;
  return (
    <div className="space-y-1 border-t border-slate-800 px-3 py-2 text-xs text-amber-300" data-testid="call-mic-note" role="status">
      {notes.own && (
        <p data-part="own">
          No microphone: <bdi>{call.friendName}</bdi> cannot hear you. To be heard, allow the microphone and call again.
        </p>
      )}
      {notes.peer && (
        <p data-part="peer">
          <bdi>{call.friendName}</bdi> has no microphone: you cannot hear them.
        </p>
      )}
    </div>
  );
}

const roundButton = 'flex h-11 w-11 items-center justify-center rounded-full transition-colors';
const headerButton = 'flex h-7 w-7 items-center justify-center rounded-md text-slate-400 hover:bg-slate-700 hover:text-slate-100';

/** The friends panel's width and the card's margin: the card stands this far from the right edge while the panel is open. */
export const BESIDE_PANEL_RIGHT_PX = 320 + 16;

export interface CallCardProps {
  store: ReadableVoiceStore;
  className?: string;
  /** The friends panel is open at the right edge: the card stands left of it, not over its list and call bar. */
  besideFriendsPanel?: boolean;
}

export function CallCard({ store, className, besideFriendsPanel = false }: CallCardProps) {
  const call = useVoice(store, (s) => (s.isCallActive ? s.currentCall : null));
  const isMuted = useVoice(store, (s) => s.isMuted);
  const isDeafened = useVoice(store, (s) => s.isDeafened);
  const inputVolume = useVoice(store, (s) => s.inputVolume);
  const outputVolume = useVoice(store, (s) => s.outputVolume);
  const inputs = useVoice(store, (s) => s.availableInputDevices);
  const outputs = useVoice(store, (s) => s.availableOutputDevices);
  const selectedInput = useVoice(store, (s) => s.selectedInputDevice);
  const selectedOutput = useVoice(store, (s) => s.selectedOutputDevice);
  const [minimized, setMinimized] = useState(false);
  const [showSettings, setShowSettings] = useState(false);
  const elapsed = useElapsed(call);
  const act = store.getState;
  // The store logs a failed device choice; the card shows nothing of it.
  const quietly = (p: Promise<unknown>) => void p.catch(() => undefined);

  return (
    <AnimatePresence>
      {call && (
        <motion.div
          key="call-card"
          data-testid="call-card"
          data-status={call.status}
          style={besideFriendsPanel ? { right: BESIDE_PANEL_RIGHT_PX } : undefined}
          className={joinClasses(
            'fixed bottom-4 right-4 z-[10001] w-80 rounded-xl border border-slate-700 bg-slate-900/95 text-slate-100 shadow-2xl backdrop-blur',
            className,
          )}
          initial={{ opacity: 0, scale: 0.9, y: 20 }}
          animate={{ opacity: 1, scale: 1, y: 0 }}
          exit={{ opacity: 0, scale: 0.9, y: 20 }}
        >
          <div className="flex items-center gap-3 p-3">
            <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-blue-600 text-lg font-semibold" aria-hidden>
              {call.friendName.charAt(0).toUpperCase()}
            </div>
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium" data-testid="call-friend">
                <bdi>{call.friendName}</bdi>
              </div>
              <div className="text-sm" data-testid="call-status">
                <StatusLine call={call} elapsed={elapsed} />
              </div>
            </div>
            <button type="button" className={headerButton} aria-label="Call settings" aria-pressed={showSettings} onClick={() => setShowSettings((v) => !v)}>
              <Settings className="h-4 w-4" />
            </button>
            <button
              type="button"
              className={headerButton}
              aria-label={minimized ? 'Restore call window' : 'Minimise call window'}
              onClick={() => setMinimized((v) => !v)}
            >
              {minimized ? <Maximize2 className="h-4 w-4" /> : <Minimize2 className="h-4 w-4" />}
            </button>
          </div>

          <MicrophoneNotes call={call} />

          {!minimized && (
            <div className="border-t border-slate-800 px-3 pb-3 pt-3">
              {call.status === 'incoming' && (
                <div className="flex justify-center gap-6">
                  <button
                    type="button"
                    className={joinClasses(roundButton, 'bg-green-600 hover:bg-green-500')}
                    aria-label="Accept call"
                    onClick={() => act().acceptCall(call.id)}
                  >
                    <Phone className="h-5 w-5" />
                  </button>
                  <button
                    type="button"
                    className={joinClasses(roundButton, 'bg-red-600 hover:bg-red-500')}
                    aria-label="Decline call"
                    onClick={() => act().declineCall(call.id)}
                  >
                    <PhoneOff className="h-5 w-5" />
                  </button>
                </div>
              )}
              {(call.status === 'outgoing' || call.status === 'connected') && (
                <div className="flex justify-center gap-4">
                  {call.hasMicrophone === false ? (
                    // Nothing to mute: the control shows the microphone as off.
                    <button
                      type="button"
                      disabled
                      className={joinClasses(roundButton, 'cursor-not-allowed bg-red-600/80 text-white')}
                      aria-label="No microphone"
                      title="No microphone"
                      data-part="no-microphone"
                    >
                      <MicOff className="h-5 w-5" />
                    </button>
                  ) : (
                    <button
                      type="button"
                      className={joinClasses(roundButton, isMuted ? 'bg-red-600/80 text-white' : 'bg-slate-700 hover:bg-slate-600')}
                      aria-label={isMuted ? 'Unmute' : 'Mute'}
                      aria-pressed={isMuted}
                      onClick={() => act().toggleMute()}
                    >
                      {isMuted ? <MicOff className="h-5 w-5" /> : <Mic className="h-5 w-5" />}
                    </button>
                  )}
                  <button
                    type="button"
                    className={joinClasses(roundButton, isDeafened ? 'bg-red-600/80 text-white' : 'bg-slate-700 hover:bg-slate-600')}
                    aria-label={isDeafened ? 'Undeafen' : 'Deafen'}
                    aria-pressed={isDeafened}
                    onClick={() => act().toggleDeafen()}
                  >
                    {isDeafened ? <HeadphoneOff className="h-5 w-5" /> : <Headphones className="h-5 w-5" />}
                  </button>
                  <button
                    type="button"
                    className={joinClasses(roundButton, 'bg-red-600 hover:bg-red-500')}
                    aria-label="End call"
                    onClick={() => act().endCall()}
                  >
                    <PhoneOff className="h-5 w-5" />
                  </button>
                </div>
              )}

              {showSettings && (
                <div className="mt-3 space-y-3 border-t border-slate-800 pt-3 text-sm" data-testid="call-settings">
                  <label className="block">
                    <span className="text-slate-300">Input Volume: {inputVolume}%</span>
                    <input
                      type="range"
                      min={0}
                      max={100}
                      step={1}
                      value={inputVolume}
                      className="mt-1 w-full accent-blue-500"
                      onChange={(e) => act().setInputVolume(Number(e.target.value))}
                    />
                  </label>
                  <label className="block">
                    <span className="text-slate-300">Output Volume: {outputVolume}%</span>
                    <input
                      type="range"
                      min={0}
                      max={100}
                      step={1}
                      value={outputVolume}
                      className="mt-1 w-full accent-blue-500"
                      onChange={(e) => act().setOutputVolume(Number(e.target.value))}
                    />
                  </label>
                  <label className="block">
                    <span className="text-slate-300">Input Device</span>
                    <select
                      className="mt-1 w-full rounded-md border border-slate-700 bg-slate-800 px-2 py-1"
                      value={selectedInput ?? ''}
                      onChange={(e) => quietly(act().selectInputDevice(e.target.value))}
                    >
                      <option value="" disabled>
                        Select input device
                      </option>
                      {inputs.map((d) => (
                        <option key={d.deviceId} value={d.deviceId}>
                          {deviceLabel(d, 'Microphone')}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label className="block">
                    <span className="text-slate-300">Output Device</span>
                    <select
                      className="mt-1 w-full rounded-md border border-slate-700 bg-slate-800 px-2 py-1"
                      value={selectedOutput ?? ''}
                      onChange={(e) => quietly(act().selectOutputDevice(e.target.value))}
                    >
                      <option value="" disabled>
                        Select output device
                      </option>
                      {outputs.map((d) => (
                        <option key={d.deviceId} value={d.deviceId}>
                          {deviceLabel(d, 'Speaker')}
                        </option>
                      ))}
                    </select>
                  </label>
                  {showsDeveloperTools() && (
                    <button
                      type="button"
                      className="w-full rounded-md bg-slate-800 px-3 py-1.5 text-slate-300 hover:bg-slate-700"
                      onClick={() => act().debugAudioState()}
                    >
                      🔍 Debug Audio (Check Console)
                    </button>
                  )}
                </div>
              )}
            </div>
          )}
        </motion.div>
      )}
    </AnimatePresence>
  );
}
