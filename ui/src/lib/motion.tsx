// The app's animated elements. Their animation code is fetched after the
// first face: the start-up chunk carries only the small `m` components, the
// first face draws without waiting, and it animates once the code is in.
import { AnimatePresence, LazyMotion, m } from 'framer-motion';
import type { ReactNode } from 'react';

const features = () => import('./motionFeatures').then((r) => r.default);

export const motion = m;
export { AnimatePresence };

export function MotionRoot({ children }: { children: ReactNode }) {
  return <LazyMotion features={features}>{children}</LazyMotion>;
}
