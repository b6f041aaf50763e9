import { a } from './plain-a';
export const alone = () => a();
