// The friends list and what the friends panel does with a friend.
import { useCallback } from 'react';
import { useStoreValue } from '../lib/store';
import type { FriendView } from './friends';
import { useSocialServices } from './SocialServices';

export function useFriends() {
  const { friends, chat, voice, log } = useSocialServices();
  const list = useStoreValue(friends, (s) => s.friends);
  const loading = useStoreValue(friends, (s) => s.loading);
  const error = useStoreValue(friends, (s) => s.error);

  const refresh = useCallback(() => {
    log.log('[App] Refreshing friends list...');
    void friends.getState().fetch(true);
  }, [friends, log]);
  const openChat = useCallback(
    async (friend: FriendView) => {
      try {
        await chat.getState().openChat(friend.id);
        log.log('[App] Chat opened successfully for friend:', friend.username);
      } catch (error) {
        log.error('[App] Failed to open chat:', error);
      }
    },
    [chat, log],
  );
  const call = useCallback(
    (friend: FriendView) => {
      const name = friend.battletag || friend.username || '';
      log.log('[App] Initiating voice call with:', name);
      // The voice code names its peers by the id's text.
      voice.getState().startCallWithFriend(String(friend.id), name);
      log.log('[App] Voice call initiated successfully');
    },
    [voice, log],
  );
  return { friends: list, loading, error, refresh, openChat, call };
}
