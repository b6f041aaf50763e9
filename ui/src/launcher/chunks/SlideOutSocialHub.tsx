// The slide-out friends panel chunk, on the page's own stores and commands.
import { useAuthStore } from '../../auth';
import { friendsApi, useFriendRequestStore, useUnreadMessageStore, useWebSocketStore } from '../../social';
import { voiceOnDemand } from '../voiceOnDemand';
import { createSlideOutSocialHub, type HubVoiceState, type PendingRequest, type SocialHubDeps } from '../../social/hub/SlideOutSocialHub';
import { logAsConsole } from '../../lib/log';

export type { SlideOutSocialHubProps } from '../../social/hub/SlideOutSocialHub';

export const SlideOutSocialHub = createSlideOutSocialHub({
  api: {
    getFriendRequests: () => friendsApi.getFriendRequests() as Promise<PendingRequest[]>,
    respondToFriendRequest: (id, action) => friendsApi.respondToFriendRequest(id, action),
    sendFriendRequest: (target, message) => friendsApi.sendFriendRequest(target, message),
    blockUser: (username, userId) => friendsApi.blockUser(username, userId),
  },
  auth: useAuthStore as unknown as SocialHubDeps['auth'],
  webSocket: useWebSocketStore,
  unread: useUnreadMessageStore,
  // Leaving a voice session comes with the sessions; until then the store has no such step.
  // Idle until the voice code is first used; opening the panel does not fetch it.
  voice: voiceOnDemand as unknown as SocialHubDeps['voice'] & { getState(): HubVoiceState },
  pushedRequests: useFriendRequestStore,
  log: logAsConsole,
});
