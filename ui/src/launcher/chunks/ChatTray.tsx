// The docked chat windows chunk; it reads and clears the page's unread counts
// and keeps clear of the call card.
import { useUnreadMessageStore } from '../../social';
import { createChatTray } from '../../social/hub/ChatTray';
import type { Readable } from '../../social/hub/useStore';
import { voiceOnDemand } from '../voiceOnDemand';

export type { ChatTrayProps } from '../../social/hub/ChatTray';

// The card shows while a call is active (see the voice panel chunk); the
// voice code is not fetched for this, its idle store has no call.
const callCardShown: Readable<boolean> = {
  getState: () => {
    const v = voiceOnDemand.getState();
    return Boolean(v.isCallActive && v.currentCall);
  },
  subscribe: (listener) => {
    let last = callCardShown.getState();
    return voiceOnDemand.subscribe(() => {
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
