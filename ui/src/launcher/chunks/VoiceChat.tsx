// The floating call card of the main window, on the page's voice store.
import { CallCard } from '../../voice/CallCard';
import { useVoiceStore } from '../../voice';

export function VoiceChat({ className, besideFriendsPanel }: { className?: string; besideFriendsPanel?: boolean }) {
  return <CallCard store={useVoiceStore} className={className} besideFriendsPanel={besideFriendsPanel} />;
}
