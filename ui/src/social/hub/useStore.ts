import { useSyncExternalStore } from 'react';

/** The part of a zustand store a component reads. */
export interface Readable<S> {
  getState(): S;
  subscribe(listener: (state: S, previous: S) => void): () => void;
}

/** One value of a store; redraws when it changes (select stable values). */
export function useStore<S, V>(store: Readable<S>, select: (state: S) => V): V {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}
