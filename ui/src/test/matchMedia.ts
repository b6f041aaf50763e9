// A controllable colour-scheme / reduced-motion preference for jsdom.
type Listener = (e: MediaQueryListEvent) => void;

export interface FakeMedia {
  setDark(dark: boolean): void;
  listenerCount(): number;
  restore(): void;
}

export function installMatchMedia(initialDark: boolean): FakeMedia {
  let dark = initialDark;
  const listeners = new Set<Listener>();
  const previous = window.matchMedia;
  window.matchMedia = ((query: string) => {
    const isScheme = query.includes('prefers-color-scheme: dark');
    return {
      get matches() {
        return isScheme ? dark : false;
      },
      media: query,
      onchange: null,
      addEventListener: (_t: string, l: Listener) => isScheme && listeners.add(l),
      removeEventListener: (_t: string, l: Listener) => listeners.delete(l),
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => true,
    } as unknown as MediaQueryList;
  }) as typeof window.matchMedia;
  return {
    setDark(next) {
      dark = next;
      for (const l of [...listeners]) l({ matches: next } as MediaQueryListEvent);
    },
    listenerCount: () => listeners.size,
    restore() {
      window.matchMedia = previous;
    },
  };
}
