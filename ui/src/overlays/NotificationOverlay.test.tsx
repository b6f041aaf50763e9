import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { overlayLogger } from '../notifications/logger';
import { NotificationService } from '../notifications/notificationService';
import { NotificationOverlay } from './NotificationOverlay';
import { PAGE_EVENT } from '../lib/pageEvents';

let mock: MockShell;
let service: NotificationService;

beforeEach(() => {
  overlayLogger.updateConfig({ enableConsole: false });
  mock = installMockShell({ label: 'notification-overlay', handlers: { set_overlay_click_through: () => null, set_overlay_z_index: () => null } });
  service = new NotificationService({
    sounds: () => ({ playSound: async () => {}, updateConfig: () => {} }),
    record: async () => {},
    recordDismissal: async () => {},
    recordClick: async () => {},
    analytics: { trackNotificationShown: () => {}, trackNotificationDismissed: () => {} },
    log: { error: () => {}, warn: () => {}, info: () => {}, debug: () => {} },
  });
});
afterEach(() => {
  cleanup();
  uninstallMockShell();
  vi.restoreAllMocks();
});

async function overlay(max = 5) {
  render(<NotificationOverlay service={service} position="top-right" maxNotifications={max} />);
  await act(async () => {});
}
const show = (i: number) =>
  act(async () =>
    mock.emitEvent(PAGE_EVENT.NOTIFICATION_EVENT, {
      type: 'show',
      payload: { id: `n${i}`, type: 'toast', title: `T${i}`, message: 'M', timestamp: 1000 + i, duration: 0 },
    }),
  );
const cards = () => screen.queryAllByTestId('notification-card').map((c) => c.dataset.id);
const clickThrough = () => mock.callsOf('set_overlay_click_through').map((c) => c.args.clickThrough);

describe('window set-up', () => {
  it('click-through and then the z-index, once, for the notification overlay', async () => {
    await overlay();
    // The click-through by content (nothing shown yet) runs beside it.
    const cmds = mock.calls.map((c) => c.cmd);
    expect(mock.calls[cmds.indexOf('set_overlay_click_through')].args).toEqual({ overlayId: 'notification-overlay', clickThrough: true });
    expect(mock.callsOf('set_overlay_z_index').map((c) => c.args)).toEqual([{ overlayId: 'notification-overlay', zIndex: 99999 }]);
    expect(cmds.indexOf('set_overlay_z_index')).toBeGreaterThan(cmds.indexOf('set_overlay_click_through'));
  });

  it('the first failure ends the sequence silently', async () => {
    mock.handle('set_overlay_click_through', () => {
      throw "Overlay 'notification-overlay' not found";
    });
    await overlay();
    expect(mock.callsOf('set_overlay_z_index')).toEqual([]);
  });
});

describe('the list', () => {
  it('a sixth notification with a maximum of five shows only the five newest, newest first', async () => {
    await overlay(5);
    for (let i = 1; i <= 6; i++) await show(i);
    await waitFor(() => expect(cards()).toEqual(['n6', 'n5', 'n4', 'n3', 'n2']));
  });

  it('the first notification turns click-through off; dismissing the last turns it back on', async () => {
    await overlay();
    expect(clickThrough()).toEqual([true, true]);
    await show(1);
    await show(2);
    expect(clickThrough()).toEqual([true, true, false, false]);
    await act(async () => mock.emitEvent(PAGE_EVENT.NOTIFICATION_EVENT, { type: 'dismiss', payload: { id: 'n1' } }));
    await act(async () => mock.emitEvent(PAGE_EVENT.NOTIFICATION_EVENT, { type: 'dismiss', payload: { id: 'n2' } }));
    expect(clickThrough().slice(-1)[0]).toBe(true);
    await waitFor(() => expect(cards()).toEqual([]));
  });

  it('"dismiss-all" empties the list and turns click-through back on', async () => {
    await overlay();
    await show(1);
    await show(2);
    await act(async () => mock.emitEvent(PAGE_EVENT.NOTIFICATION_EVENT, { type: 'dismiss-all' }));
    expect(service.getNotifications()).toEqual([]);
    expect(clickThrough().slice(-1)[0]).toBe(true);
  });

  it.each([
    ['config-update', { type: 'config-update', payload: { maxNotifications: 1 } }],
    ['an unknown type', { type: 'explode' }],
    ['a show without a payload', { type: 'show' }],
    ['no object', 'show'],
  ])('%s changes nothing', async (_name, message) => {
    await overlay();
    await show(1);
    await act(async () => mock.emitEvent(PAGE_EVENT.NOTIFICATION_EVENT, message));
    expect(service.getNotifications().map((n) => n.id)).toEqual(['n1']);
    expect(service.getConfig().maxNotifications).toBe(5);
  });

  it('a maximum of 0 counts as five', async () => {
    await overlay(0);
    expect(service.getConfig().maxNotifications).toBe(5);
  });
});
