// The docked chat windows chunk; they read the chat store and the unread
// counts through the social services the frame hands them.
export { ChatWindows as ChatTray, type ChatWindowsProps as ChatTrayProps } from '../../social/hub/ChatWindows';
