import { joinClasses } from './utils';

describe('joinClasses', () => {
  it.each([
    [['px-4', false, null, 'px-8'], 'px-8'],
    [['text-sm', 'text-muted-foreground'], 'text-sm text-muted-foreground'],
    [['glass', 'bg-primary'], 'glass bg-primary'],
    [['bg-primary', 'bg-destructive/90'], 'bg-destructive/90'],
    [['p-6', 'pt-0'], 'p-6 pt-0'],
    [['relative', 'absolute'], 'absolute'],
    [['a', ['b', ['c']], { d: true, e: false }, 0, '', undefined, 7], 'a b c d 7'],
    [['vyr-input', 'custom'], 'vyr-input custom'],
  ] as const)('%j -> %s', (inputs, expected) => {
    expect(joinClasses(...(inputs as unknown as string[]))).toBe(expected);
  });
});
