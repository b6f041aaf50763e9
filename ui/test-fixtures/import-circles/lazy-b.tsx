import { load } from './lazy-a';
export const View = () => <div data-loader={String(load)} />;
