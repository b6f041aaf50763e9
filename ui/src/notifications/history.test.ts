import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotificationAnalytics } from './analytics';
import { buildRecord, getNotificationDbClient, NotificationDbClient, type NotificationRecord } from './dbClient';
import { LOG_STORAGE_KEY, NotificationLogger } from './logger';
import type { NotificationItem } from './types';
import { itInTimeZones } from '../test/timeZones';

type Call = { cmd: string; args?: Record<string, unknown> };
let calls: Call[];
let answers: Record<string, (args?: Record<string, unknown>) => unknown>;

beforeEach(() => {
  calls = [];
  answers = {};
  (window as { __VYR__?: unknown }).__VYR__ = {
    core: {
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        calls.push({ cmd, args });
        const a = answers[cmd];
        return a ? a(args) : null;
      },
    },
  };
});
afterEach(() => {
  delete (window as { __VYR__?: unknown }).__VYR__;
  vi.useRealTimers();
});

const item = (over: Partial<NotificationItem> = {}): NotificationItem => ({ id: 'n1', type: 'toast', title: 'T', message: 'M', timestamp: 0, ...over });

describe('history client', () => {
  it('builds the record: absent duration and sound left out, metadata {} without variant', () => {
    const at = new Date('2026-01-31T18:05:09.123Z');
    expect(JSON.stringify(buildRecord(item({ priority: 4 }), '', at))).toBe(
      '{"id":"n1","notification_type":"toast","title":"T","message":"M","timestamp":"2026-01-31T18:05:09.123Z","priority":"urgent","metadata":"{}"}',
    );
    expect(buildRecord(item({ duration: 5000, variant: 'error', priority: 7 as never }), 'error', at)).toMatchObject({
      duration: 5000,
      sound_played: 'error',
      metadata: '{"variant":"error"}',
      priority: 'normal',
    });
  });

  it('sends the argument keys the commands read', async () => {
    const c = new NotificationDbClient();
    const at = new Date('2026-02-01T00:00:00Z');
    answers.get_notification_history = () => ({ notifications: [], total_count: 0, has_more: false });
    await c.markDismissed('n1', at);
    await c.markClicked('n1', 'reply', at);
    await c.getByDateRange(at, at);
    await c.cleanup();
    await c.exportHistory();
    expect(calls).toEqual([
      { cmd: 'mark_notification_dismissed', args: { notificationId: 'n1', dismissedAt: '2026-02-01T00:00:00.000Z' } },
      { cmd: 'mark_notification_clicked', args: { notificationId: 'n1', clickedAt: '2026-02-01T00:00:00.000Z', action: 'reply' } },
      { cmd: 'get_notification_history', args: { query: { start_date: '2026-02-01T00:00:00.000Z', end_date: '2026-02-01T00:00:00.000Z' } } },
      { cmd: 'cleanup_notification_history', args: { keepCount: 100 } },
      { cmd: 'export_notification_history', args: {} },
    ]);
  });

  itInTimeZones('a day and a week run up to the next local midnight', async () => {
    const c = new NotificationDbClient();
    answers.get_notification_history = () => ({ notifications: [], total_count: 0, has_more: false });
    const sunday = new Date(2026, 2, 1, 15, 0); // 1 March 2026 is a Sunday
    await c.getToday(sunday);
    await c.getThisWeek(sunday);
    const [today, week] = calls.map((x) => x.args!.query as Record<string, string>);
    expect(new Date(today.start_date).getTime()).toBe(new Date(2026, 2, 1).getTime());
    expect(new Date(today.end_date).getTime()).toBe(new Date(2026, 2, 2).getTime() - 1);
    expect(today).not.toHaveProperty('limit');
    expect(new Date(week.start_date).getTime()).toBe(new Date(2026, 2, 1).getTime());
    expect(new Date(week.end_date).getTime()).toBe(new Date(2026, 2, 8).getTime() - 1);
  });

  it('getUnread asks for twice as many', async () => {
    const rows = Array.from({ length: 20 }, (_, i) => ({ id: `${i}`, dismissed_at: i % 2 ? 'x' : null }));
    answers.get_notification_history = (a) => ({ notifications: rows.slice(0, (a!.query as { limit: number }).limit) });
    const c = new NotificationDbClient();
    expect(await c.getUnread(10)).toHaveLength(10);
    expect((calls[0].args!.query as { limit: number }).limit).toBe(20);
  });

  it('wraps an opening failure and tries again on the next use', async () => {
    let fail = true;
    answers.init_notification_db = () => (fail ? Promise.reject('disk full') : null);
    // The shared client may already be open from another test file's run; use a fresh module.
    vi.resetModules();
    const { getNotificationDbClient: fresh } = await import('./dbClient');
    await expect(fresh()).rejects.toThrow('Failed to initialize notification database: disk full');
    fail = false;
    await expect(fresh()).resolves.toBeDefined();
    expect(calls.filter((c) => c.cmd === 'init_notification_db')).toHaveLength(2);
    expect(getNotificationDbClient).toBeDefined();
  });
});

describe('analytics', () => {
  const rec = (over: Partial<NotificationRecord>): NotificationRecord => ({
    id: 'x',
    notification_type: 'toast',
    title: '',
    message: '',
    timestamp: '2026-03-01T10:00:00.000Z',
    priority: 'normal',
    ...over,
  });

  function analyticsOver(records: NotificationRecord[], ctrPercent: number) {
    const client = {
      getStats: async () => ({
        total_notifications: records.length,
        notifications_today: records.length,
        notifications_this_week: records.length,
        most_common_type: records.length ? 'toast' : null,
        average_duration: null,
        click_through_rate: ctrPercent,
      }),
      getRecent: async () => records,
    } as unknown as NotificationDbClient;
    return new NotificationAnalytics(() => client);
  }

  it('with no records: zero rates, no peak hours, the content recommendation', async () => {
    const a = analyticsOver([], 0);
    const m = (await a.getMetrics())!;
    expect(m).toMatchObject({ dismissalRate: 0, clickThroughRate: 0, peakHours: [], averageDisplayTime: 0, mostCommonType: null });
    expect((await a.getEffectivenessReport()).recommendations).toEqual(['Consider improving notification content or timing']);
  });

  it('rates are fractions: dismissed over total, clicks as a fraction, ignored never negative', async () => {
    const records = [
      rec({ clicked_at: '2026-03-01T10:00:01.000Z', dismissed_at: '2026-03-01T10:00:02.000Z' }),
      rec({ dismissed_at: '2026-03-01T10:00:03.000Z' }),
      rec({}),
      rec({}),
    ];
    const a = analyticsOver(records, 25);
    const m = (await a.getMetrics())!;
    const e = (await a.getEngagementMetrics())!;
    expect(m.clickThroughRate).toBe(0.25);
    expect(m.dismissalRate).toBe(0.5);
    expect(e).toMatchObject({ clickedNotifications: 1, dismissedNotifications: 2, ignoredNotifications: 2, averageTimeToAction: 2000 });
    expect(e.actionsByType.toast).toEqual({ clicks: 1, dismissals: 2 });
    const r = await a.getEffectivenessReport();
    expect(r.overallEffectiveness).toBeCloseTo(0.25 * 0.7 + 0.5 * 0.3);
    expect(r.typeEffectiveness.toast).toBeCloseTo(1 / 3);
  });

  itInTimeZones('peak hours: the three busiest local hours, ties by hour', async () => {
    const at = (h: number) => new Date(2026, 2, 1, h, 5).toISOString();
    const records = [9, 9, 14, 14, 3, 20, 20, 20].map((h) => rec({ timestamp: at(h) }));
    const m = (await analyticsOver(records, 0).getMetrics())!;
    expect(m.peakHours).toEqual([20, 9, 14]);
    const r = await analyticsOver(records, 0).getEffectivenessReport();
    expect(r.timeEffectiveness).toEqual({ '20:00': 1, '9:00': 0.8, '14:00': 0.6 });
  });
});

describe('logger', () => {
  it('formats lines, filters by level and keeps the last hundred', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
    // The page log writes info lines with console.log, debug lines with console.debug.
    const info = vi.spyOn(console, 'log').mockImplementation(() => {});
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    localStorage.removeItem(LOG_STORAGE_KEY);
    const quiet = new NotificationLogger({ level: 2, prefix: '[X]', enablePersistence: true });
    quiet.debug('hidden');
    expect(debug).not.toHaveBeenCalled();
    quiet.info('hello', { a: 1 }, 7);
    expect(info).toHaveBeenCalledWith('2026-03-01T10:00:00.000Z [X] [INFO] hello {"a":1} 7');
    for (let i = 0; i < 100; i++) quiet.info(`n${i}`);
    const kept = JSON.parse(localStorage.getItem(LOG_STORAGE_KEY)!);
    expect(kept).toHaveLength(100);
    expect(kept[99].message).toContain('n99');
    expect(kept[0].message).toContain('n0');
    info.mockRestore();
    debug.mockRestore();
  });
});
