import { fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { Button } from './button';

const fill = (c: HTMLElement) => c.querySelector<HTMLElement>('[data-part="progress-fill"]');
const gloss = (c: HTMLElement) => c.querySelector<HTMLElement>('[data-part="progress-gloss"]');
const holder = (b: HTMLElement) => b.lastElementChild as HTMLElement;

describe('Button progress', () => {
  it.each([
    ['absent', undefined],
    ['0', 0],
    ['negative', -3],
    ['over 100', 100.5],
    ['NaN', NaN],
    ['a numeric text', '50'],
  ])('%s shows no fill, no gloss, no glow and no minimum width', (_what, progress) => {
    render(<Button progress={progress as number}>Play</Button>);
    const button = screen.getByRole('button');
    expect(fill(button)).toBeNull();
    expect(gloss(button)).toBeNull();
    expect(button.className).not.toContain('animate-pulse-subtle');
    expect(holder(button).className).not.toContain('min-w-[160px]');
  });

  it.each([
    [100, 'scaleX(1)'],
    [42.5, 'scaleX(0.425)'],
    [0.5, 'scaleX(0.005)'],
  ])('%s fills that share of the width from the left', (progress, transform) => {
    render(<Button progress={progress}>Installing</Button>);
    const button = screen.getByRole('button');
    expect(fill(button)!.style.transform).toBe(transform);
    expect(gloss(button)!.style.transform).toBe(transform);
    expect(fill(button)!.className).toContain('origin-left');
    expect(button.className).toContain('animate-pulse-subtle');
    expect(holder(button).className).toContain('min-w-[160px]');
    expect(holder(button).className).toContain('z-10');
  });

  it('a disabled button keeps its fill and glow', () => {
    render(
      <Button progress={30} disabled>
        Busy
      </Button>,
    );
    const button = screen.getByRole('button');
    expect(button).toHaveProperty('disabled', true);
    expect(fill(button)).not.toBeNull();
    expect(button.className).toContain('animate-pulse-subtle');
    expect(button.className).toContain('disabled:opacity-50');
  });
});

describe('Button classes', () => {
  it('defaults to the default look and size', () => {
    render(<Button>Go</Button>);
    const c = screen.getByRole('button').className;
    expect(c).toContain('bg-primary text-primary-foreground');
    expect(c).toContain('h-10 px-4 py-2');
    expect(c.endsWith('relative overflow-hidden')).toBe(true);
  });

  it.each([
    ['destructive', 'bg-destructive'],
    ['outline', 'border-input'],
    ['secondary', 'glass-subtle'],
    ['ghost', 'hover:bg-accent'],
    ['link', 'underline-offset-4'],
    ['vyr', 'bg-[hsl(var(--vyr-gold))]'],
  ])('variant %s', (variant, cls) => {
    render(<Button variant={variant as 'vyr'}>x</Button>);
    expect(screen.getByRole('button').className).toContain(cls);
  });

  it.each([
    ['sm', 'h-9'],
    ['lg', 'h-11'],
    ['icon', 'w-10'],
  ])('size %s', (size, cls) => {
    render(<Button size={size as 'sm'}>x</Button>);
    expect(screen.getByRole('button').className).toContain(cls);
  });

  it('a variant or size outside the tables adds nothing for it', () => {
    render(
      <Button variant={'shiny' as 'vyr'} size={'huge' as 'sm'}>
        x
      </Button>,
    );
    const c = screen.getByRole('button').className;
    expect(c).toMatch(/^inline-flex /);
    expect(c).not.toMatch(/\bbg-primary\b|\bh-10\b|\bh-9\b/);
  });

  it("a caller's padding and size win over the recipe; position and clipping stay", () => {
    render(<Button className="px-12 py-6 text-lg absolute overflow-visible">x</Button>);
    const c = screen.getByRole('button').className.split(' ');
    expect(c).toEqual(expect.arrayContaining(['px-12', 'py-6', 'text-lg', 'relative', 'overflow-hidden']));
    expect(c).not.toEqual(expect.arrayContaining(['px-4']));
    expect(c).not.toContain('absolute');
    expect(c).not.toContain('text-sm');
  });

  it('sets no type, so it submits a form; passes attributes and the reference through', () => {
    const onSubmit = vi.fn((e: Event) => e.preventDefault());
    const ref = createRef<HTMLButtonElement>();
    render(
      <form onSubmit={(e) => onSubmit(e.nativeEvent)}>
        <Button ref={ref} title="go">
          Send
        </Button>
      </form>,
    );
    const button = screen.getByRole('button');
    expect(button.hasAttribute('type')).toBe(false);
    expect(ref.current).toBe(button);
    expect(button.title).toBe('go');
    fireEvent.click(button);
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(Button.displayName).toBe('Button');
  });
});
