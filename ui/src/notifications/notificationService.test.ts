import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseSound, messagePreview, NotificationService, type ServiceDeps } from './notificationService';
import { setupNotificationBridge } from './bridge';
import { standInInvoke } from '../lib/bridge-mock';
import type { NotificationItem } from './types';

function makeService(overrides: Partial<ServiceDeps> = {}) {
  const played: { id: string; volume?: number }[] = [];
  const saved: { n: NotificationItem; sound: string }[] = [];
  const dismissed: string[] = [];
  const clicked: [string, string][] = [];
  const debug = vi.fn();
  const warn = vi.fn();
  const deps: ServiceDeps = {
    sounds: () => ({
      playSound: async (id, o) => void played.push({ id, volume: o?.volume }),
      updateConfig: () => {},
    }),
    record: async (n, sound) => void saved.push({ n, sound }),
    recordDismissal: async (id) => void dismissed.push(id),
    recordClick: async (id, a) => void clicked.push([id, a]),
    analytics: { trackNotificationShown: () => {}, trackNotificationDismissed: () => {} },
    log: { error: () => {}, warn, info: () => {}, debug },
    ...overrides,
  };
  return { service: new NotificationService(deps), played, saved, dismissed, clicked, debug, warn };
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

  it('database and sound failures never stop a notification; a refused record is said with its reason', async () => {
    const refusal = 'invalid args `record` for command `save_notification_to_db`: lone leading surrogate in hex escape';
    const { service, debug, warn } = makeService({
      record: async () => Promise.reject(refusal),
      sounds: () => ({ playSound: async () => Promise.reject(new Error('no audio')), updateConfig: () => {} }),
    });
    const id = await service.notify({ title: 'x', message: 'y' });
    expect(service.getNotification(id)).not.toBeNull();
    expect(debug.mock.calls.map((c) => c[0])).toEqual(['Failed to play notification sound']);
    expect(warn.mock.calls).toEqual([['Failed to save notification to database', { id, error: refusal }]]);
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
    expect(
      service
        .getNotifications()
        .map((n) => n.id)
        .sort(),
    ).toEqual([a, b].sort());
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

  // Characters are code points: an emoji outside the basic plane (two UTF-16
  // units) counts once and is never split; a combining mark is a code point
  // of its own, so the cut may fall between it and its letter.
  const x49 = 'x'.repeat(49);
  it.each([
    ['an emoji pair is the 50th', x49 + '\u{1F600}tail', x49 + '\u{1F600}...'],
    ['an emoji pair is the 51st', x49 + 'x\u{1F600}', x49 + 'x...'],
    ['50 emoji pairs (100 units) stay whole', '\u{1F600}'.repeat(50), '\u{1F600}'.repeat(50)],
    ['51 emoji pairs', '\u{1F600}'.repeat(51), '\u{1F600}'.repeat(50) + '...'],
    ['a flag is two code points', x49 + '\u{1F1EB}\u{1F1F7}', x49 + '\u{1F1EB}...'],
    ['a combining mark is the 51st', x49 + 'e\u0301', x49 + 'e...'],
    ['letters with their marks within the 50', 'e\u0301'.repeat(25), 'e\u0301'.repeat(25)],
    ['a lone high surrogate counts once', x49 + '\ud83dx', x49 + '\ud83d...'],
  ])('%s', (_name, text, preview) => {
    expect(messagePreview(text)).toBe(preview);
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

describe('a burst over the visible limit', () => {
  // Five notifications still waiting (for their sound, or for their record)
  // when a sixth arrives: the limit dismisses the oldest while it waits. Its
  // row is written, then marked dismissed at the time of the dismissal, and
  // it is never shown, so the overlay gets no "show" after its "dismiss".
  it.each(['sound', 'record'] as const)('a notification dismissed while waiting for its %s', async (waitingFor) => {
    const gates: (() => void)[] = [];
    const gate = () => new Promise<void>((resolve) => gates.push(resolve));
    const order: string[] = [];
    const deps: Partial<ServiceDeps> =
      waitingFor === 'sound'
        ? { sounds: () => ({ playSound: gate, updateConfig: () => {} }) }
        : {
            record: async (n) => {
              await gate();
              order.push(`record ${n.title}`);
            },
          };
    const { service, saved, dismissed } = makeService({
      ...deps,
      ...(waitingFor === 'sound'
        ? {
            record: async (n, sound) => {
              saved.push({ n, sound });
              order.push(`record ${n.title}`);
            },
          }
        : {}),
      recordDismissal: async (id, at) => {
        dismissed.push(id);
        order.push(`dismissed ${service.getNotification(id)?.title ?? id} at ${at?.toISOString()}`);
      },
    });
    const overlay: string[] = [];
    await setupNotificationBridge({
      service,
      emit: async (_name, message) => {
        const m = message as { type: string; payload: { id: string; title?: string } };
        overlay.push(`${m.type} ${m.payload.id}`);
      },
      listen: async () => () => {},
      invoke: standInInvoke(() => null),
      initSounds: async () => ({ success: true, soundsLoaded: 0, fallbacksUsed: 0, errors: [] }),
      openDb: async () => undefined,
      createOverlay: async () => {},
      log: { info: () => {}, debug: () => {}, actionEvent: () => {} },
      silent: { error: () => {}, warn: () => {}, info: () => {}, debug: () => {} },
      later: (work) => work(),
    });

    const pending: Promise<string>[] = [];
    for (let i = 0; i < 6; i++) {
      pending.push(service.notify({ title: `n${i}`, message: '', duration: 0 }));
      await vi.advanceTimersByTimeAsync(10);
    }
    const limitAt = new Date(Date.now() - 10).toISOString();
    // The oldest left the visible list at once; nothing has been shown yet.
    expect(service.getNotifications().map((n) => n.title)).toEqual(['n5', 'n4', 'n3', 'n2', 'n1']);
    expect(overlay.filter((m) => m.startsWith('show'))).toEqual([]);

    for (const open of gates) open();
    const ids = await Promise.all(pending);
    await vi.advanceTimersByTimeAsync(0);

    expect(overlay).toEqual([`dismiss ${ids[0]}`, ...ids.slice(1).map((id) => `show ${id}`)]);
    expect(dismissed).toEqual([ids[0]]);
    // Recorded first, then marked, with the time the limit took it.
    expect(order.indexOf(`record n0`)).toBeLessThan(order.indexOf(`dismissed ${ids[0]} at ${limitAt}`));
    expect(order).toContain(`dismissed ${ids[0]} at ${limitAt}`);
    expect(service.getNotification(ids[0])).toBeNull();
  });

  it('dismissAll while waiting shows nothing and marks nothing', async () => {
    let open = () => {};
    const { service, dismissed, saved } = makeService({
      sounds: () => ({ playSound: () => new Promise<void>((resolve) => (open = resolve)), updateConfig: () => {} }),
    });
    const shown = vi.fn();
    service.on('notification_shown', shown);
    const done = service.notify({ title: 'x', message: '', duration: 1000 });
    await service.dismissAll();
    open();
    await done;
    await vi.advanceTimersByTimeAsync(2000);
    expect(shown).not.toHaveBeenCalled();
    expect(saved).toHaveLength(1);
    expect(dismissed).toEqual([]);
  });
});
