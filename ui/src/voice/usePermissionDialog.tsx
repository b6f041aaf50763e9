// Connects the launcher's permission dialog to the permission manager. Every
// window's root uses the hook; only a window that draws the dialog component
// can ask through it. A window that draws none (the overlays) hands the
// question straight to the platform's own prompt, so its request is still
// answered, and the manager's time-out answers no if nobody ever does.
import { useEffect, useSyncExternalStore, type ReactElement } from 'react';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { permissionManager, type PermissionDialogData, type PermissionManager } from './permissionManager';
import { PermissionDialog } from './PermissionDialog';
import { logAsConsole } from '../lib/log';

interface Pending {
  data: PermissionDialogData;
  resolve(allow: boolean): void;
}

interface DialogState {
  pending: Pending | null;
  open: boolean;
}

export interface PermissionDialogController {
  PermissionDialogComponent(): ReactElement | null;
  showPermissionDialog(data: PermissionDialogData): Promise<boolean>;
  /** True while a dialog is drawn by some component. */
  canShow(): boolean;
  state: StoreApi<DialogState>;
}

export function createPermissionDialogController(log: Pick<Console, 'log'> = logAsConsole): PermissionDialogController {
  const state = createStore<DialogState>(() => ({ pending: null, open: false }));
  let shown = 0;
  // One question at a time: the next waits for the one before it.
  let queue: Promise<unknown> = Promise.resolve();

  const ask = (data: PermissionDialogData) =>
    new Promise<boolean>((resolve) => {
      state.setState({
        open: true,
        pending: {
          data,
          resolve: (allow) => {
            state.setState({ open: false });
            setTimeout(() => {
              if (!state.getState().open) state.setState({ pending: null });
            }, 300);
            resolve(allow);
          },
        },
      });
    });

  function showPermissionDialog(data: PermissionDialogData): Promise<boolean> {
    if (shown === 0) {
      log.log('🎤 No permission dialog in this window; asking the platform');
      return Promise.resolve(true);
    }
    const answer = queue.then(() => ask(data));
    queue = answer.catch(() => undefined);
    return answer;
  }

  function PermissionDialogComponent() {
    useEffect(() => {
      shown += 1;
      return () => {
        shown -= 1;
        // A question left open when the dialog goes away is a no.
        if (shown === 0) state.getState().pending?.resolve(false);
      };
    }, []);
    const { pending, open } = useSyncExternalStore(state.subscribe, state.getState, state.getState);
    if (!pending || !open) return null;
    return <PermissionDialog key={String(pending.data.type)} data={pending.data} onAnswer={pending.resolve} />;
  }

  return { PermissionDialogComponent, showPermissionDialog, canShow: () => shown > 0, state };
}

export function createUsePermissionDialog(manager: Pick<PermissionManager, 'setCustomDialogHandler'>, controller: PermissionDialogController) {
  return function usePermissionDialog() {
    useEffect(() => {
      manager.setCustomDialogHandler(controller.showPermissionDialog);
      return () => manager.setCustomDialogHandler(() => Promise.resolve(false));
    }, []);
    const isDialogOpen = useSyncExternalStore(
      controller.state.subscribe,
      () => controller.state.getState().open,
      () => false,
    );
    return {
      PermissionDialogComponent: controller.PermissionDialogComponent,
      showPermissionDialog: controller.showPermissionDialog as (...args: unknown[]) => Promise<boolean>,
      isDialogOpen,
    };
  };
}

const pageController = createPermissionDialogController();

/** The page's hook, bound to the page's permission manager. */
export const usePermissionDialog = createUsePermissionDialog(permissionManager, pageController);
