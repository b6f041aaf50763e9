import { CloudOff, LogOut } from 'lucide-react';

/** The line over the launcher of a local fallback sign-in: what works, what does not, and the way to the rest. */
export function SocialOfflineNotice({ onSignOut }: { onSignOut(): void }) {
  return (
    <div
      role="status"
      data-testid="social-offline-notice"
      className="mb-3 flex items-center gap-3 rounded-lg border border-amber-500/40 bg-amber-500/10 px-4 py-2 text-sm text-amber-100"
    >
      <CloudOff className="h-5 w-5 shrink-0 text-amber-300" aria-hidden="true" />
      <p className="min-w-0 flex-1">
        You are signed in with a local account. Social features are offline: friends, chat and calls need the online service, which does not know this account.
        The game, its files and the settings work as usual.
      </p>
      <button
        type="button"
        onClick={onSignOut}
        className="flex shrink-0 items-center gap-1 rounded-md border border-amber-500/40 px-3 py-1 text-amber-100 hover:bg-amber-500/20"
      >
        <LogOut className="h-4 w-4" aria-hidden="true" />
        Sign out
      </button>
    </div>
  );
}
