// Deliberately wrong: the ground fetches the frame on demand.
export const later = () => import('../app/frame').then((m) => m.frame);
