import { configure } from '@testing-library/react';

// A wait on a condition (waitFor, findBy...) ends as soon as the condition
// holds; its deadline only guards against a hang, so it is far beyond what a
// loaded machine needs.
configure({ asyncUtilTimeout: 30_000 });

// Unit tests render components without the app's root, so the motion
// elements come with their animation code at once (the app fetches it after
// the first face; see lib/motion.tsx).
vi.mock('../lib/motion', async () => {
  const fm = await vi.importActual<typeof import('framer-motion')>('framer-motion');
  return {
    motion: fm.motion,
    AnimatePresence: fm.AnimatePresence,
    MotionRoot: ({ children }: { children: unknown }) => children,
  };
});
