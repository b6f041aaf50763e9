import type { FrameUser } from '../frame';
export const feature = (user?: FrameUser) => user?.id ?? 0;
