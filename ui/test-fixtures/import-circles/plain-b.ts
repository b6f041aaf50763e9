import { a } from './plain-a';
export const b = () => (a ? 1 : 0);
