// Summary figures over the notification history. All rates are fractions
// from 0 to 1: the native statistics give the click-through rate as a
// percentage, so it is divided by 100 here before it meets the other figures.
import { sharedDbClient, type NotificationDbClient, type NotificationRecord } from './dbClient';

export interface NotificationMetrics {
  totalNotifications: number;
  notificationsToday: number;
  notificationsThisWeek: number;
  clickThroughRate: number;
  dismissalRate: number;
  averageDisplayTime: number;
  mostCommonType: string | null;
  peakHours: number[];
  soundEffectiveness: Record<string, number>;
  positionEffectiveness: Record<string, number>;
}

export interface EngagementMetrics {
  clickedNotifications: number;
  dismissedNotifications: number;
  ignoredNotifications: number;
  averageTimeToAction: number;
  actionsByType: Record<string, { clicks: number; dismissals: number }>;
}

export interface PerformanceMetrics {
  averageRenderTime: number;
  soundLoadTime: number;
  databaseResponseTime: number;
  memoryUsage: number;
  errorRate: number;
}

export interface EffectivenessReport {
  overallEffectiveness: number;
  typeEffectiveness: Record<string, number>;
  timeEffectiveness: Record<string, number>;
  recommendations: string[];
}

const REFRESH_MS = 300_000;
const SAMPLE = 1000;

const blend = (old: number, value: number) => old * 0.9 + value * 0.1;

export class NotificationAnalytics {
  private metrics: NotificationMetrics | null = null;
  private engagement: EngagementMetrics | null = null;
  private lastRefresh = 0;
  private performance: PerformanceMetrics = { averageRenderTime: 0, soundLoadTime: 0, databaseResponseTime: 0, memoryUsage: 0, errorRate: 0 };

  constructor(
    private readonly client: () => NotificationDbClient = sharedDbClient,
    private readonly now: () => number = Date.now,
  ) {}

  private stale(): boolean {
    return this.now() - this.lastRefresh > REFRESH_MS;
  }

  async getMetrics(): Promise<NotificationMetrics | null> {
    if (!this.metrics || !this.engagement || this.stale()) await this.refresh();
    return this.metrics;
  }

  async getEngagementMetrics(): Promise<EngagementMetrics | null> {
    if (!this.metrics || !this.engagement || this.stale()) await this.refresh();
    return this.engagement;
  }

  getPerformanceMetrics(): PerformanceMetrics {
    return { ...this.performance };
  }

  async getEffectivenessReport(): Promise<EffectivenessReport> {
    const m = await this.getMetrics();
    const e = await this.getEngagementMetrics();
    const ctr = m?.clickThroughRate ?? 0;
    const dismissal = m?.dismissalRate ?? 0;
    const recommendations: string[] = [];
    if (ctr < 0.1) recommendations.push('Consider improving notification content or timing');
    if (dismissal > 0.8) recommendations.push('Notifications may be too frequent or not relevant');
    if ((e?.averageTimeToAction ?? 0) > 30000) recommendations.push('Consider making notifications more actionable');
    const typeEffectiveness: Record<string, number> = {};
    for (const [type, a] of Object.entries(e?.actionsByType ?? {})) {
      const all = a.clicks + a.dismissals;
      typeEffectiveness[type] = all === 0 ? 0 : a.clicks / all;
    }
    const timeEffectiveness: Record<string, number> = {};
    const weights = [1, 0.8, 0.6];
    (m?.peakHours ?? []).forEach((h, i) => (timeEffectiveness[`${h}:00`] = weights[i]));
    return { overallEffectiveness: ctr * 0.7 + (1 - dismissal) * 0.3, typeEffectiveness, timeEffectiveness, recommendations };
  }

  trackNotificationShown(_id: string, _type: string, _time: number = Date.now()) {}
  trackNotificationClicked(_id: string, _actionId?: string) {}
  trackNotificationDismissed(_id: string, _method: string) {}
  trackSoundPlayed(_soundId: string, _success: boolean, loadTime?: number) {
    if (typeof loadTime === 'number') this.performance.soundLoadTime = blend(this.performance.soundLoadTime, loadTime);
  }
  trackDatabaseOperation(_operation: string, duration: number, _success: boolean) {
    this.performance.databaseResponseTime = blend(this.performance.databaseResponseTime, duration);
  }
  trackRenderTime(ms: number) {
    this.performance.averageRenderTime = blend(this.performance.averageRenderTime, ms);
  }
  trackError(_error: unknown, _context?: string) {
    this.performance.errorRate = blend(this.performance.errorRate, 1);
  }

  // Metrics and engagement come from one sample of the newest records, so the
  // dismissal rate and the counts describe the same rows. A failure keeps the
  // previous figures.
  private async refresh(): Promise<void> {
    const client = this.client();
    let records: NotificationRecord[];
    let stats;
    try {
      stats = await client.getStats();
      records = await client.getRecent(SAMPLE);
    } catch {
      return;
    }
    const sampled = records.length;
    const clicked = records.filter((r) => r.clicked_at).length;
    const dismissed = records.filter((r) => r.dismissed_at).length;
    const ignored = records.filter((r) => !r.clicked_at && !r.dismissed_at).length;

    const perHour = new Map<number, number>();
    for (const r of records) {
      const h = new Date(r.timestamp).getHours();
      if (!Number.isNaN(h)) perHour.set(h, (perHour.get(h) ?? 0) + 1);
    }
    const peakHours = [...perHour.entries()]
      .sort((a, b) => b[1] - a[1] || a[0] - b[0])
      .slice(0, 3)
      .map(([h]) => h);

    let actionTotal = 0;
    let actionCount = 0;
    const actionsByType: EngagementMetrics['actionsByType'] = {};
    for (const r of records) {
      const at = r.clicked_at ?? r.dismissed_at;
      if (at) {
        const d = new Date(at).getTime() - new Date(r.timestamp).getTime();
        if (Number.isFinite(d)) {
          actionTotal += d;
          actionCount += 1;
        }
      }
      const a = (actionsByType[r.notification_type] ??= { clicks: 0, dismissals: 0 });
      if (r.clicked_at) a.clicks += 1;
      if (r.dismissed_at) a.dismissals += 1;
    }

    this.metrics = {
      totalNotifications: stats.total_notifications,
      notificationsToday: stats.notifications_today,
      notificationsThisWeek: stats.notifications_this_week,
      clickThroughRate: (stats.click_through_rate ?? 0) / 100,
      dismissalRate: sampled === 0 ? 0 : dismissed / sampled,
      averageDisplayTime: stats.average_duration ?? 0,
      mostCommonType: stats.most_common_type ?? null,
      peakHours,
      soundEffectiveness: {},
      positionEffectiveness: {},
    };
    this.engagement = {
      clickedNotifications: clicked,
      dismissedNotifications: dismissed,
      ignoredNotifications: ignored,
      averageTimeToAction: actionCount === 0 ? 0 : actionTotal / actionCount,
      actionsByType,
    };
    this.lastRefresh = this.now();
  }
}

export const notificationAnalytics = new NotificationAnalytics();
