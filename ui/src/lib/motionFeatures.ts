// The animation code the app uses (animations, exits, hover and tap), in a
// chunk of its own; see motion.tsx.
import { domAnimation } from 'framer-motion';

export default domAnimation;
