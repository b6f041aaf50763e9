// The voice overlay page: the running voice session as a small card that can
// be dragged, minimised, and used to mute, deafen, open the audio settings or
// leave. The window stays click-through outside the card: the page tells the
// native side where the card is, and the native side lets the mouse reach
// the window only over it.
import { AnimatePresence, motion } from '../lib/motion';
import { Maximize2, Mic, MicOff, Minimize2, PhoneOff, Settings, Users, Volume2, VolumeX } from 'lucide-react';
import { clsx } from 'clsx';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ComponentType } from 'react';
import { invoke, listen } from '../lib/bridge';
import { cardSize, dragTo, elapsedSeconds, formatElapsed, placeCard, type Point, type VoiceCorner } from './placement';
import { createOverlayVoiceStore, sessionUpdateFrom, VOICE_SESSION_UPDATE, type VoiceOverlayParticipant } from './voiceState';
import { useVoiceOverlayServices, VoiceOverlayServicesProvider, type AudioSettingsDialogProps, type VoiceOverlayServices } from './voiceOverlayServices';
import { log } from '../lib/log';

export const VOICE_OVERLAY_ID = 'voice-overlay';
/** The command that hands the card's rectangle to the native hit test. */
export const CARD_RECT_COMMAND = 'set_overlay_card_rect';

export interface VoiceOverlayProps {
  position?: VoiceCorner | string;
}

export type { AudioSettingsDialogProps, VoiceOverlayServices } from './voiceOverlayServices';

export function VoiceOverlayParticipantRow({ participant, isLocal = false }: { participant: VoiceOverlayParticipant; isLocal?: boolean }) {
  const name = typeof participant.name === 'string' ? participant.name : '';
  const level = Math.min(Math.max(Number(participant.audioLevel) || 0, 0), 100);
  return (
    <motion.div
      className="flex items-center gap-3 px-3 py-2"
      data-testid="voice-participant"
      data-participant-id={participant.id}
      initial={{ opacity: 0, x: -20 }}
      animate={{ opacity: 1, x: 0 }}
      exit={{ opacity: 0, x: -20 }}
    >
      <div className="relative w-8 h-8 flex-shrink-0">
        <div className="w-8 h-8 rounded-full bg-gradient-to-br from-blue-500 to-purple-600 flex items-center justify-center text-white text-sm font-semibold">
          {name.charAt(0).toUpperCase()}
        </div>
        {participant.isTalking && (
          <motion.span
            data-part="talking"
            className="absolute -bottom-0.5 -right-0.5 w-3 h-3 rounded-full bg-green-500 border-2 border-black"
            animate={{ scale: [1, 1.2, 1] }}
            transition={{ duration: 1, repeat: Infinity }}
          />
        )}
      </div>
      <div className="flex-1 min-w-0">
        <div className="flex items-center gap-1 text-sm text-white">
          <span className="truncate" data-part="name">
            {name}
          </span>
          {isLocal && <span className="text-gray-400 flex-shrink-0">(You)</span>}
        </div>
        <div className="mt-1 h-1 rounded-full bg-white/10 overflow-hidden">
          <div className="h-full bg-green-500" data-part="level" style={{ width: `${level}%` }} />
        </div>
      </div>
      <div className="flex items-center gap-1 flex-shrink-0">
        {participant.isMuted && <MicOff className="w-3.5 h-3.5 text-red-500" data-part="muted" />}
        {participant.isDeafened && <VolumeX className="w-3.5 h-3.5 text-red-500" data-part="deafened" />}
      </div>
    </motion.div>
  );
}

// The frame's services import this page, so the store hook is its own here.
function useStoreValue<S, V>(store: { getState(): S; subscribe(l: () => void): () => void }, select: (s: S) => V): V {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

function footerButton(active: boolean) {
  return clsx(
    'w-9 h-9 rounded-lg flex items-center justify-center transition-colors',
    active ? 'bg-red-500/20 text-red-400 hover:bg-red-500/30' : 'bg-white/10 text-white hover:bg-white/20',
  );
}

export function VoiceOverlayView({ position = 'top-right' }: VoiceOverlayProps) {
  const { store, AudioSettingsDialog } = useVoiceOverlayServices();
  const session = useStoreValue(store, (s) => s.currentSession);
  const active = useStoreValue(store, (s) => s.isSessionActive);
  const local = useStoreValue(store, (s) => s.localParticipant);
  const muted = useStoreValue(store, (s) => s.isMuted);
  const deafened = useStoreValue(store, (s) => s.isDeafened);
  const participants = session ? store.getState().getCurrentSessionParticipants() : [];
  const count = participants.length;

  const [minimised, setMinimised] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [pos, setPos] = useState<Point>({ x: 0, y: 0 });
  const [clickThroughWanted, setClickThroughWanted] = useState(true);
  const [elapsed, setElapsed] = useState(0);
  const [audioOpen, setAudioOpen] = useState(false);
  const drag = useRef<{ offset: Point } | null>(null);
  const posRef = useRef(pos);
  posRef.current = pos;

  const visible = session !== null && active;
  const size = cardSize(minimised, count);

  log.info('🎭 VoiceOverlay - Current session:', session?.id);
  log.info('🎭 VoiceOverlay - Is session active:', active);
  log.info('🎭 VoiceOverlay - Local participant:', local?.id, local?.name);
  log.info('🎭 VoiceOverlay - Participants count:', count);
  log.info(
    '🎭 VoiceOverlay - Participants:',
    participants.map((p) => ({ id: p.id, name: p.name })),
  );

  useEffect(() => {
    log.info('🎭 VoiceOverlay: Permission requests are disabled in overlay mode to prevent duplicates');
  }, []);

  // The window's store is filled only by this event.
  useEffect(() => {
    let off: (() => void) | undefined;
    let gone = false;
    listen(VOICE_SESSION_UPDATE, (e) => {
      const update = sessionUpdateFrom(e.payload);
      if (update) store.setState(update);
    }).then(
      (unlisten) => (gone ? unlisten() : (off = unlisten)),
      (error) => log.error('Failed to listen for voice session updates:', error),
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [store]);

  // The session clock.
  useEffect(() => {
    if (!session || !active) {
      setElapsed(0);
      return;
    }
    const tick = () => setElapsed(elapsedSeconds(session.createdAt, Date.now()));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [session, active]);

  // Placement: at start, on a change of corner, size or participants, and on every resize.
  useLayoutEffect(() => {
    const place = () => {
      const at = placeCard(position, windowSize(), cardSize(minimised, count));
      if (at) setPos(at);
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [position, minimised, count]);

  const clickThrough = clickThroughWanted && !dragging;
  useEffect(() => {
    invoke('set_overlay_click_through', { overlayId: VOICE_OVERLAY_ID, clickThrough }).catch((error) => log.error('Failed to update click-through:', error));
  }, [clickThrough]);

  // Where the mouse may reach the window while it is click-through: the card
  // in the window's physical pixels, or nothing while no card is drawn. Sent
  // when the card settles, not on every move of a drag.
  const { x, y, width, height } = visible ? { x: pos.x, y: pos.y, width: size.width, height: size.height } : { x: 0, y: 0, width: 0, height: 0 };
  useEffect(() => {
    if (dragging) return;
    const scale = window.devicePixelRatio || 1;
    invoke(CARD_RECT_COMMAND, {
      overlayId: VOICE_OVERLAY_ID,
      x: Math.round(x * scale),
      y: Math.round(y * scale),
      width: Math.round(width * scale),
      height: Math.round(height * scale),
    }).catch((error) => log.error('Failed to update the card region:', error));
  }, [dragging, x, y, width, height]);

  const sizeRef = useRef(size);
  sizeRef.current = size;
  const onMove = useCallback((e: MouseEvent) => {
    if (!drag.current) return;
    setPos(dragTo({ x: e.clientX, y: e.clientY }, drag.current.offset, windowSize(), sizeRef.current));
  }, []);
  const onUp = useCallback(() => {
    if (!drag.current) return;
    drag.current = null;
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('mouseup', onUp);
    setDragging(false);
    setClickThroughWanted(true);
    const at = posRef.current;
    invoke('update_overlay_position', { overlayId: VOICE_OVERLAY_ID, x: at.x, y: at.y }).catch((error) => log.error('Failed to save overlay position:', error));
  }, [onMove]);
  useEffect(
    () => () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
    },
    [onMove, onUp],
  );

  const onDown = (e: React.MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    // The card's own surface (its wrappers fill it) or anywhere in its header.
    const surface = target === e.currentTarget || target.dataset.cardSurface !== undefined;
    if (!surface && !target.closest('.drag-handle')) return;
    drag.current = { offset: { x: e.clientX - pos.x, y: e.clientY - pos.y } };
    setDragging(true);
    setClickThroughWanted(false);
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  };

  const leave = async () => {
    try {
      await store.getState().leaveSession();
    } catch (error) {
      log.error('Failed to leave session:', error);
    }
  };

  return (
    <>
      <AnimatePresence>
        {visible && session && (
          <motion.div
            key="voice-card"
            data-testid="voice-overlay-card"
            data-minimised={minimised}
            data-dragging={dragging}
            className={clsx(
              'fixed bg-black/90 backdrop-blur-md rounded-xl shadow-2xl border-2 border-blue-500/50 overflow-hidden pointer-events-auto select-none',
              dragging ? 'cursor-grabbing' : 'cursor-grab',
            )}
            style={{ left: pos.x, top: pos.y, width: size.width, height: size.height, zIndex: 9999, transition: 'width 200ms, height 200ms' }}
            initial={{ opacity: 0, scale: 0.9 }}
            animate={{ opacity: 1, scale: 1 }}
            exit={{ opacity: 0, scale: 0.9 }}
            onMouseDown={onDown}
          >
            {minimised ? (
              <div data-card-surface className="relative w-full h-full flex items-center justify-center">
                <Users className="w-6 h-6 text-white pointer-events-none" />
                <span
                  data-part="count"
                  className="absolute top-1.5 right-1.5 min-w-[16px] h-4 px-1 rounded-full bg-green-500 text-[10px] leading-4 text-white text-center pointer-events-none"
                >
                  {count}
                </span>
                <button
                  type="button"
                  title="Restore"
                  aria-label="Restore"
                  className="absolute bottom-1 right-1 w-5 h-5 rounded bg-white/10 hover:bg-white/20 flex items-center justify-center text-white"
                  onClick={() => setMinimised(false)}
                >
                  <Maximize2 className="w-3 h-3" />
                </button>
              </div>
            ) : (
              <div data-card-surface className="flex flex-col h-full">
                <div className="drag-handle flex items-center gap-2 px-3 py-2 border-b border-white/10 flex-shrink-0">
                  <Users className="w-4 h-4 text-blue-400 flex-shrink-0" />
                  <span className="flex-1 min-w-0 truncate text-sm font-medium text-white" data-part="session-name">
                    {typeof session.name === 'string' ? session.name : ''}
                  </span>
                  <span className="text-xs text-gray-400 tabular-nums" data-part="elapsed">
                    {formatElapsed(elapsed)}
                  </span>
                  <button
                    type="button"
                    title="Minimise"
                    aria-label="Minimise"
                    className="w-6 h-6 rounded hover:bg-white/10 flex items-center justify-center text-gray-300"
                    onClick={() => setMinimised(true)}
                  >
                    <Minimize2 className="w-3.5 h-3.5" />
                  </button>
                </div>
                <div className="flex-1 min-h-0 max-h-[192px] overflow-y-auto" data-part="participants">
                  <AnimatePresence>
                    {participants.map((p) => (
                      <VoiceOverlayParticipantRow key={p.id} participant={p} isLocal={local !== null && p.id === local.id} />
                    ))}
                  </AnimatePresence>
                </div>
                <div className="flex items-center gap-2 px-3 py-2 border-t border-white/10 flex-shrink-0">
                  <button
                    type="button"
                    title={muted ? 'Unmute' : 'Mute'}
                    data-part="mute"
                    data-active={muted}
                    className={footerButton(muted)}
                    onClick={() => store.getState().toggleMute()}
                  >
                    {muted ? <MicOff className="w-4 h-4" /> : <Mic className="w-4 h-4" />}
                  </button>
                  <button
                    type="button"
                    title={deafened ? 'Undeafen' : 'Deafen'}
                    data-part="deafen"
                    data-active={deafened}
                    className={footerButton(deafened)}
                    onClick={() => store.getState().toggleDeafen()}
                  >
                    {deafened ? <VolumeX className="w-4 h-4" /> : <Volume2 className="w-4 h-4" />}
                  </button>
                  <button type="button" title="Audio Settings" className={footerButton(false)} onClick={() => setAudioOpen(true)}>
                    <Settings className="w-4 h-4" />
                  </button>
                  <button
                    type="button"
                    title="Leave"
                    data-part="leave"
                    className="ml-auto w-9 h-9 rounded-lg bg-red-600 hover:bg-red-700 text-white flex items-center justify-center"
                    onClick={() => void leave()}
                  >
                    <PhoneOff className="w-4 h-4" />
                  </button>
                </div>
              </div>
            )}
          </motion.div>
        )}
      </AnimatePresence>
      <AudioSettingsDialog isOpen={audioOpen} onClose={() => setAudioOpen(false)} />
    </>
  );
}

const NoAudioSettings: ComponentType<AudioSettingsDialogProps> = () => null;

/** The page inside a window's voice store and audio settings dialog, bound once. */
export function createVoiceOverlay(given: Partial<VoiceOverlayServices> = {}): (props: VoiceOverlayProps) => React.JSX.Element {
  const services: VoiceOverlayServices = { store: given.store ?? createOverlayVoiceStore(), AudioSettingsDialog: given.AudioSettingsDialog ?? NoAudioSettings };
  return function VoiceOverlay(props: VoiceOverlayProps) {
    return (
      <VoiceOverlayServicesProvider services={services}>
        <VoiceOverlayView {...props} />
      </VoiceOverlayServicesProvider>
    );
  };
}
