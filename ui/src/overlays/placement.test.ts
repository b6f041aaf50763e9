import { describe, expect, it } from 'vitest';
import { cardSize, columnStyle, dragTo, elapsedSeconds, entryOffset, formatElapsed, placeCard } from './placement';

describe('voice card geometry', () => {
  it.each([
    [false, 0, 300, 120],
    [false, 3, 300, 300],
    [false, 4, 300, 360],
    [false, 5, 300, 400],
    [false, 12, 300, 400],
    [true, 7, 64, 64],
  ])('minimised %s with %d participants is %d x %d', (minimised, n, width, height) => {
    expect(cardSize(minimised, n)).toEqual({ width, height });
  });

  const win = { width: 1000, height: 700 };
  it.each([
    ['top-left', { x: 20, y: 20 }],
    ['top-right', { x: 680, y: 20 }],
    ['bottom-left', { x: 20, y: 340 }],
    ['bottom-right', { x: 680, y: 340 }],
    ['middle', null],
  ])('the %s corner places a 300 x 340 card at %j', (corner, at) => {
    expect(placeCard(corner, win, { width: 300, height: 340 })).toEqual(at);
  });

  it.each([
    ['inside', { x: 400, y: 300 }, { x: 390, y: 290 }],
    ['beyond the right and bottom edges', { x: 2000, y: 2000 }, { x: 700, y: 400 }],
    ['beyond the left and top edges', { x: -50, y: 5 }, { x: 0, y: 0 }],
  ])('a drag %s stops at the edges', (_name, pointer, at) => {
    expect(dragTo(pointer, { x: 10, y: 10 }, win, { width: 300, height: 300 })).toEqual(at);
  });

  it('a card larger than the window stays at the top-left corner', () => {
    expect(dragTo({ x: 50, y: 50 }, { x: 0, y: 0 }, { width: 200, height: 100 }, { width: 300, height: 300 })).toEqual({ x: 0, y: 0 });
  });
});

describe('session clock', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [307, '05:07'],
    [5999, '99:59'],
    [6000, '100:00'],
  ])('%d seconds show as %s', (s, text) => {
    expect(formatElapsed(s)).toBe(text);
  });

  const now = Date.UTC(2026, 2, 1, 10, 5, 7, 900);
  const start = Date.UTC(2026, 2, 1, 10, 0, 0);
  it.each([
    ['a Date', new Date(start), 307],
    ['milliseconds', start, 307],
    ['RFC 3339 text', '2026-03-01T10:00:00Z', 307],
    ['a start in the future', now + 5000, 0],
    ['an unreadable start', 'yesterday-ish', 0],
    ['nothing', undefined, 0],
  ])('a start given as %s gives %d seconds', (_name, at, seconds) => {
    expect(elapsedSeconds(at, now)).toBe(seconds);
  });
});

describe('notification column', () => {
  it.each([
    ['top-right', { top: 16, right: 16 }, { x: 300, y: 0 }],
    ['bottom-left', { bottom: 16, left: 16 }, { x: -300, y: 0 }],
    ['top-center', { top: 16, left: '50%', transform: 'translateX(-50%)' }, { x: 0, y: -100 }],
    ['bottom-center', { bottom: 16, left: '50%', transform: 'translateX(-50%)' }, { x: 0, y: 100 }],
    ['center', { top: '50%', left: '50%', transform: 'translate(-50%, -50%)' }, { x: 0, y: 100 }],
  ])('%s sits at %j and enters from %j', (position, style, offset) => {
    expect(columnStyle(position)).toEqual(style);
    expect(entryOffset(position)).toEqual(offset);
  });
});
