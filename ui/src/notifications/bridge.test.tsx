// The bridge between the main window and the notification overlay, over the
// mock shell's event bus: both "windows" run in this one page, each with its
// own notification service, and every event reaches every listener as the
// shell broadcasts it to every window.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { NotificationOverlay } from '../overlays/NotificationOverlay';
import {
  defaultBridgeDeps,
  ensureNotificationBridge,
  HISTORY_REPLACED_EVENT,
  NOTIFICATION_ACTION,
  NOTIFICATION_EVENT,
  resetNotificationBridgeForTests,
  setupNotificationBridge,
  toWire,
  type BridgeDeps,
} from './bridge';
import { NotificationLogger, overlayLogger } from './logger';
import { NotificationService, type ServiceDeps } from './notificationService';
import type { NotificationItem } from './types';
import { historyReplacedMessage, HistoryReplacedNotice, resetHistoryNoticesForTests } from './historyNotice';

function trackedService() {
  const played: string[] = [];
  const saved: string[] = [];
  const dismissed: string[] = [];
  const deps: ServiceDeps = {
    sounds: () => ({ playSound: async (id) => void played.push(id), updateConfig: () => {} }),
    record: async (n) => void saved.push(n.id),
    recordDismissal: async (id) => void dismissed.push(id),
    recordClick: async () => {},
    analytics: { trackNotificationShown: () => {}, trackNotificationDismissed: () => {} },
    log: { error: () => {}, warn: () => {}, info: () => {}, debug: () => {} },
  };
  return { service: new NotificationService(deps), played, saved, dismissed };
}

const quiet = new NotificationLogger({ enableConsole: false });
const silent = { error: vi.fn(), warn: vi.fn(), info: vi.fn(), debug: vi.fn() };

let mock: MockShell;
let main: ReturnType<typeof trackedService>;
let overlay: ReturnType<typeof trackedService>;
let events: { name: string; payload: Record<string, unknown> }[];

function bridgeDeps(over: Partial<BridgeDeps> = {}): BridgeDeps {
  return {
    ...defaultBridgeDeps(),
    service: main.service,
    initSounds: async () => ({ success: true, soundsLoaded: 9, fallbacksUsed: 0, errors: [] }),
    openDb: async () => undefined,
    log: quiet,
    silent,
    ...over,
  };
}

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  overlayLogger.updateConfig({ enableConsole: false });
  mock = installMockShell({ label: 'main', handlers: { focus_main_window: () => null } });
  main = trackedService();
  overlay = trackedService();
  events = [];
  for (const name of [NOTIFICATION_EVENT, NOTIFICATION_ACTION]) {
    await mock.global.event.listen(name, (e) => void events.push({ name, payload: e.payload as Record<string, unknown> }));
  }
});
afterEach(() => {
  cleanup();
  uninstallMockShell();
  resetNotificationBridgeForTests();
  resetHistoryNoticesForTests();
  vi.restoreAllMocks();
});

async function bothWindows() {
  await setupNotificationBridge(bridgeDeps());
  render(<NotificationOverlay service={overlay.service} position="top-right" maxNotifications={5} />);
}

// The overlay redraws when the main window's notification reaches it.
const notifyMain = (input: Parameters<NotificationService['notify']>[0]) => act(() => main.service.notify(input));
const card = () => screen.findByTestId('notification-card');
const sent = (type: string) => events.filter((e) => e.payload.type === type);

describe('the round trip', () => {
  it('show, overlay notify, action click, and the main window runs the action it kept', async () => {
    await bothWindows();
    const reply = vi.fn();
    const id = await notifyMain({
      type: 'message',
      title: 'New Message',
      message: 'Ann: hi',
      friendName: 'Ann',
      duration: 0,
      actions: [{ id: 'reply', label: 'Reply', action: reply }],
      clickAction: () => {},
    });

    // The event carries the data without its functions.
    const [show] = sent('show');
    expect(show.name).toBe(NOTIFICATION_EVENT);
    const payload = show.payload.payload as Record<string, unknown>;
    expect(payload).toMatchObject({ id, type: 'message', friendName: 'Ann', actions: [{ id: 'reply', label: 'Reply' }] });
    expect('clickAction' in payload).toBe(false);
    expect((payload.actions as object[])[0]).not.toHaveProperty('action');

    // The overlay shows it under the same id and time.
    const shown = await card();
    expect(shown.dataset.id).toBe(id);
    expect(overlay.service.getNotification(id)!.timestamp).toBe(main.service.getNotification(id)!.timestamp);

    await act(async () => fireEvent.click(within(shown).getByRole('button', { name: 'Reply' })));
    await waitFor(() => expect(reply).toHaveBeenCalledTimes(1));
    expect(sent('action_clicked')[0].payload).toMatchObject({
      notificationId: id,
      actionId: 'reply',
      actionLabel: 'Reply',
      action: { id: 'reply', label: 'Reply' },
    });
  });

  it('a card click focuses the main window and runs its click action there', async () => {
    await bothWindows();
    const open = vi.fn();
    const id = await notifyMain({ type: 'message', title: 'New Message', message: 'x', friendName: 'Ann', duration: 0, clickAction: open });
    const c = await card();
    await act(async () => fireEvent.click(c));
    await waitFor(() => expect(open).toHaveBeenCalledTimes(1));
    expect(mock.callsOf('focus_main_window')).toHaveLength(1);
    expect(sent('notification_clicked')[0].payload).toMatchObject({ notificationId: id });
    // The card stays after a click.
    expect(overlay.service.getNotification(id)).not.toBeNull();
  });

  it('an action whose notification has left the main window is ignored', async () => {
    await bothWindows();
    const act1 = vi.fn();
    const id = await notifyMain({ title: 'T', message: 'M', duration: 0, actions: [{ id: 'go', label: 'Go', action: act1 }] });
    await card();
    // Gone from the main window, but the overlay has not heard yet.
    const n = main.service.getNotification(id)!;
    (main.service as unknown as { visible: Map<string, NotificationItem> }).visible.delete(id);
    await mock.global.event.emit(NOTIFICATION_ACTION, {
      type: 'action_clicked',
      notificationId: id,
      actionId: 'go',
      actionLabel: 'Go',
      notification: toWire(n),
      action: { id: 'go', label: 'Go' },
    });
    await act(async () => {});
    expect(act1).not.toHaveBeenCalled();
  });
});

describe('rulings', () => {
  it('a bridged notification is sounded and recorded once, by the main window only', async () => {
    await bothWindows();
    const id = await notifyMain({ type: 'message', title: 'New Message', message: 'x', friendName: 'Ann', sound: 'message', duration: 0 });
    await card();
    expect(main.played).toEqual(['message']);
    expect(main.saved).toEqual([id]);
    expect(overlay.played).toEqual([]);
    expect(overlay.saved).toEqual([]);
    expect(overlay.service.getConfig()).toMatchObject({ enableSounds: false, enablePersistence: false, maxNotifications: 5, respectDoNotDisturb: true });
  });

  it.each([
    ['its close button', (c: HTMLElement) => fireEvent.click(c.querySelector('[data-part="close"]')!), false],
    ['its action, not persistent', (c: HTMLElement) => fireEvent.click(within(c).getByRole('button', { name: 'Go' })), false],
  ])('a card dismissed in the overlay by %s is reported back and recorded once by the main window', async (_name, dismissIt, persistent) => {
    await bothWindows();
    const id = await notifyMain({ title: 'T', message: 'M', duration: 0, persistent, actions: [{ id: 'go', label: 'Go', action: () => {} }] });
    const c = await card();
    await act(async () => dismissIt(c));
    await waitFor(() => expect(main.service.getNotification(id)).toBeNull());
    expect(sent('notification_dismissed').map((e) => e.payload.notificationId)).toEqual([id]);
    expect(main.dismissed).toEqual([id]);
    expect(overlay.dismissed).toEqual([]);
    await waitFor(() => expect(screen.queryByTestId('notification-card')).toBeNull());
  });

  it('an action on a persistent notification sends the click and keeps the card in both windows', async () => {
    await bothWindows();
    const accept = vi.fn();
    const id = await notifyMain({
      type: 'call',
      title: 'Incoming Call',
      message: 'Ann is calling you',
      friendName: 'Ann',
      persistent: true,
      duration: 0,
      actions: [{ id: 'accept', label: 'Accept', action: accept }],
    });
    const c = await card();
    await act(async () => fireEvent.click(within(c).getByRole('button', { name: 'Accept' })));
    await waitFor(() => expect(accept).toHaveBeenCalled());
    expect(sent('notification_dismissed')).toEqual([]);
    expect(main.service.getNotification(id)).not.toBeNull();
    expect(screen.getByTestId('notification-card')).toBeTruthy();
  });

  it('a dismissal in the main window reaches the overlay as "dismiss"', async () => {
    await bothWindows();
    const id = await notifyMain({ title: 'T', message: 'M', duration: 0 });
    await card();
    await act(() => main.service.dismiss(id));
    expect(sent('dismiss')[0].payload).toEqual({ type: 'dismiss', payload: { id } });
    await waitFor(() => expect(screen.queryByTestId('notification-card')).toBeNull());
    expect(main.dismissed).toEqual([id]);
    expect(sent('notification_dismissed')).toEqual([]);
  });
});

describe('set-up', () => {
  it('mounting twice in one page load sets the bridge up once', async () => {
    await ensureNotificationBridge(bridgeDeps());
    await ensureNotificationBridge(bridgeDeps());
    expect(mock.listenerCount(NOTIFICATION_ACTION)).toBe(2); // the test's own recorder and the bridge
    expect(console.log).toHaveBeenCalledWith('[NotificationAutoSetup] Already setup, skipping...');
  });

  it('a step that throws clears the flag, so a later mount tries again', async () => {
    await ensureNotificationBridge(bridgeDeps({ createOverlay: () => Promise.reject(new Error('no')) }));
    expect(mock.listenerCount(NOTIFICATION_ACTION)).toBe(1);
    await ensureNotificationBridge(bridgeDeps());
    expect(mock.listenerCount(NOTIFICATION_ACTION)).toBe(2);
  });

  it('a history file kept aside by the native side is said once in the main window, naming the kept copy', async () => {
    await ensureNotificationBridge(bridgeDeps({ createOverlay: () => Promise.reject(new Error('no')) }));
    await ensureNotificationBridge(bridgeDeps());
    render(<HistoryReplacedNotice />);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const folder = '/home/p/.local/share/com.brimvale.vyr-launcher';
    const replaced = (stamp: string) => ({
      path: `${folder}/notifications.db`,
      kept_as: `${folder}/notifications.db.${stamp}.corrupt`,
      error: 'error returned from database: (code: 26) file is not a database',
    });
    const first = replaced('20261217T042009Z');
    await act(() => mock.global.event.emit(HISTORY_REPLACED_EVENT, first));
    // The same copy told twice (a second window's relay, a late repeat) is shown once.
    await act(() => mock.global.event.emit(HISTORY_REPLACED_EVENT, first));
    const said = `The notification history was damaged. It was kept aside as ${first.kept_as} and a new history was started.`;
    await waitFor(() => expect(screen.getAllByTestId('history-replaced-notice').map((n) => n.textContent)).toEqual([said]));
    expect(main.service.getNotifications()).toHaveLength(1);
    expect(main.service.getNotifications()[0]).toMatchObject({ type: 'toast', variant: 'warning', title: 'Notification history', message: said });
    expect(main.saved).toEqual([main.service.getNotifications()[0].id]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toContain('(code: 26) file is not a database');

    // A second damage keeps a second copy: both are named until dismissed.
    const second = replaced('20261217T042011Z');
    await act(() => mock.global.event.emit(HISTORY_REPLACED_EVENT, second));
    await waitFor(() => expect(screen.getAllByTestId('history-replaced-notice')).toHaveLength(2));
    fireEvent.click(within(screen.getAllByTestId('history-replaced-notice')[0]).getByLabelText('Dismiss'));
    expect(screen.getAllByTestId('history-replaced-notice').map((n) => n.textContent)).toEqual([historyReplacedMessage(second)]);
    await act(() => mock.global.event.emit(HISTORY_REPLACED_EVENT, first));
    expect(screen.getAllByTestId('history-replaced-notice')).toHaveLength(1);
  });

  it('sound and database failures do not stop the bridge', async () => {
    await setupNotificationBridge(bridgeDeps({ initSounds: () => Promise.reject(new Error('no audio')), openDb: () => Promise.reject(new Error('no db')) }));
    expect(silent.warn).toHaveBeenCalledWith('Sound system initialization had issues', expect.any(Error));
    expect(mock.listenerCount(NOTIFICATION_ACTION)).toBe(2);
  });
});
