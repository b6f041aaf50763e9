import { createContext, useContext } from 'react';
import type { Theme } from './theme';

export interface ThemeContextValue {
  /** The chosen value ("dark", "light", "auto"; a stored unknown word as is). */
  theme: Theme | string;
  setTheme(theme: Theme | string): Promise<void>;
  /** The theme in force once "auto" is resolved against the system preference. */
  currentResolvedTheme: string;
}

export const ThemeContext = createContext<ThemeContextValue | undefined>(undefined);

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (value === undefined) throw new Error('useTheme must be used within a ThemeProvider');
  return value;
}
