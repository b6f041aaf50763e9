import { Monitor, Moon, Sun } from 'lucide-react';
import { Button } from '../components/ui';
import { useTheme } from '../theme';

/** The next theme of the cycle dark -> light -> auto -> dark; anything else -> dark. */
export function nextTheme(theme: string): string {
  switch (theme) {
    case 'dark':
      return 'light';
    case 'light':
      return 'auto';
    default:
      return 'dark';
  }
}

export function ThemeToggle() {
  const { theme, setTheme, currentResolvedTheme } = useTheme();
  const icon =
    theme === 'auto' ? (
      <Monitor className="h-4 w-4" data-icon="monitor" />
    ) : currentResolvedTheme === 'dark' ? (
      <Moon className="h-4 w-4" data-icon="moon" />
    ) : (
      <Sun className="h-4 w-4" data-icon="sun" />
    );
  const tip = `Current theme: ${theme} (resolved: ${currentResolvedTheme})`;
  return (
    <Button variant="ghost" size="icon" title={tip} aria-label={tip} onClick={() => void setTheme(nextTheme(theme))}>
      {icon}
    </Button>
  );
}

export default ThemeToggle;
