import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { NotificationProvider, useNotificationContext, useNotifications } from './NotificationProvider';
import { NotificationService, showIncomingCall, globalNotificationService } from './notificationService';

function quietService() {
  return new NotificationService({
    sounds: () => ({ playSound: async () => {}, updateConfig: () => {} }),
    record: async () => {},
    recordDismissal: async () => {},
    recordClick: async () => {},
    analytics: { trackNotificationShown: () => {}, trackNotificationDismissed: () => {} },
    log: { error: () => {}, warn: () => {}, info: () => {}, debug: () => {} },
  });
}

describe('provider and presets', () => {
  it('outside a provider the context hook throws its message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useNotificationContext())).toThrow('useNotificationContext must be used within a NotificationProvider');
    vi.restoreAllMocks();
  });

  it('presets lay extra fields over their own, except a toast variant; the list follows the service', async () => {
    const service = quietService();
    const wrapper = ({ children }: { children?: ReactNode }) => <NotificationProvider service={service}>{children}</NotificationProvider>;
    const { result } = renderHook(() => useNotifications(), { wrapper });
    await act(async () => {
      await result.current.error('disk full', { variant: 'success', duration: 100 });
      await result.current.incomingCall('Ann');
      await result.current.newMessage('Bo', 'y'.repeat(51));
    });
    const byType = (t: string) => result.current.notifications.find((n) => n.type === t)!;
    const [msg, call, toast] = [byType('message'), byType('call'), byType('toast')];
    expect(result.current.notifications).toHaveLength(3);
    expect(toast).toMatchObject({ type: 'toast', title: 'Error', variant: 'error', priority: 3, duration: 100 });
    expect(call).toMatchObject({ type: 'call', message: 'Ann is calling you', priority: 4, duration: 15000, persistent: true, callType: 'voice' });
    expect(msg.message).toBe('Bo: ' + 'y'.repeat(50) + '...');
    expect(msg.messagePreview).toBe('y'.repeat(51));
  });

  it('a config property is handed to the service', () => {
    const service = quietService();
    render(<NotificationProvider service={service} config={{ maxNotifications: 2 }} />);
    expect(service.getConfig().maxNotifications).toBe(2);
  });

  it('an incoming call without a decline function has one action and the default duration', async () => {
    vi.useFakeTimers();
    const spy = vi.spyOn(globalNotificationService, 'notify').mockResolvedValue('id');
    await showIncomingCall('Ann', undefined, () => {});
    const input = spy.mock.calls[0][0];
    expect(input.actions?.map((a) => a.id)).toEqual(['accept']);
    expect(input.duration).toBeUndefined();
    expect(input.persistent).toBe(true);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });
});
