import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { Modal } from './modal';

const panel = () => document.querySelector<HTMLElement>('[data-part="modal-panel"]');
const backdrop = () => document.querySelector<HTMLElement>('[data-part="modal-backdrop"]');

beforeEach(() => {
  document.body.style.overflow = '';
});

describe('Modal', () => {
  it('Escape, the backdrop and the close button call onClose; clicks in the panel do not', () => {
    const onClose = vi.fn();
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <Modal isOpen onClose={onClose} title="Settings">
          <p>Body</p>
        </Modal>
      </div>,
    );
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Settings');
    fireEvent.click(screen.getByText('Body'));
    fireEvent.click(screen.getByText('Settings'));
    fireEvent.click(panel()!);
    expect(onClose).not.toHaveBeenCalled();
    expect(outer).not.toHaveBeenCalled();

    fireEvent.keyDown(document, { key: 'Enter' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(backdrop()!);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('locks the page scroll while open and sets it to "unset" when closed or removed', () => {
    const { rerender, unmount } = render(<Modal isOpen onClose={() => {}} title="t" />);
    expect(document.body.style.overflow).toBe('hidden');
    rerender(<Modal isOpen={false} onClose={() => {}} title="t" />);
    expect(document.body.style.overflow).toBe('unset');
    rerender(<Modal isOpen onClose={() => {}} title="t" />);
    expect(document.body.style.overflow).toBe('hidden');
    unmount();
    expect(document.body.style.overflow).toBe('unset');
  });

  it('a removed open modal no longer reacts to Escape', () => {
    const onClose = vi.fn();
    const { unmount } = render(<Modal isOpen onClose={onClose} title="t" />);
    unmount();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('Escape calls every open modal once; a closed one not at all', () => {
    const a = vi.fn();
    const b = vi.fn();
    const c = vi.fn();
    render(
      <>
        <Modal isOpen onClose={a} title="a" />
        <Modal isOpen onClose={b} title="b" />
        <Modal isOpen={false} onClose={c} title="c" />
      </>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect([a.mock.calls.length, b.mock.calls.length, c.mock.calls.length]).toEqual([1, 1, 0]);
  });

  it('a closing modal stays for its exit animation but no longer reacts to Escape', async () => {
    const onClose = vi.fn();
    function Host() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <button onClick={() => setOpen(false)}>shut</button>
          <Modal isOpen={open} onClose={onClose} title="t" />
        </>
      );
    }
    render(<Host />);
    fireEvent.click(screen.getByText('shut'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    // Still in the document while the exit animation runs.
    expect(panel()).not.toBeNull();
    await waitFor(() => expect(panel()).toBeNull());
  });

  it.each([
    ['sm', 'max-w-md'],
    ['md', 'max-w-lg'],
    [undefined, 'max-w-2xl'],
    ['xl', 'max-w-4xl'],
    ['full', 'max-w-6xl'],
    ['huge', null],
    ['constructor', null],
  ])('size %s -> %s', (size, cls) => {
    render(<Modal isOpen onClose={() => {}} title="t" size={size} />);
    const classes = panel()!.className;
    if (cls) expect(classes).toContain(cls);
    else expect(classes).not.toMatch(/max-w-(?!\[)/);
  });

  it('renders nothing while closed', () => {
    render(<Modal isOpen={false} onClose={() => {}} title="t" />);
    expect(panel()).toBeNull();
    expect(document.body.style.overflow).toBe('');
  });
});
