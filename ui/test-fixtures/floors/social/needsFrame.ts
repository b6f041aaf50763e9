// Deliberately wrong: a feature takes a type of the frame.
import type { Frame } from '../app/frame';

export const name = (f: Frame) => f;
