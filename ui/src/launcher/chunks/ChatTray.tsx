// The docked chat windows chunk; it reads and clears the page's unread counts.
import { useUnreadMessageStore } from '../../social';
import { createChatTray } from '../../social/hub/ChatTray';

export type { ChatTrayProps } from '../../social/hub/ChatTray';

export const ChatTray = createChatTray({ unread: useUnreadMessageStore });
