// Stand-in for the slide-out friends panel until the social hub exists: draws nothing.
import type { User } from '../../app/services';
import type { FriendView } from '../friends';

export interface SlideOutSocialHubProps {
  friends: FriendView[];
  user: User | null;
  isOpen: boolean;
  onToggle(): void;
  onFriendClick(friend: FriendView): void;
  onStartChat(friend: FriendView): void;
  onVoiceChat(friend: FriendView): void;
  onRefreshFriends(): void;
}

export function SlideOutSocialHub(_props: SlideOutSocialHubProps) {
  return null;
}
