// Deliberately wrong: the ground reaches a feature.
import { greet } from '../social/greet';

export const loud = () => greet().toUpperCase();
