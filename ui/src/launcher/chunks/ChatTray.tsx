// The docked chat windows chunk; it reads and clears the page's unread counts
// and keeps clear of the call card.
import { useUnreadMessageStore } from '../../social';
import { createChatTray } from '../../social/hub/ChatTray';
import type { Readable } from '../../social/hub/useStore';
import { useVoiceStore } from '../../voice';

export type { ChatTrayProps } from '../../social/hub/ChatTray';

// The card shows while a call is active (see the voice panel chunk).
const callCardShown: Readable<boolean> = {
  getState: () => {
    const v = useVoiceStore.getState();
    return Boolean(v.isCallActive && v.currentCall);
  },
  subscribe: (listener) => {
    let last = callCardShown.getState();
    return useVoiceStore.subscribe(() => {
      const next = callCardShown.getState();
      if (next !== last) {
        const prev = last;
        last = next;
        listener(next, prev);
      }
    });
  },
};

export const ChatTray = createChatTray({ unread: useUnreadMessageStore, callCardShown });
