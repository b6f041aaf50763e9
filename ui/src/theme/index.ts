export { ThemeProvider } from './ThemeProvider';
export { useTheme, ThemeContext, type ThemeContextValue } from './ThemeContext';
export type { Theme, ResolvedTheme } from './theme';
