// Stand-in for the floating call panel until voice calls exist: draws nothing.
export function VoiceChat() {
  return null;
}
