// The looks of the notification cards: five named themes of style classes,
// one of them current ("mica" from the start of every page).
import { log } from '../lib/log';

export const NOTIFICATION_KINDS = ['success', 'error', 'warning', 'info', 'friend_online', 'friend_offline', 'message', 'call', 'game'] as const;
export type NotificationKind = (typeof NOTIFICATION_KINDS)[number];

export interface NotificationThemeStyles {
  container: string;
  title: string;
  message: string;
  icon: string;
  closeButton: string;
  actionButton: string;
  progressBar: string;
}

export interface NotificationVariantStyles {
  background: string;
  border: string;
  iconColor: string;
  titleColor: string;
  messageColor: string;
  progressColor: string;
}

export interface NotificationTheme {
  id: string;
  name: string;
  description: string;
  styles: NotificationThemeStyles;
  variants: Record<NotificationKind, NotificationVariantStyles>;
  animations: { enter: string; exit: string; duration: number };
}

export const THEME_STORAGE_KEY = 'notification-theme';

type Palette = Record<NotificationKind, [border: string, icon: string, progress: string]>;

function variantsOf(palette: Palette, look: (kind: NotificationKind) => Omit<NotificationVariantStyles, 'border' | 'iconColor' | 'progressColor'>) {
  return Object.fromEntries(
    NOTIFICATION_KINDS.map((kind) => {
      const [border, iconColor, progressColor] = palette[kind];
      return [kind, { ...look(kind), border, iconColor, progressColor }];
    }),
  ) as Record<NotificationKind, NotificationVariantStyles>;
}

const mica: NotificationTheme = {
  id: 'mica',
  name: 'Mica',
  description: 'Clean, minimalistic notifications inspired by Mica UI and launcher design',
  styles: {
    container:
      'glass backdrop-blur-xl bg-card/80 border border-border/50 rounded-xl shadow-lg shadow-black/20 dark:shadow-black/40 p-3 min-w-[280px] max-w-[320px]',
    title: 'font-medium text-foreground text-sm leading-tight tracking-tight',
    message: 'text-muted-foreground text-xs leading-relaxed mt-1',
    icon: 'w-4 h-4 flex-shrink-0',
    closeButton: 'text-muted-foreground hover:text-foreground p-1 rounded-md transition-colors duration-200 hover:bg-muted/30',
    actionButton: 'px-2 py-1 text-xs rounded-md font-medium transition-all duration-200 hover:scale-105',
    progressBar: 'absolute bottom-0 left-0 h-0.5 rounded-b-xl transition-all duration-200',
  },
  variants: variantsOf(
    {
      success: ['border-border/50', 'text-emerald-500', 'bg-emerald-500'],
      error: ['border-red-500/20', 'text-red-500', 'bg-red-500'],
      warning: ['border-yellow-500/20', 'text-yellow-500', 'bg-yellow-500'],
      info: ['border-blue-500/20', 'text-blue-500', 'bg-blue-500'],
      friend_online: ['border-emerald-500/20', 'text-emerald-500', 'bg-emerald-500'],
      friend_offline: ['border-border/50', 'text-muted-foreground', 'bg-muted-foreground'],
      message: ['border-blue-500/20', 'text-blue-500', 'bg-blue-500'],
      call: ['border-emerald-500/20', 'text-emerald-500', 'bg-emerald-500'],
      game: ['border-amber-500/20', 'text-amber-500', 'bg-amber-500'],
    },
    () => ({ background: 'glass', titleColor: 'text-foreground', messageColor: 'text-muted-foreground' }),
  ),
  animations: { enter: 'animate-slide-in-mica', exit: 'animate-slide-out-mica', duration: 250 },
};

const professional: NotificationTheme = {
  id: 'professional',
  name: 'Professional',
  description: 'Sleek, modern notifications with solid backgrounds and excellent readability',
  styles: {
    container: 'bg-white dark:bg-gray-900 border rounded-lg shadow-xl p-5 min-w-[360px] max-w-[420px]',
    title: 'font-semibold text-base leading-snug',
    message: 'text-sm leading-relaxed mt-1.5',
    icon: 'w-5 h-5 flex-shrink-0',
    closeButton:
      'text-gray-400 hover:text-gray-700 dark:hover:text-gray-200 p-1 rounded-md transition-colors duration-200 hover:bg-gray-100 dark:hover:bg-gray-800',
    actionButton: 'px-3 py-1.5 text-sm rounded-md font-semibold transition-colors duration-200',
    progressBar: 'absolute bottom-0 left-0 h-1 rounded-b-lg transition-all duration-200',
  },
  variants: variantsOf(
    {
      success: ['border-green-200 dark:border-green-800', 'text-green-600 dark:text-green-400', 'bg-green-500'],
      error: ['border-red-200 dark:border-red-800', 'text-red-600 dark:text-red-400', 'bg-red-500'],
      warning: ['border-amber-200 dark:border-amber-800', 'text-amber-600 dark:text-amber-400', 'bg-amber-500'],
      info: ['border-blue-200 dark:border-blue-800', 'text-blue-600 dark:text-blue-400', 'bg-blue-500'],
      friend_online: ['border-emerald-200 dark:border-emerald-800', 'text-emerald-600 dark:text-emerald-400', 'bg-emerald-500'],
      friend_offline: ['border-gray-200 dark:border-gray-700', 'text-gray-500 dark:text-gray-400', 'bg-gray-400'],
      message: ['border-purple-200 dark:border-purple-800', 'text-purple-600 dark:text-purple-400', 'bg-purple-500'],
      call: ['border-green-200 dark:border-green-800', 'text-green-600 dark:text-green-400', 'bg-green-500'],
      game: ['border-indigo-200 dark:border-indigo-800', 'text-indigo-600 dark:text-indigo-400', 'bg-indigo-500'],
    },
    (kind) => ({
      background: {
        success: 'bg-gradient-to-r from-green-50 to-white dark:from-green-950/40 dark:to-gray-900',
        error: 'bg-gradient-to-r from-red-50 to-white dark:from-red-950/40 dark:to-gray-900',
        warning: 'bg-gradient-to-r from-amber-50 to-white dark:from-amber-950/40 dark:to-gray-900',
        info: 'bg-gradient-to-r from-blue-50 to-white dark:from-blue-950/40 dark:to-gray-900',
        friend_online: 'bg-gradient-to-r from-emerald-50 to-white dark:from-emerald-950/40 dark:to-gray-900',
        friend_offline: 'bg-gradient-to-r from-gray-50 to-white dark:from-gray-800/40 dark:to-gray-900',
        message: 'bg-gradient-to-r from-purple-50 to-white dark:from-purple-950/40 dark:to-gray-900',
        call: 'bg-gradient-to-r from-green-50 to-white dark:from-green-950/40 dark:to-gray-900',
        game: 'bg-gradient-to-r from-indigo-50 to-white dark:from-indigo-950/40 dark:to-gray-900',
      }[kind],
      titleColor: 'text-gray-900 dark:text-gray-100',
      messageColor: 'text-gray-600 dark:text-gray-300',
    }),
  ),
  animations: { enter: 'animate-slide-in-right-professional', exit: 'animate-slide-out-right-professional', duration: 350 },
};

const defaultTheme: NotificationTheme = {
  id: 'default',
  name: 'Default',
  description: 'Clean and modern notification style with improved readability',
  styles: {
    container: 'border rounded-lg shadow-lg p-4 min-w-[20rem] max-w-[24rem]',
    title: 'font-semibold text-sm',
    message: 'text-sm mt-1',
    icon: 'w-5 h-5 flex-shrink-0',
    closeButton: 'opacity-60 hover:opacity-100 p-1 rounded-md transition-opacity duration-200',
    actionButton: 'px-3 py-1 text-xs rounded-md font-medium transition-colors duration-200',
    progressBar: 'absolute bottom-0 left-0 h-1 rounded-b-lg transition-all duration-200',
  },
  variants: variantsOf(
    {
      success: ['border-green-200 dark:border-green-800', 'text-green-600', 'bg-green-500'],
      error: ['border-red-200 dark:border-red-800', 'text-red-600', 'bg-red-500'],
      warning: ['border-yellow-200 dark:border-yellow-800', 'text-yellow-600', 'bg-yellow-500'],
      info: ['border-blue-200 dark:border-blue-800', 'text-blue-600', 'bg-blue-500'],
      friend_online: ['border-emerald-200 dark:border-emerald-800', 'text-emerald-600', 'bg-emerald-500'],
      friend_offline: ['border-gray-200 dark:border-gray-700', 'text-gray-500', 'bg-gray-400'],
      message: ['border-purple-200 dark:border-purple-800', 'text-purple-600', 'bg-purple-500'],
      call: ['border-orange-200 dark:border-orange-800', 'text-orange-600', 'bg-orange-500'],
      game: ['border-indigo-200 dark:border-indigo-800', 'text-indigo-600', 'bg-indigo-500'],
    },
    (kind) => ({
      background: {
        success: 'bg-green-50 dark:bg-green-950',
        error: 'bg-red-50 dark:bg-red-950',
        warning: 'bg-yellow-50 dark:bg-yellow-950',
        info: 'bg-blue-50 dark:bg-blue-950',
        friend_online: 'bg-emerald-50 dark:bg-emerald-950',
        friend_offline: 'bg-gray-50 dark:bg-gray-900',
        message: 'bg-purple-50 dark:bg-purple-950',
        call: 'bg-orange-50 dark:bg-orange-950',
        game: 'bg-indigo-50 dark:bg-indigo-950',
      }[kind],
      titleColor: 'text-gray-900 dark:text-gray-100',
      messageColor: 'text-gray-700 dark:text-gray-300',
    }),
  ),
  animations: { enter: 'animate-slide-in-right', exit: 'animate-slide-out-right', duration: 300 },
};

const minimal: NotificationTheme = {
  id: 'minimal',
  name: 'Minimal',
  description: 'Subtle and unobtrusive notifications with improved readability',
  styles: {
    container: 'bg-white/95 dark:bg-neutral-950/95 border rounded-md shadow-sm p-3 min-w-[240px] max-w-[300px] text-xs',
    title: 'font-medium text-xs',
    message: 'text-xs mt-0.5',
    icon: 'w-3.5 h-3.5 flex-shrink-0',
    closeButton: 'text-neutral-400 hover:text-neutral-700 dark:hover:text-neutral-200 p-0.5 rounded transition-colors duration-200',
    actionButton: 'px-2 py-0.5 text-xs rounded font-medium transition-colors duration-200',
    progressBar: 'absolute bottom-0 left-0 h-px transition-all duration-200',
  },
  variants: variantsOf(
    {
      success: ['border-green-500/60', 'text-green-600', 'bg-green-500'],
      error: ['border-rose-500/60', 'text-rose-600', 'bg-rose-500'],
      warning: ['border-amber-500/60', 'text-amber-600', 'bg-amber-500'],
      info: ['border-blue-500/60', 'text-blue-600', 'bg-blue-500'],
      friend_online: ['border-teal-500/60', 'text-teal-600', 'bg-teal-500'],
      friend_offline: ['border-slate-400/60', 'text-slate-500', 'bg-slate-400'],
      message: ['border-violet-500/60', 'text-violet-600', 'bg-violet-500'],
      call: ['border-orange-500/60', 'text-orange-600', 'bg-orange-500'],
      game: ['border-indigo-500/60', 'text-indigo-600', 'bg-indigo-500'],
    },
    () => ({ background: '', titleColor: 'text-neutral-900 dark:text-neutral-100', messageColor: 'text-neutral-600 dark:text-neutral-400' }),
  ),
  animations: { enter: 'animate-fade-in', exit: 'animate-fade-out', duration: 200 },
};

const gaming: NotificationTheme = {
  id: 'gaming',
  name: 'Gaming',
  description: 'Vibrant theme perfect for gaming environments with enhanced visibility',
  styles: {
    container:
      'bg-gradient-to-br from-gray-900 via-slate-900 to-black border-2 border-cyan-400 rounded-lg shadow-lg shadow-cyan-500/40 p-4 min-w-[300px] max-w-[360px]',
    title: 'font-bold uppercase tracking-wider text-sm',
    message: 'text-sm mt-1',
    icon: 'w-5 h-5 flex-shrink-0 drop-shadow-[0_0_4px_currentColor]',
    closeButton: 'text-cyan-300/70 hover:text-cyan-200 p-1 rounded transition-colors duration-200',
    actionButton: 'px-3 py-1 text-xs rounded font-bold uppercase tracking-wide transition-all duration-200 hover:scale-105',
    progressBar: 'absolute bottom-0 left-0 h-1 rounded-b-lg transition-all duration-200',
  },
  variants: variantsOf(
    {
      success: ['border-cyan-400', 'text-emerald-400', 'bg-emerald-400'],
      error: ['border-cyan-400', 'text-rose-400', 'bg-rose-400'],
      warning: ['border-cyan-400', 'text-orange-400', 'bg-orange-400'],
      info: ['border-cyan-400', 'text-cyan-400', 'bg-cyan-400'],
      friend_online: ['border-cyan-400', 'text-teal-400', 'bg-teal-400'],
      friend_offline: ['border-cyan-400', 'text-slate-400', 'bg-slate-400'],
      message: ['border-cyan-400', 'text-violet-400', 'bg-violet-400'],
      call: ['border-cyan-400', 'text-orange-400', 'bg-orange-400'],
      game: ['border-cyan-400', 'text-indigo-400', 'bg-indigo-400'],
    },
    () => ({ background: '', titleColor: 'text-cyan-100', messageColor: 'text-slate-300' }),
  ),
  animations: { enter: 'animate-bounce-in', exit: 'animate-zoom-out', duration: 400 },
};

export const BUILT_IN_THEMES: readonly NotificationTheme[] = [mica, professional, defaultTheme, minimal, gaming];

export class NotificationThemeManager {
  private current: NotificationTheme = mica;
  private custom = new Map<string, NotificationTheme>();

  getCurrentTheme(): NotificationTheme {
    return this.current;
  }

  setTheme(id: string): boolean {
    const theme = this.getTheme(id);
    if (!theme) return false;
    this.current = theme;
    try {
      localStorage.setItem(THEME_STORAGE_KEY, id);
    } catch (error) {
      log.warn('Failed to save theme preference:', error);
    }
    return true;
  }

  getTheme(id: string): NotificationTheme | null {
    return BUILT_IN_THEMES.find((t) => t.id === id) ?? this.custom.get(id) ?? null;
  }

  getAllThemes(): NotificationTheme[] {
    return [...BUILT_IN_THEMES, ...this.custom.values()];
  }

  addCustomTheme(theme: NotificationTheme) {
    this.custom.set(theme.id, theme);
  }

  removeCustomTheme(id: string) {
    this.custom.delete(id);
  }

  loadThemePreference() {
    let stored: string | null = null;
    try {
      stored = localStorage.getItem(THEME_STORAGE_KEY);
    } catch (error) {
      log.warn('Failed to load theme preference:', error);
    }
    if (stored === null || !this.setTheme(stored)) this.current = mica;
  }
}

/** The page's one theme manager. */
export const notificationThemeManager = new NotificationThemeManager();

/** The styles of a kind, "info" for one the themes do not name. */
export function variantOf(theme: NotificationTheme, kind: string | undefined): NotificationVariantStyles {
  // Own keys only: a kind such as "constructor" must not reach the prototype.
  const k = kind ?? 'info';
  return Object.prototype.hasOwnProperty.call(theme.variants, k) ? theme.variants[k as NotificationKind] : theme.variants.info;
}
