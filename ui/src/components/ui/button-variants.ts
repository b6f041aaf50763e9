import { cva } from 'class-variance-authority';

export const buttonVariants = cva(
  'inline-flex items-center justify-center whitespace-nowrap rounded-md text-sm font-medium ring-offset-background transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 disabled:pointer-events-none disabled:opacity-50',
  {
    variants: {
      variant: {
        default: 'bg-primary text-primary-foreground hover:bg-primary/90',
        destructive: 'bg-destructive text-destructive-foreground hover:bg-destructive/90',
        outline: 'border border-input bg-background hover:bg-accent hover:text-accent-foreground',
        secondary: 'glass-subtle border-0 text-secondary-foreground hover:bg-secondary/80',
        ghost: 'hover:bg-accent hover:text-accent-foreground',
        link: 'text-primary underline-offset-4 hover:underline',
        // The gold face with a light band that sweeps across while hovered.
        vyr: [
          'bg-[hsl(var(--vyr-gold))] text-[hsl(var(--vyr-gold-foreground))] border border-[hsl(var(--vyr-gold)/0.2)]',
          'hover:bg-[hsl(var(--vyr-gold)/0.9)] shadow-lg shadow-[hsl(var(--vyr-gold)/0.3)]',
          'before:absolute before:inset-0 before:-translate-x-full before:bg-gradient-to-r before:from-transparent before:via-white/10 before:to-transparent',
          'before:transition-transform before:duration-700 hover:before:translate-x-full',
        ].join(' '),
      },
      size: {
        default: 'h-10 px-4 py-2',
        sm: 'h-9 rounded-md px-3',
        lg: 'h-11 rounded-md px-8',
        icon: 'h-10 w-10',
      },
    },
    defaultVariants: { variant: 'default', size: 'default' },
  },
);

export type ButtonVariant = 'default' | 'destructive' | 'outline' | 'secondary' | 'ghost' | 'link' | 'vyr';
export type ButtonSize = 'default' | 'sm' | 'lg' | 'icon';

/** A button shows its progress fill only for a number in (0, 100]. */
/** How long the button's progress fill takes to follow a change (its `duration-700`). */
export const PROGRESS_FILL_MS = 700;

export function isShowingProgress(progress: unknown): progress is number {
  return typeof progress === 'number' && progress > 0 && progress <= 100;
}
