import { feature } from './feature';
export interface FrameUser {
  id: number;
}
export const frame = () => feature();
