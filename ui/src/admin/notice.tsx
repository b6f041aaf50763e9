// The panel's one notice line: a success or a failure, shown for a while.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { NoticeType } from './AdminTabContext';

export const NOTICE_MS = 5000;

export interface Notice {
  type: NoticeType;
  message: string;
  visible: true;
}

/**
 * The notice shown now. A new one replaces it at once; each notice has its
 * own timer, which removes that notice only, so a notice always stays its
 * full time however soon another one follows it.
 */
export function useNotice() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);
  const showNotice = useCallback((type: NoticeType, message: string) => {
    stopTimer();
    const mine: Notice = { type, message, visible: true };
    setNotice(mine);
    timer.current = setTimeout(() => {
      timer.current = null;
      setNotice((shown) => (shown === mine ? null : shown));
    }, NOTICE_MS);
  }, []);
  // A new try takes away what the last one said, so a stale failure never
  // stands beside its success.
  const clearNotice = useCallback(() => {
    stopTimer();
    setNotice(null);
  }, []);
  return { notice, showNotice, clearNotice };
}

export function NoticeLine({ notice }: { notice: Notice }) {
  return (
    // Above the dialogs and the banner: a failure inside a dialog is
    // told where the administrator is looking.
    <div className="pointer-events-none fixed inset-x-0 top-20 z-[9600] flex justify-center px-4">
      <div
        role={notice.type === 'error' ? 'alert' : 'status'}
        data-testid="admin-notice"
        data-type={notice.type}
        className={`pointer-events-auto max-w-3xl break-words rounded-md border px-4 py-2 text-sm shadow-2xl backdrop-blur ${notice.type === 'success' ? 'border-green-500/40 bg-green-950/90 text-green-300' : 'border-red-500/40 bg-red-950/90 text-red-300'}`}
      >
        {notice.message}
      </div>
    </div>
  );
}
