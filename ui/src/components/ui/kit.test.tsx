import { render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { Badge } from './badge';
import { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from './card';
import { Input } from './input';

describe('Card family', () => {
  it("renders its elements with their classes, the caller's last", () => {
    const ref = createRef<HTMLDivElement>();
    render(
      <Card ref={ref} className="border-red-500" data-testid="card">
        <CardHeader>
          <CardTitle>Title</CardTitle>
          <CardDescription className="text-xs">Desc</CardDescription>
        </CardHeader>
        <CardContent>Body</CardContent>
        <CardFooter>Foot</CardFooter>
      </Card>,
    );
    const card = screen.getByTestId('card');
    expect(ref.current).toBe(card);
    expect(card.className).toBe('rounded-xl glass text-card-foreground z-10 border-red-500');
    expect(screen.getByText('Title').tagName).toBe('H3');
    const desc = screen.getByText('Desc');
    expect(desc.tagName).toBe('P');
    expect(desc.className).toBe('text-muted-foreground text-xs');
    expect(screen.getByText('Body').className).toBe('p-6 pt-0');
    expect(screen.getByText('Foot').className).toBe('flex items-center p-6 pt-0');
    expect([Card, CardHeader, CardTitle, CardDescription, CardContent, CardFooter].map((c) => c.displayName)).toEqual([
      'Card',
      'CardHeader',
      'CardTitle',
      'CardDescription',
      'CardContent',
      'CardFooter',
    ]);
  });
});

describe('Input', () => {
  it.each([[undefined], ['pl-10 bg-transparent']])('always carries vyr-input (className %s)', (className) => {
    render(<Input type="password" className={className} placeholder="p" />);
    const input = screen.getByPlaceholderText('p') as HTMLInputElement;
    expect(input.type).toBe('password');
    expect(input.className.split(' ')).toContain('vyr-input');
    if (className) expect(input.className.split(' ')).not.toContain('bg-background');
  });
});

describe('Badge', () => {
  it.each([
    [undefined, 'bg-primary'],
    ['secondary', 'bg-secondary'],
    ['destructive', 'bg-destructive'],
    ['outline', 'text-foreground'],
  ])('variant %s', (variant, cls) => {
    render(<Badge variant={variant as 'outline'}>3</Badge>);
    const badge = screen.getByText('3');
    expect(badge.className).toContain(cls);
    expect(badge.className).toMatch(/^inline-flex items-center rounded-full border/);
  });
});
