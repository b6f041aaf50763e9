import type { Holder } from './types-a';
export interface Shape {
  holder?: Holder;
}
