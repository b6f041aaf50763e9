// A sheet of every kit component, for the browser tests' reference images.
// Built only for the tests; not part of the shipped pages.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { MotionRoot } from '../../src/lib/motion';
import '../../src/index.css';
import { installMockShell } from '../../src/lib/bridge-mock';
import { wantsMockShell } from '../../src/lib/mock-flag';
import { ThemeProvider, useTheme } from '../../src/theme';
import { Badge, Button, Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle, Input, Modal } from '../../src/components/ui';

const VARIANTS = ['default', 'destructive', 'outline', 'secondary', 'ghost', 'link', 'vyr'] as const;
const SIZES = ['sm', 'default', 'lg', 'icon'] as const;

function Sheet() {
  const { theme, currentResolvedTheme, setTheme } = useTheme();
  const [open, setOpen] = useState(false);
  return (
    // The modal stands outside spacing utilities: their margins would move a fixed overlay.
    <div className="h-full overflow-auto p-6" data-testid="sheet">
      <Card>
        <CardHeader>
          <CardTitle>Component kit</CardTitle>
          <CardDescription data-testid="theme-state">
            Theme {theme}, resolved {currentResolvedTheme}
          </CardDescription>
        </CardHeader>
        <CardContent className="space-y-4">
          <div className="flex flex-wrap items-center gap-3">
            {VARIANTS.map((v) => (
              <Button key={v} variant={v}>
                {v}
              </Button>
            ))}
          </div>
          <div className="flex flex-wrap items-center gap-3">
            {SIZES.map((s) => (
              <Button key={s} size={s} variant="outline">
                {s === 'icon' ? '+' : s}
              </Button>
            ))}
            <Button disabled>disabled</Button>
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <Button variant="vyr" progress={0}>
              Play
            </Button>
            <Button variant="vyr" progress={42.5} data-testid="progress-button">
              Installing 42.5%
            </Button>
            <Button variant="vyr" progress={100}>
              Done
            </Button>
            <Button variant="vyr" progress={30} disabled>
              Paused
            </Button>
          </div>
          <div className="grid grid-cols-3 gap-3">
            <Input placeholder="Player name" />
            <Input defaultValue="Aldric" />
            <Input placeholder="Disabled" disabled />
          </div>
          <div className="flex items-center gap-3">
            <Badge>default</Badge>
            <Badge variant="secondary">secondary</Badge>
            <Badge variant="destructive">3</Badge>
            <Badge variant="outline">outline</Badge>
          </div>
        </CardContent>
        <CardFooter className="gap-3">
          <Button onClick={() => setOpen(true)}>Open modal</Button>
          <Button variant="secondary" onClick={() => void setTheme(currentResolvedTheme === 'light' ? 'dark' : 'light')}>
            Switch theme
          </Button>
        </CardFooter>
      </Card>
      <Modal isOpen={open} onClose={() => setOpen(false)} title="Modal title" size="md">
        <div className="p-6 space-y-3">
          <p className="text-sm text-muted-foreground">The body of a medium modal.</p>
          <Input placeholder="Inside the modal" />
        </div>
      </Modal>
    </div>
  );
}

if (wantsMockShell()) installMockShell();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MotionRoot>
      <ThemeProvider>
        <Sheet />
      </ThemeProvider>
    </MotionRoot>
  </StrictMode>,
);
