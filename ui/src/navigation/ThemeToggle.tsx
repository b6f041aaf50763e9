import { Monitor, Moon, Sun } from 'lucide-react';
import { Button } from '../components/ui';
import { useTheme } from '../theme';
import { nextTheme } from './titlebar';

/** The title bar's theme button: shows the chosen theme and moves the cycle on. */
export function ThemeToggle() {
  const { theme, setTheme, currentResolvedTheme } = useTheme();
  const tip = `Current theme: ${theme} (resolved: ${currentResolvedTheme})`;
  const icon =
    theme === 'auto' ? (
      <Monitor className="h-4 w-4" data-icon="monitor" aria-hidden="true" />
    ) : currentResolvedTheme === 'dark' ? (
      <Moon className="h-4 w-4" data-icon="moon" aria-hidden="true" />
    ) : (
      <Sun className="h-4 w-4" data-icon="sun" aria-hidden="true" />
    );
  return (
    <div className="flex items-center">
      <Button
        variant="ghost"
        size="icon"
        title={tip}
        aria-label={tip}
        data-testid="theme-toggle"
        onClick={() => void setTheme(nextTheme(String(theme)))}
      >
        {icon}
      </Button>
    </div>
  );
}
