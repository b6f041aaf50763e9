// Kept apart from the mock itself so a page can test the flag without
// pulling the mock into its bundle.

/** True when the page was opened outside the shell and asked for the mock. */
export function wantsMockShell(): boolean {
  if (typeof window === 'undefined' || window.__VYR__) return false;
  return new URLSearchParams(window.location.search).has('mock-shell');
}
