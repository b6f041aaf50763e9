export type Theme = 'dark' | 'light' | 'auto';
export type ResolvedTheme = 'dark' | 'light';

const QUERY = '(prefers-color-scheme: dark)';

function mediaQuery(): MediaQueryList | undefined {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return undefined;
  return window.matchMedia(QUERY);
}

export function getSystemTheme(): ResolvedTheme {
  const mq = mediaQuery();
  if (!mq) return 'dark';
  return mq.matches ? 'dark' : 'light';
}

/** Marks the document element with the theme's class. */
export function applyTheme(theme: string): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.classList.remove('dark', 'light');
  root.classList.add(theme === 'auto' ? getSystemTheme() : theme);
}

export function subscribeSystemTheme(callback: (theme: ResolvedTheme) => void): () => void {
  const mq = mediaQuery();
  if (!mq) return () => {};
  const listener = (e: MediaQueryListEvent) => callback(e.matches ? 'dark' : 'light');
  mq.addEventListener('change', listener);
  return () => mq.removeEventListener('change', listener);
}

export function resolveTheme(theme: string): string {
  return theme === 'auto' ? getSystemTheme() : theme;
}
