// The docked chat windows of the chat store, each with its friend and
// messages, and what the windows do: send, close, minimise, bring back.
import { useCallback, useMemo } from 'react';
import { useStoreValue } from '../lib/store';
import type { UserId } from '../lib/ids';
import { buildChatWindows } from './friends';
import { useSocialServices } from './SocialServices';

export function useChat() {
  const { chat, friends, auth, log } = useSocialServices();
  const records = useStoreValue(chat, (s) => s.chatWindows);
  const messages = useStoreValue(chat, (s) => s.messages);
  const friendList = useStoreValue(friends, (s) => s.friends);
  const userId = useStoreValue(auth, (s) => s.user?.id);
  const outOfDate = useStoreValue(chat, (s) => s.outOfDate);
  const windows = useMemo(() => buildChatWindows(records, messages, friendList, userId, outOfDate), [records, messages, friendList, userId, outOfDate]);

  const send = useCallback(
    async (friendId: UserId, text: string) => {
      try {
        await chat.getState().sendMessage(friendId, text);
        log.log('[App] Message sent successfully via chatStore');
      } catch (error) {
        log.error('[App] Failed to send message:', error);
        // The chat window keeps the text and says why it was not sent.
        throw error;
      }
    },
    [chat, log],
  );
  const close = useCallback((friendId: UserId) => chat.getState().closeChat(friendId), [chat]);
  const minimize = useCallback((friendId: UserId) => chat.getState().minimizeChat(friendId), [chat]);
  const activate = useCallback(
    (friendId: UserId) => {
      const state = chat.getState();
      if (state.chatWindows.has(friendId)) state.restoreChat(friendId);
    },
    [chat],
  );
  const retryLoad = useCallback(() => {
    void Promise.resolve(chat.getState().retryCatchUp?.()).catch((error) => log.error('[App] Failed to load new messages:', error));
  }, [chat, log]);
  return { windows, send, close, minimize, activate, retryLoad };
}
