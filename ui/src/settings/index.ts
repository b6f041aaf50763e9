export { SettingsPage, type SettingsPageProps } from './SettingsPage';
export { ThemeToggle, nextTheme } from './ThemeToggle';
export { WindowControls } from './WindowControls';
