// The geometry of the overlay pages: card sizes, corner placement, drag
// clamping, the session clock, and where the notification column sits.
import type { CSSProperties } from 'react';
import type { NotificationPosition } from '../notifications/types';

export type VoiceCorner = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}

export const CARD_MARGIN = 20;
export const MINIMISED_SIZE = 64;
export const EXPANDED_WIDTH = 300;

/** The card's size for placement: 64 x 64 minimised, else 300 wide and 120 + 60 per participant, at most 400. */
export function cardSize(minimised: boolean, participants: number): Size {
  if (minimised) return { width: MINIMISED_SIZE, height: MINIMISED_SIZE };
  return { width: EXPANDED_WIDTH, height: Math.min(400, 120 + 60 * Math.max(0, participants)) };
}

/** The card's top-left corner 20 px from the corner's two edges; null for a corner that is not one of the four. */
export function placeCard(corner: string, win: Size, card: Size): Point | null {
  const right = win.width - card.width - CARD_MARGIN;
  const bottom = win.height - card.height - CARD_MARGIN;
  switch (corner) {
    case 'top-left':
      return { x: CARD_MARGIN, y: CARD_MARGIN };
    case 'top-right':
      return { x: right, y: CARD_MARGIN };
    case 'bottom-left':
      return { x: CARD_MARGIN, y: bottom };
    case 'bottom-right':
      return { x: right, y: bottom };
    default:
      return null;
  }
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

/** Where a drag puts the card: the pointer less its offset, kept inside the window. */
export function dragTo(pointer: Point, offset: Point, win: Size, card: Size): Point {
  return {
    x: clamp(pointer.x - offset.x, 0, win.width - card.width),
    y: clamp(pointer.y - offset.y, 0, win.height - card.height),
  };
}

/** Milliseconds since the epoch of a session's start, as it may travel (Date, number or text); NaN when unreadable. */
export function toMillis(at: unknown): number {
  if (at instanceof Date) return at.getTime();
  if (typeof at === 'number') return at;
  if (typeof at === 'string') return new Date(at).getTime();
  return NaN;
}

/** Whole seconds since `start`, never below 0. */
export function elapsedSeconds(start: unknown, now: number): number {
  const t = toMillis(start);
  if (!Number.isFinite(t)) return 0;
  return Math.max(0, Math.floor((now - t) / 1000));
}

/** mm:ss with two digits each; minutes above 99 take more. */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

const EDGE = 16;

/** Where the notification column sits in the window. */
export function columnStyle(position: NotificationPosition | string): CSSProperties {
  switch (position) {
    case 'top-left':
      return { top: EDGE, left: EDGE };
    case 'top-right':
      return { top: EDGE, right: EDGE };
    case 'bottom-left':
      return { bottom: EDGE, left: EDGE };
    case 'bottom-right':
      return { bottom: EDGE, right: EDGE };
    case 'top-center':
      return { top: EDGE, left: '50%', transform: 'translateX(-50%)' };
    case 'bottom-center':
      return { bottom: EDGE, left: '50%', transform: 'translateX(-50%)' };
    case 'center':
      return { top: '50%', left: '50%', transform: 'translate(-50%, -50%)' };
    default:
      return { top: EDGE, right: EDGE };
  }
}

/** The offset a card enters from and leaves towards. */
export function entryOffset(position: NotificationPosition | string): Point {
  if (position.includes('right')) return { x: 300, y: 0 };
  if (position.includes('left')) return { x: -300, y: 0 };
  if (position === 'top-center') return { x: 0, y: -100 };
  return { x: 0, y: 100 };
}
