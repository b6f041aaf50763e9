import { useEffect, useState } from 'react';
import { Maximize2, Minus, Square, X } from 'lucide-react';
import { getCurrentWindow, type UnlistenFn } from '../lib/bridge';

const BUTTON =
  'inline-flex h-8 w-10 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground';

// Window operations fail only outside the shell or when the window is gone;
// nothing on screen can be done about either.
const ignore = () => undefined;

export function WindowControls() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    const win = getCurrentWindow();
    let live = true;
    let unlisten: UnlistenFn | undefined;
    const refresh = () => {
      win.isMaximized().then((m) => {
        if (live) setMaximized(Boolean(m));
      }, ignore);
    };
    refresh();
    // Maximised by other means too (double-click on the drag area, a system
    // shortcut): every resize reads the flag again.
    win
      .onResized(() => refresh())
      .then((off) => {
        if (live) unlisten = off;
        else off();
      }, ignore);
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const win = () => getCurrentWindow();
  const toggle = () => {
    const w = win();
    (maximized ? w.unmaximize() : w.maximize()).then(() => {
      w.isMaximized().then((m) => setMaximized(Boolean(m)), ignore);
    }, ignore);
  };

  return (
    <div className="flex items-center">
      <button type="button" className={BUTTON} title="Minimize" aria-label="Minimize" onClick={() => void win().minimize().catch(ignore)}>
        <Minus className="h-4 w-4" />
      </button>
      <button type="button" className={BUTTON} title={maximized ? 'Restore' : 'Maximize'} aria-label={maximized ? 'Restore' : 'Maximize'} onClick={toggle}>
        {maximized ? <Square className="h-3.5 w-3.5" data-icon="square" /> : <Maximize2 className="h-4 w-4" data-icon="maximize" />}
      </button>
      <button
        type="button"
        className={`${BUTTON} hover:bg-destructive hover:text-destructive-foreground`}
        title="Close"
        aria-label="Close"
        onClick={() => void win().close().catch(ignore)}
      >
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

export default WindowControls;
