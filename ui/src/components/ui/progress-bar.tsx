import { joinClasses } from '../../lib/utils';

export interface ProgressBarProps {
  value: number;
  className?: string;
  showLabel?: boolean;
}

/** A rounded track filled to `value` percent (clamped to 0..100). */
export function ProgressBar({ value, className = '', showLabel = false }: ProgressBarProps) {
  const pct = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  return (
    <div
      className={joinClasses('relative h-2 w-full overflow-hidden rounded-full bg-slate-700', className)}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
      data-part="progress-bar"
    >
      <div className="h-full rounded-full bg-blue-500 transition-[width] duration-300 ease-out" style={{ width: `${pct}%` }} data-part="progress-fill" />
      {showLabel && <span className="absolute inset-0 flex items-center justify-center text-[10px] font-medium text-white">{Math.round(pct)}%</span>}
    </div>
  );
}
