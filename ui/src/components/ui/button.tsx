import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { joinClasses } from '../../lib/utils';
import { buttonVariants, isShowingProgress, type ButtonSize, type ButtonVariant } from './button-variants';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant | null;
  size?: ButtonSize | null;
  /** Download progress in percent, drawn as a fill inside the button. */
  progress?: number;
}

const LAYER = 'pointer-events-none absolute inset-0 origin-left transition-transform duration-700';

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(({ className, variant, size, progress, children, ...props }, ref) => {
  const showing = isShowingProgress(progress);
  const scale = showing ? { transform: `scaleX(${progress / 100})` } : undefined;
  return (
    <button
      ref={ref}
      className={joinClasses(buttonVariants({ variant, size, className }), 'relative overflow-hidden', showing && 'animate-pulse-subtle')}
      {...props}
    >
      {showing && (
        <>
          <span
            aria-hidden="true"
            data-part="progress-fill"
            className={joinClasses(LAYER, 'bg-gradient-to-r from-[hsl(var(--vyr-gold)/0.6)] via-[hsl(var(--vyr-gold)/0.8)] to-[hsl(var(--vyr-gold)/0.6)]')}
            style={scale}
          />
          <span
            aria-hidden="true"
            data-part="progress-gloss"
            className={joinClasses(LAYER, 'bg-gradient-to-r from-transparent via-white/30 to-transparent')}
            style={scale}
          />
        </>
      )}
      <span className={joinClasses('relative z-10 flex items-center justify-center', showing && 'min-w-[160px]')}>{children}</span>
    </button>
  );
});
Button.displayName = 'Button';
