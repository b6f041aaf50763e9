import type { Shape } from './types-b';
export interface Holder {
  shape: Shape;
}
