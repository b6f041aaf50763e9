// The slide-out friends panel chunk, on the page's own stores and commands;
// its friends list and what it does with a friend come from `useFriends`.
import { useAuthStore } from '../../auth';
import { friendsApi, useFriendRequestStore, useUnreadMessageStore, useWebSocketStore } from '../../social';
import { useFriends } from '../../social/useFriends';
import type { User } from '../../lib/records';
import { voiceOnDemand } from '../voiceOnDemand';
import { SlideOutSocialHub as Hub } from '../../social/hub/SlideOutSocialHub';
import { SocialHubServicesProvider, type HubVoiceState, type SocialHubServices } from '../../social/hub/hubServices';
import { logAsConsole } from '../../lib/log';

export interface SlideOutSocialHubProps {
  user: User | null;
  isOpen: boolean;
  onToggle(): void;
}

// Built once for the page: the panel's commands and the page's own stores.
const hubServices: SocialHubServices = {
  api: {
    getFriendRequests: () => friendsApi.getFriendRequests(),
    respondToFriendRequest: (id, action) => friendsApi.respondToFriendRequest(id, action),
    sendFriendRequest: (target, message) => friendsApi.sendFriendRequest(target, message),
    blockUser: (username, userId) => friendsApi.blockUser(username, userId),
  },
  auth: useAuthStore as unknown as SocialHubServices['auth'],
  webSocket: useWebSocketStore,
  unread: useUnreadMessageStore,
  // Leaving a voice session comes with the sessions; until then the store has no such step.
  // Idle until the voice code is first used; opening the panel does not fetch it.
  voice: voiceOnDemand as unknown as SocialHubServices['voice'] & { getState(): HubVoiceState },
  pushedRequests: useFriendRequestStore,
  log: logAsConsole,
};

export function SlideOutSocialHub({ user, isOpen, onToggle }: SlideOutSocialHubProps) {
  const f = useFriends();
  return (
    <SocialHubServicesProvider services={hubServices}>
      <Hub
        friends={f.friends}
        friendsLoading={f.loading}
        friendsError={f.error}
        user={user}
        isOpen={isOpen}
        onToggle={onToggle}
        onFriendClick={f.openChat}
        onStartChat={f.openChat}
        onVoiceChat={f.call}
        onRefreshFriends={f.refresh}
      />
    </SocialHubServicesProvider>
  );
}
