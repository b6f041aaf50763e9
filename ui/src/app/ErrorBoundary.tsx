// A part of the window that throws while drawing is replaced by a short note
// with a way to draw it again; the rest of the window stays usable.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { logAsConsole } from '../lib/log';

export interface ErrorBoundaryProps {
  /** What the part is called for the player ("the friends panel"). */
  name: string;
  children?: ReactNode;
  /** Where the note goes: in the flow of the page, or floating at a corner for overlaid parts. */
  placement?: 'inline' | 'corner' | 'window';
  log?: Pick<Console, 'error'>;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    (this.props.log ?? logAsConsole).error(`[App] ${this.props.name} failed to draw:`, error, info.componentStack);
  }

  private retry = () => this.setState({ error: null });

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const placement = this.props.placement ?? 'inline';
    const box =
      placement === 'corner'
        ? 'fixed bottom-4 left-4 z-[9000] max-w-sm'
        : placement === 'window'
          ? 'flex h-screen items-center justify-center p-8'
          : 'flex h-full items-center justify-center p-4';
    return (
      <div className={box} data-testid="error-boundary" data-region={this.props.name}>
        <div role="alert" className="rounded-lg border border-red-500/30 bg-card p-4 text-center text-foreground shadow-xl">
          <p className="text-sm font-semibold">Something went wrong in {this.props.name}.</p>
          <p className="mt-1 text-xs text-muted-foreground">The rest of the launcher keeps working.</p>
          <div className="mt-3 flex justify-center gap-2">
            <button
              type="button"
              onClick={this.retry}
              className="rounded-md bg-primary px-3 py-1.5 text-xs font-medium text-primary-foreground hover:opacity-90"
            >
              Try again
            </button>
            {placement === 'window' && (
              <button
                type="button"
                onClick={() => window.location.reload()}
                className="rounded-md border border-border px-3 py-1.5 text-xs font-medium hover:bg-accent"
              >
                Reload
              </button>
            )}
          </div>
        </div>
      </div>
    );
  }
}
