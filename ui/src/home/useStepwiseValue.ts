import { useEffect, useRef, useState } from 'react';

/**
 * `value`, passed on at most once per `stepMs`, the latest one each time.
 * The button's progress fill eases every change over `stepMs`, starting at
 * rest: fed every progress event (one per file every 100 ms, four files at
 * once) it restarted that ease on each event, barely moved, and fell far
 * behind the percentage written on it. Stepped, each change plays in full.
 * A value of 0 or less (no fill), and the first value after one, pass at once.
 */
export function useStepwiseValue(value: number, stepMs: number): number {
  const [shown, setShown] = useState(value);
  const passedAt = useRef(Number.NEGATIVE_INFINITY);
  const latest = useRef(value);
  latest.current = value;

  useEffect(() => {
    if (Object.is(value, shown)) return undefined;
    const wait = passedAt.current + stepMs - Date.now();
    if (!(value > 0) || !(shown > 0) || wait <= 0) {
      passedAt.current = Date.now();
      setShown(value);
      return undefined;
    }
    const timer = setTimeout(() => {
      passedAt.current = Date.now();
      setShown(latest.current);
    }, wait);
    return () => clearTimeout(timer);
  }, [value, shown, stepMs]);

  return shown;
}
