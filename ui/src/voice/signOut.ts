// A call or voice session belongs to the signed-in user: when that session
// ends for any reason (sign-out, an expired or refused token, another user
// signing in) the voice ends with it, before the socket closes, so the peer
// is still told.
interface AuthLike {
  getState(): { isAuthenticated: boolean; user: { id?: unknown } | null };
  subscribe(listener: (state: { isAuthenticated: boolean; user: { id?: unknown } | null }) => void): () => void;
}

interface VoiceLike {
  getState(): { endAllVoice(): void };
}

export function endVoiceOnSignOut(auth: AuthLike, voice: VoiceLike): () => void {
  const who = (s: { isAuthenticated: boolean; user: { id?: unknown } | null }) => (s.isAuthenticated && s.user ? String(s.user.id ?? '') : null);
  let last = who(auth.getState());
  return auth.subscribe((state) => {
    const now = who(state);
    const before = last;
    last = now;
    if (before !== null && now !== before) voice.getState().endAllVoice();
  });
}
