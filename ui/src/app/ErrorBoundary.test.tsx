import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ErrorBoundary } from './ErrorBoundary';

// Draws an object as a child when told to: what a malformed frame used to do.
let hostile = true;
function Fragile() {
  const bad = hostile ? ({ text: 'x' } as unknown as string) : 'fine';
  return <p data-testid="fragile">{bad}</p>;
}

function Window() {
  const [clicks, setClicks] = useState(0);
  return (
    <div>
      <button type="button" onClick={() => setClicks((n) => n + 1)}>
        title bar {clicks}
      </button>
      <ErrorBoundary name="the chat windows" placement="corner" log={{ error: () => undefined }}>
        <Fragile />
      </ErrorBoundary>
    </div>
  );
}

describe('error boundary', () => {
  beforeEach(() => {
    hostile = true;
    // React reports the caught error on the console as well.
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it('replaces only the part that failed; the rest stays usable and Try again draws it anew', () => {
    render(<Window />);
    const note = screen.getByTestId('error-boundary');
    expect(note.dataset.region).toBe('the chat windows');
    expect(screen.getByRole('alert').textContent).toContain('Something went wrong in the chat windows.');
    fireEvent.click(screen.getByRole('button', { name: 'title bar 0' }));
    expect(screen.getByRole('button', { name: 'title bar 1' })).toBeTruthy();

    // Still failing: the note comes back, nothing else changes.
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByTestId('error-boundary')).toBeTruthy();
    hostile = false;
    act(() => void fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    expect(screen.getByTestId('fragile').textContent).toBe('fine');
    expect(screen.queryByTestId('error-boundary')).toBeNull();
  });

  it('logs what failed with its name', () => {
    const log = { error: vi.fn() };
    render(
      <ErrorBoundary name="the friends panel" log={log}>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(log.error).toHaveBeenCalledWith('[App] the friends panel failed to draw:', expect.any(Error), expect.any(String));
  });
});
