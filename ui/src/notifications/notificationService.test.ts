import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseSound, messagePreview, NotificationService, type ServiceDeps } from './notificationService';
import type { NotificationItem } from './types';

function makeService(overrides: Partial<ServiceDeps> = {}) {
  const played: { id: string; volume?: number }[] = [];
  const saved: { n: NotificationItem; sound: string }[] = [];
  const dismissed: string[] = [];
  const clicked: [string, string][] = [];
  const debug = vi.fn();
  const deps: ServiceDeps = {
    sounds: () => ({
      playSound: async (id, o) => void played.push({ id, volume: o?.volume }),
      updateConfig: () => {},
    }),
    record: async (n, sound) => void saved.push({ n, sound }),
    recordDismissal: async (id) => void dismissed.push(id),
    recordClick: async (id, a) => void clicked.push([id, a]),
    analytics: { trackNotificationShown: () => {}, trackNotificationDismissed: () => {} },
    log: { error: () => {}, warn: () => {}, info: () => {}, debug },
    ...overrides,
  };
  return { service: new NotificationService(deps), played, saved, dismissed, clicked, debug };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('notify', () => {
  it('gives ids, defaults, records and events in order', async () => {
    const { service, saved, played } = makeService();
    const events: string[] = [];
    for (const e of ['notification_added', 'notification_shown']) service.on(e, () => events.push(e));
    const id = await service.notify({ title: 'T', message: 'M' });
    expect(id).toBe(`notification_1_${Date.now()}`);
    const n = service.getNotification(id)!;
    expect(n).toMatchObject({ type: 'toast', priority: 2, duration: 5000 });
    expect(events).toEqual(['notification_added', 'notification_shown']);
    expect(played).toEqual([{ id: 'info', volume: expect.closeTo(0.42, 10) }]);
    expect(saved).toHaveLength(1);
    expect(saved[0].sound).toBe('info');
  });

  it('dismisses after its duration and records it; duration 0 stays', async () => {
    const { service, dismissed } = makeService();
    const timed = await service.notify({ title: 'a', message: 'b', duration: 1000 });
    const kept = await service.notify({ title: 'a', message: 'b', duration: 0 });
    await vi.advanceTimersByTimeAsync(999);
    expect(service.getNotification(timed)).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(service.getNotification(timed)).toBeNull();
    expect(dismissed).toEqual([timed]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(service.getNotification(kept)).not.toBeNull();
  });

  it('keeps the limit, never counting persistent ones', async () => {
    const { service } = makeService();
    const calls = [];
    for (let i = 0; i < 2; i++) {
      calls.push(await service.notify({ title: 'call', message: '', type: 'call', persistent: true, duration: 0 }));
      vi.advanceTimersByTime(1);
    }
    const toasts = [];
    for (let i = 0; i < 5; i++) {
      toasts.push(await service.notify({ title: `t${i}`, message: '', duration: 0 }));
      vi.advanceTimersByTime(1);
    }
    expect(service.getNotifications()).toHaveLength(7);
    await service.notify({ title: 'new', message: '', duration: 0 });
    await vi.advanceTimersByTimeAsync(0);
    const ids = service.getNotifications().map((n) => n.id);
    expect(ids).toHaveLength(7);
    expect(ids).not.toContain(toasts[0]);
    expect(ids).toEqual(expect.arrayContaining(calls));
  });

  it('a sixth toast dismisses the oldest', async () => {
    const { service } = makeService();
    const ids = [];
    for (let i = 0; i < 6; i++) {
      ids.push(await service.notify({ title: `${i}`, message: '', duration: 0 }));
      vi.advanceTimersByTime(1);
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(service.getNotifications().map((n) => n.id)).toEqual(ids.slice(1).reverse());
  });

  it('an id shown again replaces the old entry without its old timer or a second record', async () => {
    const { service, saved } = makeService();
    await service.notify({ id: 'same', title: 'first', message: '', duration: 1000 });
    await vi.advanceTimersByTimeAsync(800);
    await service.notify({ id: 'same', title: 'second', message: '', duration: 1000 });
    await vi.advanceTimersByTimeAsync(300);
    // The first timer would have fired at 1000 ms.
    expect(service.getNotification('same')?.title).toBe('second');
    expect(service.getNotifications()).toHaveLength(1);
    expect(saved.map((s) => s.n.title)).toEqual(['first']);
    await vi.advanceTimersByTimeAsync(700);
    expect(service.getNotification('same')).toBeNull();
  });

  it('database and sound failures never stop a notification', async () => {
    const { service, debug } = makeService({
      record: async () => Promise.reject('db down'),
      sounds: () => ({ playSound: async () => Promise.reject(new Error('no audio')), updateConfig: () => {} }),
    });
    const id = await service.notify({ title: 'x', message: 'y' });
    expect(service.getNotification(id)).not.toBeNull();
    expect(debug.mock.calls.map((c) => c[0])).toEqual(['Failed to play notification sound', 'Failed to save notification to database']);
  });

  it('a throwing listener does not keep the next one from hearing', async () => {
    const { service } = makeService();
    const heard = vi.fn();
    service.on('notification_added', () => {
      throw new Error('boom');
    });
    service.on('notification_added', heard);
    service.on('not_an_event', heard);
    await service.notify({ title: 'x', message: 'y' });
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('dismiss of an unknown id does nothing; dismissAll records nothing', async () => {
    const { service, dismissed } = makeService();
    const off = vi.fn();
    service.on('notification_dismissed', off);
    await service.dismiss('nope');
    expect(off).not.toHaveBeenCalled();
    await service.notify({ title: 'a', message: '' });
    await service.notify({ title: 'b', message: '' });
    await service.dismissAll();
    expect(off).toHaveBeenCalledTimes(2);
    expect(dismissed).toEqual([]);
  });

  it('click tracking records only with persistence', async () => {
    const { service, clicked } = makeService();
    await service.trackNotificationClick('n1', 'reply');
    service.updateConfig({ enablePersistence: false });
    await service.trackNotificationClick('n2', 'reply');
    expect(clicked).toEqual([['n1', 'reply']]);
  });
});

describe('offline queue', () => {
  it('holds while offline and shows in order when back, keeping ids', async () => {
    const { service } = makeService();
    const queued = vi.fn();
    service.on('notification_queued', queued);
    service.setOnlineStatus(false);
    const a = await service.notify({ title: 'a', message: '' });
    const b = await service.notify({ title: 'b', message: '' });
    expect(queued).toHaveBeenCalledTimes(2);
    expect(service.getNotifications()).toEqual([]);
    service.setOnlineStatus(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(service.getNotifications().map((n) => n.id).sort()).toEqual([a, b].sort());
  });

  it('retries a failing entry three times, then reports the error', async () => {
    let attempts = 0;
    const { service } = makeService({
      sounds: () => {
        throw new Error('never');
      },
    });
    const errors = vi.fn();
    service.on('notification_error', errors);
    // Fail inside show: a plug-in transform that throws on every attempt.
    service.registerPlugin({
      name: 'toast',
      transform: () => {
        attempts += 1;
        throw new Error('bad');
      },
    });
    service.setOnlineStatus(false);
    service.unregisterPlugin('toast');
    await service.notify({ title: 'q', message: '' });
    service.registerPlugin({
      name: 'toast',
      transform: () => {
        attempts += 1;
        throw new Error('bad');
      },
    });
    service.setOnlineStatus(true);
    await vi.advanceTimersByTimeAsync(5000 * 4);
    expect(attempts).toBe(4);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(service.queuedCount()).toBe(0);
  });
});

describe('sound choice and preview', () => {
  it.each([
    [{ type: 'toast', variant: 'success' }, 'success'],
    [{ type: 'toast', variant: 'odd' }, 'info'],
    [{ type: 'toast' }, 'info'],
    [{ type: 'call' }, 'call_incoming'],
    [{ type: 'game' }, 'game_event'],
    [{ type: 'friend_offline' }, 'friend_offline'],
    [{ type: 'whatever' }, 'info'],
    [{ type: 'call', sound: 'message' }, 'message'],
  ])('%o plays %s', (n, sound) => {
    expect(chooseSound(n as NotificationItem)).toBe(sound);
  });

  it('cuts previews after 50 characters', () => {
    expect(messagePreview('x'.repeat(50))).toBe('x'.repeat(50));
    expect(messagePreview('x'.repeat(51))).toBe('x'.repeat(50) + '...');
  });
});

describe('a sound that never starts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('holds the notification back two seconds at most, then records it without a sound', async () => {
    const { service, saved, debug } = makeService({
      sounds: () => ({ playSound: () => new Promise<void>(() => {}), updateConfig: () => {} }),
    });
    const shown = vi.fn();
    service.on('notification_shown', shown);
    const done = service.notify({ title: 'x', message: 'y' });
    await vi.advanceTimersByTimeAsync(1999);
    expect(shown).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(shown).toHaveBeenCalledTimes(1);
    expect(saved[0].sound).toBe('');
    expect(debug).toHaveBeenCalledWith('Failed to play notification sound', expect.any(Error));
  });
});
