export const load = () => import('./lazy-b').then((m) => m.View);
