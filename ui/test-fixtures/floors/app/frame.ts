import { greet } from '../social/greet';
import { shout } from '../lib/text';

export type Frame = string;
export const frame: Frame = shout(greet());
