// A test beside its code may reach anything: allowed.
import { frame } from '../app/frame';
import { shout } from './text';

export const checked = () => shout(frame);
