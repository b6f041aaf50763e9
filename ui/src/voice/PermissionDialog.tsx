// The launcher's own microphone question, asked before the platform is.
import { useEffect, useRef, useState } from 'react';
import { motion } from '../lib/motion';
import { Camera, Lock, Mic, Shield } from 'lucide-react';
import type { PermissionDialogData } from './permissionManager';

export interface PermissionDialogProps {
  data: PermissionDialogData;
  onAnswer(allow: boolean): void;
}

const TITLES: Record<string, string> = {
  microphone: 'Microphone Access Required',
  camera: 'Camera Access Required',
  both: 'Camera & Microphone Access Required',
};

const FEATURES = ['High-quality voice communication', 'Real-time noise cancellation', 'Echo suppression technology', 'Secure encrypted transmission'];
const VIDEO_FEATURES = ['Video calling capabilities', 'Screen sharing support'];

// Each line has to be true of this launcher: audio goes straight to the call
// partner over an encrypted peer connection, nothing is recorded, and the
// microphone is given back when no call uses it. Chat is not end-to-end
// encrypted, so nothing here says so.
const PRIVACY = [
  'Your audio is processed on this computer and sent only to the people you talk to',
  'No recordings are stored',
  'The microphone is released when no call uses it',
  'Voice audio is encrypted in transit between participants',
];

function TypeIcon({ type }: { type: string }) {
  if (type === 'microphone') return <Mic className="w-7 h-7" aria-hidden />;
  if (type === 'camera') return <Camera className="w-7 h-7" aria-hidden />;
  if (type === 'both')
    return (
      <span className="text-2xl" aria-hidden>
        📹
      </span>
    );
  return <Shield className="w-7 h-7" aria-hidden />;
}

const fade = (delay: number) => ({
  initial: { opacity: 0, y: 8 },
  animate: { opacity: 1, y: 0 },
  transition: { delay, duration: 0.3 },
});

export function PermissionDialog({ data, onAnswer }: PermissionDialogProps) {
  const [busy, setBusy] = useState(false);
  const [privacyOpen, setPrivacyOpen] = useState(false);
  const allowRef = useRef<HTMLButtonElement>(null);
  const answered = useRef(false);

  useEffect(() => {
    const t = setTimeout(() => allowRef.current?.focus(), 100);
    return () => clearTimeout(t);
  }, []);

  const answer = (allow: boolean) => {
    if (answered.current) return;
    answered.current = true;
    onAnswer(allow);
  };
  const allow = () => {
    if (busy) return;
    setBusy(true);
    setTimeout(() => answer(true), 300);
  };

  const appName = data.appName || 'VyR Launcher - Brimvale';
  const reason = data.reason || `${data.appName || 'This application'} needs access to your ${data.type} to provide voice chat functionality.`;
  const features = data.type === 'camera' || data.type === 'both' ? [...FEATURES, ...VIDEO_FEATURES] : FEATURES;

  return (
    <div className="fixed inset-0 z-[10002] flex items-center justify-center bg-black/70 backdrop-blur-sm p-4" data-testid="permission-dialog">
      <motion.div
        role="dialog"
        aria-modal="true"
        aria-labelledby="permission-dialog-title"
        className="w-full max-w-md rounded-xl border border-slate-700 bg-slate-900 text-slate-100 shadow-2xl"
        initial={{ opacity: 0, scale: 0.9 }}
        animate={{ opacity: 1, scale: 1 }}
        transition={{ type: 'spring', damping: 25, stiffness: 300 }}
      >
        <motion.div className="flex flex-col items-center gap-2 px-6 pt-6 text-center" {...fade(0.2)}>
          <div className="flex h-14 w-14 items-center justify-center rounded-full bg-blue-500/20 text-blue-400">
            <TypeIcon type={data.type} />
          </div>
          <h2 id="permission-dialog-title" className="text-lg font-semibold">
            {TITLES[data.type] ?? 'Permission Required'}
          </h2>
          <p className="text-xs text-slate-400">{appName}</p>
          <p className="text-sm text-slate-300">{reason}</p>
        </motion.div>

        <motion.div className="px-6 pt-4" {...fade(0.4)}>
          <p className="text-sm font-medium">What you'll get:</p>
          <ul className="mt-2 space-y-1 text-sm text-slate-300">
            {features.map((f) => (
              <li key={f} className="flex items-center gap-2">
                <span className="h-1.5 w-1.5 rounded-full bg-green-400" aria-hidden />
                {f}
              </li>
            ))}
          </ul>
        </motion.div>

        <motion.div className="px-6 pt-4" {...fade(0.6)}>
          <button
            type="button"
            className="flex w-full items-center justify-between text-sm text-slate-300 hover:text-slate-100"
            aria-expanded={privacyOpen}
            onClick={() => setPrivacyOpen((o) => !o)}
          >
            <span>Privacy &amp; Security Information</span>
            <span className={`transition-transform ${privacyOpen ? 'rotate-180' : ''}`} aria-hidden>
              ↓
            </span>
          </button>
          {privacyOpen && (
            <div className="mt-2 rounded-lg bg-slate-800 p-3 text-xs text-slate-300" data-testid="privacy-info">
              <p className="mb-1 font-medium text-slate-100">Your Privacy is Protected</p>
              <ul className="space-y-1">
                {PRIVACY.map((p) => (
                  <li key={p}>• {p}</li>
                ))}
              </ul>
            </div>
          )}
        </motion.div>

        <motion.div className="flex gap-3 px-6 pt-5" {...fade(0.8)}>
          <button
            type="button"
            className="flex-1 rounded-lg border border-slate-600 px-4 py-2 text-sm hover:bg-slate-800 disabled:opacity-50"
            disabled={busy}
            onClick={() => answer(false)}
          >
            Deny
          </button>
          <button
            ref={allowRef}
            type="button"
            className="flex flex-1 items-center justify-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-500 disabled:opacity-70"
            disabled={busy}
            onClick={allow}
          >
            {busy ? (
              <>
                <span className="h-4 w-4 animate-spin rounded-full border-2 border-white/40 border-t-white" aria-hidden />
                Requesting...
              </>
            ) : (
              'Allow Access'
            )}
          </button>
        </motion.div>

        <motion.div className="flex flex-col items-center gap-0.5 px-6 py-4 text-xs text-slate-500" {...fade(1)}>
          <span className="flex items-center gap-1">
            <Lock className="h-3 w-3" aria-hidden /> Secure Connection
          </span>
          <span>Encrypted • Local Processing • No Cloud Storage</span>
        </motion.div>
      </motion.div>
    </div>
  );
}
