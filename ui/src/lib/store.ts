// What a view reads of a zustand store (a vanilla store or a bound hook).
import { useSyncExternalStore } from 'react';
import type { StoreApi } from 'zustand/vanilla';

/** The part of a zustand store the frame reads (vanilla store or bound hook). */
export type ReadableStore<S> = Pick<StoreApi<S>, 'getState' | 'subscribe'>;

/** Reads one value of a store and redraws when it changes (select stable values). */
export function useStoreValue<S, V>(store: ReadableStore<S>, select: (state: S) => V): V {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}
