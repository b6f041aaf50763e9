import { shout } from '../lib/text';

export const greet = () => shout('hi');
