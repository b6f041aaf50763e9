import { useEffect, useState } from 'react';
import { Maximize2, Minus, Square, X } from 'lucide-react';
import { getCurrentWindow, type UnlistenFn } from '../lib/bridge';

const BUTTON =
  'w-8 h-8 flex items-center justify-center text-muted-foreground transition-colors duration-150 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring';

// The window commands fail only outside the shell or for a window that is
// going away; the button then simply does nothing.
const ignore = () => undefined;

/**
 * Whether the window is maximised, kept current by the shell's resize event:
 * one query when first drawn and one per resize, the last answer wins.
 */
export function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const win = getCurrentWindow();
    let mounted = true;
    let removed = false;
    let unlisten: UnlistenFn | undefined;
    const query = () =>
      win.isMaximized().then((value) => {
        if (mounted) setMaximized(value === true);
      }, ignore);
    win.onResized(() => void query()).then(
      (off) => {
        // Removed before the subscription completed: end it now.
        if (removed) off();
        else unlisten = off;
      },
      ignore,
    );
    void query();
    return () => {
      mounted = false;
      removed = true;
      unlisten?.();
    };
  }, []);
  return maximized;
}

/** Minimize, maximize or restore, and close, on the window the page runs in. */
export function WindowButtons() {
  const maximized = useMaximized();
  const win = () => getCurrentWindow();
  // The flag itself follows the resize event that the shell sends afterwards.
  const toggle = () => void (maximized ? win().unmaximize() : win().maximize()).catch(ignore);
  return (
    <div className="flex items-center ml-2" data-testid="window-buttons">
      <button type="button" className={`${BUTTON} hover:text-foreground`} title="Minimize" aria-label="Minimize" onClick={() => void win().minimize().catch(ignore)}>
        <Minus size={14} aria-hidden="true" />
      </button>
      <button
        type="button"
        className={`${BUTTON} hover:text-foreground`}
        title={maximized ? 'Restore' : 'Maximize'}
        aria-label={maximized ? 'Restore' : 'Maximize'}
        data-testid="maximize-button"
        onClick={toggle}
      >
        {maximized ? <Square size={12} data-icon="square" aria-hidden="true" /> : <Maximize2 size={12} data-icon="maximize" aria-hidden="true" />}
      </button>
      <button type="button" className={`${BUTTON} hover:text-destructive-foreground`} title="Close" aria-label="Close" onClick={() => void win().close().catch(ignore)}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
