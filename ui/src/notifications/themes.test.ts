import { afterEach, describe, expect, it, vi } from 'vitest';
import { BUILT_IN_THEMES, NOTIFICATION_KINDS, NotificationThemeManager, THEME_STORAGE_KEY, variantOf, type NotificationTheme } from './themes';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

const custom = (id: string): NotificationTheme => ({ ...BUILT_IN_THEMES[0], id, name: id });

describe('theme manager', () => {
  it('starts on mica and lists the five built-ins in order, then custom themes', () => {
    const m = new NotificationThemeManager();
    expect(m.getCurrentTheme().id).toBe('mica');
    m.addCustomTheme(custom('night'));
    expect(m.getAllThemes().map((t) => t.id)).toEqual(['mica', 'professional', 'default', 'minimal', 'gaming', 'night']);
    m.addCustomTheme({ ...custom('night'), name: 'Night 2' });
    expect(
      m
        .getAllThemes()
        .filter((t) => t.id === 'night')
        .map((t) => t.name),
    ).toEqual(['Night 2']);
    m.removeCustomTheme('night');
    expect(m.getTheme('night')).toBeNull();
  });

  it('an unknown id is refused and leaves the theme; a known one is stored', () => {
    const m = new NotificationThemeManager();
    expect(m.setTheme('neon')).toBe(false);
    expect(m.getCurrentTheme().id).toBe('mica');
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBeNull();
    expect(m.setTheme('gaming')).toBe(true);
    expect(m.getCurrentTheme().id).toBe('gaming');
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('gaming');
  });

  it.each([
    ['a stored built-in', 'minimal', 'minimal'],
    ['an unknown stored id', 'neon', 'mica'],
    ['nothing stored', null, 'mica'],
  ])('loading the preference with %s gives %s', (_name, stored, expected) => {
    const m = new NotificationThemeManager();
    m.setTheme('professional');
    if (stored === null) localStorage.removeItem(THEME_STORAGE_KEY);
    else localStorage.setItem(THEME_STORAGE_KEY, stored);
    m.loadThemePreference();
    expect(m.getCurrentTheme().id).toBe(expected);
  });

  it('storage failures are warned and do not stop the switch', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('gone');
    });
    const m = new NotificationThemeManager();
    expect(m.setTheme('default')).toBe(true);
    m.loadThemePreference();
    expect(m.getCurrentTheme().id).toBe('mica');
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['Failed to save theme preference:', 'Failed to load theme preference:']);
  });
});

describe('theme contents', () => {
  it('every theme has a variant with all six class lists for each of the nine kinds', () => {
    for (const t of BUILT_IN_THEMES) {
      expect(Object.keys(t.variants).sort()).toEqual([...NOTIFICATION_KINDS].sort());
      for (const kind of NOTIFICATION_KINDS) {
        expect(Object.keys(t.variants[kind]).sort()).toEqual(['background', 'border', 'iconColor', 'messageColor', 'progressColor', 'titleColor']);
      }
    }
  });

  it.each([
    ['success', 'border-border/50', 'text-emerald-500', 'bg-emerald-500'],
    ['error', 'border-red-500/20', 'text-red-500', 'bg-red-500'],
    ['friend_offline', 'border-border/50', 'text-muted-foreground', 'bg-muted-foreground'],
    ['game', 'border-amber-500/20', 'text-amber-500', 'bg-amber-500'],
  ])('mica %s: %s, %s, %s on glass', (kind, border, iconColor, progressColor) => {
    expect(variantOf(BUILT_IN_THEMES[0], kind)).toEqual({
      background: 'glass',
      titleColor: 'text-foreground',
      messageColor: 'text-muted-foreground',
      border,
      iconColor,
      progressColor,
    });
  });

  it.each([['purple'], ['constructor'], [undefined]])('a kind the themes do not name (%s) looks like info', (kind) => {
    expect(variantOf(BUILT_IN_THEMES[0], kind)).toBe(BUILT_IN_THEMES[0].variants.info);
  });

  it.each([
    ['mica', 'animate-slide-in-mica', 'animate-slide-out-mica', 250],
    ['professional', 'animate-slide-in-right-professional', 'animate-slide-out-right-professional', 350],
    ['default', 'animate-slide-in-right', 'animate-slide-out-right', 300],
    ['minimal', 'animate-fade-in', 'animate-fade-out', 200],
    ['gaming', 'animate-bounce-in', 'animate-zoom-out', 400],
  ])('%s animates %s / %s over %d ms', (id, enter, exit, duration) => {
    expect(BUILT_IN_THEMES.find((t) => t.id === id)!.animations).toEqual({ enter, exit, duration });
  });
});
