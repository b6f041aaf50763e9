import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { settingsApi } from '../lib/settingsApi';
import { applyTheme, getSystemTheme, resolveTheme, subscribeSystemTheme, type Theme } from './theme';
import { ThemeContext, type ThemeContextValue } from './ThemeContext';
import { log } from '../lib/log';

interface ThemeProviderProps {
  children?: ReactNode;
  defaultTheme?: Theme | string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function ThemeProvider({ children, defaultTheme = 'dark' }: ThemeProviderProps) {
  const [theme, setThemeState] = useState<string>(defaultTheme);
  const [resolved, setResolved] = useState<string>('dark');
  // Bumped by every setTheme: a start-up read that answers after the user has
  // already picked a theme must not put the stale stored value back.
  const choiceGeneration = useRef(0);

  useEffect(() => {
    let active = true;
    const generation = choiceGeneration.current;
    const stale = () => !active || generation !== choiceGeneration.current;
    (async () => {
      try {
        const record = await settingsApi.loadSettings();
        if (!isRecord(record)) throw new Error('no settings record');
        const stored = record.theme;
        const next = typeof stored === 'string' && stored !== '' ? stored : defaultTheme;
        if (stale()) return;
        setThemeState(next);
        applyTheme(next);
        setResolved(resolveTheme(next));
      } catch (error) {
        log.error('Failed to load theme from settings:', error);
        if (stale()) return;
        setThemeState(defaultTheme);
        applyTheme(defaultTheme);
        setResolved(defaultTheme === 'auto' ? 'dark' : defaultTheme);
      }
    })();
    return () => {
      active = false;
    };
  }, [defaultTheme]);

  // "auto" follows the system preference for as long as it is chosen.
  useEffect(() => {
    if (theme !== 'auto') return;
    return subscribeSystemTheme((system) => {
      setResolved(system);
      applyTheme('auto');
    });
  }, [theme]);

  const setTheme = useCallback(async (value: string) => {
    choiceGeneration.current += 1;
    setThemeState(value);
    applyTheme(value);
    setResolved(value === 'auto' ? getSystemTheme() : value);
    try {
      const record = await settingsApi.loadSettings();
      // Saving anything but the whole record would wipe the other settings.
      if (!isRecord(record)) throw new Error('no settings record to update');
      await settingsApi.saveSettings({ ...record, theme: value });
    } catch (error) {
      log.error('Failed to save theme setting:', error);
    }
  }, []);

  const value = useMemo<ThemeContextValue>(() => ({ theme, setTheme, currentResolvedTheme: resolved }), [theme, setTheme, resolved]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}
