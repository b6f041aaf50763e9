import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useStepwiseValue } from './useStepwiseValue';

describe('useStepwiseValue', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const start = (value: number) => renderHook(({ v }) => useStepwiseValue(v, 700), { initialProps: { v: value } });
  const after = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it('passes a stream of changes on once per step, the latest each time', () => {
    const { result, rerender } = start(0);
    rerender({ v: 5 });
    expect(result.current).toBe(5); // the fill appears at once
    // An event every 25 ms, as four files in flight send them.
    let v = 5;
    const seen: number[] = [];
    for (let t = 25; t <= 2000; t += 25) {
      v += 1;
      rerender({ v });
      after(25);
      seen.push(result.current);
    }
    expect([...new Set(seen)]).toEqual([5, 33, 61]);
    // Once the events stop, the last one is shown within a step.
    expect(v).toBe(85);
    after(100);
    expect(result.current).toBe(85);
  });

  it('passes a change at once after a quiet step, and a drop to no fill at once', () => {
    const { result, rerender } = start(40);
    after(1000);
    rerender({ v: 60 });
    expect(result.current).toBe(60);
    rerender({ v: 70 });
    expect(result.current).toBe(60);
    rerender({ v: 0 });
    expect(result.current).toBe(0);
    after(1000);
    expect(result.current).toBe(0);
    rerender({ v: 12 });
    expect(result.current).toBe(12);
  });
});
